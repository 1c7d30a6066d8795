#pragma once

#include <memory>

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVector>

#include "support/themeiconengine.h"

// Finds icons of a freedesktop icon theme by name. It reads the theme's index
// files itself and hands out icons that hold file names only, so it may run
// on a worker thread: Qt's own theme lookup keeps process-wide caches that
// belong to the GUI thread. One thread at a time per finder.
class ThemeIconFinder final {
public:
    ThemeIconFinder(const QString& themeName, const QStringList& searchPaths, const QStringList& fallbackPaths);
    ~ThemeIconFinder();
    ThemeIconFinder(const ThemeIconFinder&) = delete;
    ThemeIconFinder& operator=(const ThemeIconFinder&) = delete;

    QString themeName() const;
    // The files of the first theme in the inheritance chain (ending with
    // "hicolor") that has the name, else of the fallback folders; empty when
    // none has it.
    QVector<ThemeIconEngine::File> findFiles(const QString& iconName) const;
    // The icon of the first of the names that is found; a null icon when none.
    QIcon icon(const QStringList& iconNames) const;

    // Where icon themes live: ~/.icons, $XDG_DATA_HOME/icons and
    // $XDG_DATA_DIRS/icons, the existing ones.
    static QStringList standardSearchPaths();
    // Loose icons outside any theme: $XDG_DATA_DIRS/pixmaps, the existing ones.
    static QStringList standardFallbackPaths();
    // Whether a theme with an index file lies in one of the folders.
    static bool isInstalled(const QString& themeName, const QStringList& searchPaths);
    // The first installed theme of the well-known full themes, else "hicolor".
    static QString defaultTheme(const QStringList& searchPaths);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
