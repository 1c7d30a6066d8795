#include "headlessanalysis.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "filedb/historyfile.h"
#include "support/dirreader.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/replacingfile.h"
#include "support/report.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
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

// Standard output was closed when the program started.
bool stdoutWasClosed = false;

// False when not every byte reached the stream; *error is then the errno.
bool writeText(FILE* stream, const QString& text, int* error = nullptr)
{
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    const bool flushed = std::fflush(stream) == 0;
    if (written && flushed && !std::ferror(stream))
        return true;
    if (error)
        *error = errno != 0 ? errno : EIO;
    return false;
}

// Keeps a cache file the load refused under a name of its own, so the new
// one written after the analysis does not take its records away for good.
void keepRefusedAside(const QString& file)
{
    QString aside = file + QStringLiteral(".broken");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = file + QStringLiteral(".%1.broken").arg(n);
    if (QFile::rename(file, aside)) {
        reportWarning(
            QStringLiteral(
                "キャッシュファイル %1 を読み込めないため、%2 として残しました。新しいキャッシュファイルを作ります")
                .arg(fileName(file), fileName(aside)),
            0);
    } else if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        reportWarning(QStringLiteral("キャッシュファイル %1 を読み込めず、別の名前で残すこともできませんでした")
                          .arg(fileName(file)),
            0);
    }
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

void waitForLoad(const QString& folder)
{
    // FileDB::init emits the start at once and the end from the load watcher,
    // so connecting after init still catches the end.
    QEventLoop loop;
    QObject::connect(FileDB::instance(), &FileDB::signal_completeFileLoad, &loop, &QEventLoop::quit);
    FileDB::init(folder);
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

    HistoryFile::loadLimits(QCoreApplication::applicationName() + QStringLiteral(".json"));
    waitForLoad(outcome.folder);
    for (const QString& file : FileDB::refusedCacheFiles())
        keepRefusedAside(file);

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
    const SizeInfo size = FileDB::sizeInfo(outcome.folder);
    outcome.total = size.total;
    outcome.allocated = size.allocatedKnown ? size.allocated : -1;
    outcome.unreadable = FileDB::unreadableList();
    outcome.saveError = FileDB::cacheSaveError();
    return outcome;
}

void HeadlessAnalysis::holdStandardStreams()
{
#if defined(Q_OS_UNIX)
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == 1)
            stdoutWasClosed = true;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

QString HeadlessAnalysis::summary(const Outcome& outcome)
{
    const FileDB::AnalysisFigures& f = outcome.figures;
    QString text;
    const QString folder = printableText(outcome.folder);
    if (!outcome.saveError.isEmpty())
        text += QStringLiteral("フォルダ容量を計算しましたが、キャッシュファイルに保存できませんでした: %1\n")
                    .arg(folder);
    else if (f.stopped)
        text += QStringLiteral("フォルダ容量の計算を中止しました: %1\n").arg(folder);
    else
        text += QStringLiteral("フォルダ容量の計算が完了しました: %1\n").arg(folder);
    text += QStringLiteral("フォルダ: %1\n").arg(f.folders);
    text += QStringLiteral("リンク: %1\n").arg(f.links);
    text += QStringLiteral("読み取れないフォルダ: %1\n").arg(outcome.unreadable.size());
    // A stopped analysis has no total of the folder itself.
    if (!f.stopped) {
        text += QStringLiteral("合計: %1 バイト\n").arg(outcome.total);
        if (outcome.allocated >= 0)
            text += QStringLiteral("ディスク上: %1 バイト\n").arg(outcome.allocated);
        else
            text += QStringLiteral("ディスク上: 不明\n");
    }
    text += QStringLiteral("時間: %1 秒\n").arg(double(f.milliseconds) / 1000.0, 0, 'f', 2);
    return text;
}

namespace {
// A path as a terminal should show it: control characters (a newline in a
// name, an escape sequence) as \n, \t or \xNN, a backslash doubled.
QString escapedPath(const QString& path)
{
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        const ushort u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
} // namespace

QString HeadlessAnalysis::unreadableReport(const QVector<UnreadableFolder>& folders, int most)
{
    if (folders.isEmpty())
        return QString();
    QString text = QStringLiteral("Dirkeep: 読み取れないフォルダ: %1 (合計は下限です)\n").arg(folders.size());
    const int shown = std::min(folders.size(), std::max(0, most));
    for (int i = 0; i < shown; ++i)
        text += QStringLiteral("  %1 (%2)\n").arg(escapedPath(folders.at(i).path), folders.at(i).reason);
    if (folders.size() > shown)
        text += QStringLiteral("  … 他 %1 件\n").arg(folders.size() - shown);
    return text;
}

void HeadlessAnalysis::exitProcess(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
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
    int error = 0;
    const bool printed = !stdoutWasClosed && writeText(out, summary(outcome), &error);
    if (!outcome.saveError.isEmpty())
        writeText(err, QStringLiteral("Dirkeep: %1\n").arg(outcome.saveError));
    if (!printed) {
        writeText(err,
            stdoutWasClosed
                ? QStringLiteral("Dirkeep: 標準出力が閉じられているため、結果を出力できませんでした\n")
                : QStringLiteral("Dirkeep: 結果を標準出力に書き込めませんでした (%1)\n").arg(fileErrorText(error)));
    }
    writeText(err, unreadableReport(outcome.unreadable));
    if (!outcome.saveError.isEmpty())
        return CacheNotSaved;
    if (!printed)
        return OutputFailed;
    return outcome.figures.stopped ? Stopped : Done;
}
