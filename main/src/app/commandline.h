#pragma once

#include <cstdio>

#include <QString>
#include <QStringList>

// What the command line asks for: the window (optionally on a folder), a
// headless analysis, the help or the version text. Qt's own options are taken
// out by the application object before the arguments get here.
struct CommandLine {
    enum class Mode { Window, Analyze, Report, Help, Version, Error };

    Mode mode = Mode::Window;
    // Window: the folder to start on (empty: the last one); Analyze: the folder.
    QString path;
    // Error: what is wrong, for standard error.
    QString error;
    // Report: which one ("largest", "kinds", ...), its own arguments (the
    // folder first), and whether it orders by the files' length.
    QString reportKind;
    QStringList reportArguments;
    bool apparent = false;

    // arguments: without the program name.
    static CommandLine parse(const QStringList& arguments);
    // The process's arguments as they are before any application object
    // exists: Qt's own options (-platform xcb, -style=Fusion, ...) are left
    // out, the rest is parsed. So the analysis, the help, the version and a
    // bad command line are known before anything needs a display.
    static CommandLine parse(int argc, char** argv);
    // arguments without the options Qt's application objects take.
    static QStringList withoutQtOptions(const QStringList& arguments);

    static QString helpText();
    static QString versionText();
};
