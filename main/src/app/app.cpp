#include "app.h"

#include <cstdio>

#include <QIcon>
#include <QLocale>
#include <QStringList>

#include "app/config.h"
#include "filedb/filedb.h"
#include "support/filenamecodec.h"
#include "support/shell.h"
#include "support/themeiconfinder.h"
#include "support/uishellprompt.h"

namespace {

QtMessageHandler qtOutput = nullptr;

void writeMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.file || !qtOutput) {
        if (qtOutput)
            qtOutput(type, context, text);
        return;
    }
    QString line = qFormatLogMessage(type, context, text);
    line.replace(QLatin1String(" unknown:0 => "), QLatin1String(" => "));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setupEnvironment();
    Config::instance().load();
    FileDB::setLargestFilesLimit(Config::instance().largestFiles);
}

App::~App()
{
    Config::instance().save();
}

const char* App::messagePattern()
{
    return "[%{time yyyy-MM-dd hh:mm:ss}] [%{category}] [%{threadid}] %{file}:%{line} => %{message} ";
}

void App::installMessageOutput()
{
    qSetMessagePattern(QString::fromLatin1(messagePattern()));
    QtMessageHandler previous = qInstallMessageHandler(writeMessage);
    if (previous != writeMessage)
        qtOutput = previous;
}

void App::setupEnvironment()
{
    // The interface is Japanese whatever the system locale says, so type
    // descriptions from the MIME database come out in Japanese too.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));

    // File names that are not valid UTF-8 keep their bytes in Qt's file
    // classes, as they do in the analysis.
    FileNameCodec::install();

    // The trash question and the properties dialog are ours to show.
    UIShellPrompt::install(&FileDB::folderSize);

    // Outside a desktop session the platform names no icon theme and no
    // folder to find one in: add the standard folders and pick an installed
    // theme, so file, folder and drive icons are real pictures everywhere.
    QStringList searchPaths = QIcon::themeSearchPaths();
    const QStringList standardPaths = ThemeIconFinder::standardSearchPaths();
    for (const QString& path : standardPaths) {
        if (!searchPaths.contains(path))
            searchPaths.append(path);
    }
    QIcon::setThemeSearchPaths(searchPaths);

    QStringList fallbackPaths = QIcon::fallbackSearchPaths();
    const QStringList standardFallbacks = ThemeIconFinder::standardFallbackPaths();
    for (const QString& path : standardFallbacks) {
        if (!fallbackPaths.contains(path))
            fallbackPaths.append(path);
    }
    QIcon::setFallbackSearchPaths(fallbackPaths);

    QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor") || !ThemeIconFinder::isInstalled(theme, searchPaths))
        theme = ThemeIconFinder::defaultTheme(searchPaths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));

    // The shell icons are looked up on worker threads too, away from Qt's own
    // theme loader: hand them the same theme.
    setFileIconTheme(theme, searchPaths, fallbackPaths);
}
