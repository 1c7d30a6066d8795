#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "app/app.h"
#include "app/commandline.h"
#include "app/config.h"
#include "app/qttranslations.h"
#include "app/reportcommand.h"
#include "filedb/filedb.h"
#include "filedb/headlessanalysis.h"
#include "support/fileutil.h"
#include "window/uimainwindow.h"

namespace {
void writeText(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Help, version, a bad command line or the analysis: no window, so no
// display is needed and no settings file is read or written.
int runWithoutWindow(int argc, char* argv[], const CommandLine& command)
{
    QCoreApplication app(argc, argv);
    // Only the program's own lines on the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    switch (command.mode) {
    case CommandLine::Mode::Help:
        writeText(stdout, CommandLine::helpText());
        return 0;
    case CommandLine::Mode::Version:
        writeText(stdout, CommandLine::versionText());
        return 0;
    case CommandLine::Mode::Analyze:
        FileDB::setLargestFilesLimit(Config::largestFilesSetting());
        HeadlessAnalysis::exitProcess(HeadlessAnalysis::run(command.path, stdout, stderr));
    case CommandLine::Mode::Report:
        return ReportCommand::run(command, stdout, stderr);
    case CommandLine::Mode::Error:
    case CommandLine::Mode::Window:
        break;
    }
    writeText(stderr, QStringLiteral("Dirkeep: %1\n使い方は Dirkeep --help で表示されます\n").arg(command.error));
    return HeadlessAnalysis::BadArguments;
}
} // namespace

int main(int argc, char* argv[])
{
    HeadlessAnalysis::holdStandardStreams();
    App::installMessageOutput();
    const CommandLine command = CommandLine::parse(argc, argv);
    if (command.mode != CommandLine::Mode::Window)
        return runWithoutWindow(argc, argv, command);

    App app(argc, argv);

    QtTranslations translations;

    UIMainWindow window;
    UIMainWindow::addRefreshShortcut(&window);
    // A relative folder is taken from the directory the program was started in.
    window.start(command.path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(command.path).absoluteFilePath()));

    app.setStyleSheet(readText(QStringLiteral(":/res/style.qss"), 1));
    window.show();
    return app.exec();
}
