#include "headlessanalysis.h"

#include <atomic>
#include <csignal>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include "support/dirreader.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/report.h"

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// Set by SIGINT or SIGTERM while run() waits; the event loop turns it into a stop.
std::atomic_int stopSignal { 0 };

extern "C" void onStopSignal(int signo)
{
    stopSignal.store(signo);
    // A second one ends the process the usual way.
    std::signal(signo, SIG_DFL);
}

void writeText(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

bool isTerminal(FILE* stream)
{
#if defined(Q_OS_UNIX)
    return isatty(fileno(stream)) == 1;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

void waitForLoad()
{
    // FileDB::init emits the start at once and the end from the load watcher,
    // so connecting after init still catches the end.
    QEventLoop loop;
    QObject::connect(FileDB::instance(), &FileDB::signal_completeFileLoad, &loop, &QEventLoop::quit);
    FileDB::init();
    loop.exec();
}

} // namespace

QString HeadlessAnalysis::checkFolder(const QString& path, QString* folder)
{
    // Through the system's calls: a name that is not valid UTF-8 is found too.
    QString real;
    const QString shown = printableText(path);
    switch (DirReader::checkFolder(path, &real)) {
    case DirReader::FolderCheck::Missing:
        return QStringLiteral("フォルダが見つかりません: %1").arg(shown);
    case DirReader::FolderCheck::NotFolder:
        return QStringLiteral("フォルダではありません: %1").arg(shown);
    case DirReader::FolderCheck::Unreadable:
        return QStringLiteral("フォルダを読めません: %1").arg(shown);
    case DirReader::FolderCheck::Ok:
        break;
    }
    // Records are kept under the real path, the one the folder tree shows.
    if (folder)
        *folder = QDir::cleanPath(real);
    return QString();
}

HeadlessAnalysis::Outcome HeadlessAnalysis::analyse(
    const QString& path, const std::function<void(const FileDB::AnalysisFigures&, const QString&)>& progress)
{
    Outcome outcome;
    outcome.error = checkFolder(path, &outcome.folder);
    if (!outcome.error.isEmpty())
        return outcome;

    waitForLoad();

    QString current;
    QEventLoop loop;
    FileDB* db = FileDB::instance();
    QObject::connect(db, &FileDB::signal_analysisProgress, &loop,
        [&current](qint64, qint64, const QString& folder) { current = folder; });
    // The end of the task, not the stop notice: a stopped analysis still
    // writes what it measured whole.
    QObject::connect(db, &FileDB::signal_completeAnalize, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (stopSignal.load() != 0)
            FileDB::stopAnalysis();
        if (!FileDB::isAnalysing())
            loop.quit();
    });
    QTimer tick;
    tick.setInterval(1000);
    if (progress)
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] { progress(FileDB::analysisFigures(), current); });

    FileDB::analize(outcome.folder);
    if (!FileDB::isAnalysing()) {
        outcome.error = QStringLiteral("フォルダ容量を計算できません: %1").arg(printableText(outcome.folder));
        return outcome;
    }
    poll.start();
    tick.start();
    loop.exec();

    outcome.figures = FileDB::analysisFigures();
    outcome.total = FileDB::folderSize(outcome.folder);
    return outcome;
}

QString HeadlessAnalysis::summary(const Outcome& outcome)
{
    const FileDB::AnalysisFigures& f = outcome.figures;
    QString text;
    text += (f.stopped ? QStringLiteral("フォルダ容量の計算を中止しました: %1\n")
                       : QStringLiteral("フォルダ容量の計算が完了しました: %1\n"))
                .arg(printableText(outcome.folder));
    text += QStringLiteral("フォルダ: %1\n").arg(f.folders);
    text += QStringLiteral("リンク: %1\n").arg(f.links);
    // A stopped analysis has no total of the folder itself.
    if (!f.stopped)
        text += QStringLiteral("合計: %1 バイト\n").arg(outcome.total);
    text += QStringLiteral("時間: %1 秒\n").arg(double(f.milliseconds) / 1000.0, 0, 'f', 2);
    return text;
}

int HeadlessAnalysis::run(const QString& path, FILE* out, FILE* err)
{
    QString folder;
    const QString problem = checkFolder(path, &folder);
    if (!problem.isEmpty()) {
        writeText(err, QStringLiteral("Dirkeep: %1\n").arg(problem));
        return BadArguments;
    }

    // Notices meant for the status bar: warnings and errors go to err.
    setReportHandler([err](EReportKind kind, const QString& text, int) {
        if (kind != EReportKind::Info)
            writeText(err, QStringLiteral("Dirkeep: %1\n").arg(printableText(text)));
    });
    stopSignal = 0;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    const bool lines = isTerminal(err);
    const Outcome outcome = analyse(path, [lines, err](const FileDB::AnalysisFigures& f, const QString& current) {
        if (lines)
            writeText(err, QStringLiteral("%1 フォルダ  %2\n").arg(f.folders).arg(printableText(current)));
    });

    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    setReportHandler(nullptr);

    if (!outcome.error.isEmpty()) {
        writeText(err, QStringLiteral("Dirkeep: %1\n").arg(outcome.error));
        return BadArguments;
    }
    writeText(out, summary(outcome));
    return outcome.figures.stopped ? Stopped : Done;
}
