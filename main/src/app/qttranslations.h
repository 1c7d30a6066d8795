#pragma once

#include <memory>

#include <QString>
#include <QStringList>

// Qt's own Japanese texts (standard dialog buttons and the like): the
// catalogues "qtbase_ja" and "qt_ja", each taken from the working
// directory's translations/ folder when it has a usable copy, otherwise
// from Qt's translations folder, so an installed program shows them
// wherever it is started. Installed into the application while this object
// lives; the start-up sequence keeps it for the whole run.
class QtTranslations final {
    Q_DISABLE_COPY(QtTranslations)

public:
    explicit QtTranslations(const QString& localFolder = QStringLiteral("translations"));
    ~QtTranslations();

    // The catalogues looked for, in loading order.
    static QStringList catalogueNames();
    // Qt's own translations folder.
    static QString systemFolder();

    // The files that were loaded and installed.
    QStringList files() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
