// Runs the program's folder-size analysis of one folder without a window.
//
//   bench_analyze <folder> [--no-file-count]
//   bench_analyze <folder> --scanner-only=<threads>
//   bench_analyze <folder> --verify
//
// Goes through HeadlessAnalysis, the code of `Dirkeep --analyze`, which
// calls FileDB exactly as the folder tree's command does: init (loads the
// cache files of the current directory), analize, then waits for the end, so
// the drive's cache file ("root_drive.cache" for POSIX paths) is written into
// the current directory. Prints the folders
// recorded below the folder (itself included), the links, the folder's total
// in bytes and the time from analize to the completion signal. The number of
// files is counted afterwards by a second walk, outside the timing (FileDB
// keeps no file counts); --no-file-count leaves that out.
//
// --scanner-only runs FolderScanner alone with the given number of threads
// and a sink that only counts, to tell the walk's cost from the database's.
//
// --verify, after the timed run, reads the written cache file back and
// compares every record and link below the folder with a plain walk (POSIX
// calls on full paths, lstat sizes, hard links once, links to folders not
// entered), and the folder's total with du -sb less the folders' own entries.

#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>

#include "filedb/filedb.h"
#include "filedb/headlessanalysis.h"
#include "filedb/folderscanner.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/report.h"

namespace {

struct Plain {
    QHash<QString, FolderSize> sizes;
    QHash<QString, QString> links;
    // Folders' own entries (du counts them, the analysis does not).
    qint64 folderEntries = 0;
};

struct LinkedName {
    qint64 size = 0;
    QByteArray path;
    QString folder;
};

// The counting rules walked plainly, with POSIX calls on full paths: every
// entry its lstat size, a link never its target's, a file with several
// names once under its byte-smallest full path, links to folders recorded
// and not entered.
qint64 plainWalk(
    const QByteArray& native, const QString& path, Plain& out, QHash<QPair<quint64, quint64>, LinkedName>& linked)
{
    qint64 total = 0;
    qint64 files = 0;
    struct stat self;
    if (::lstat(native.constData(), &self) == 0)
        out.folderEntries += qint64(self.st_size);
    if (DIR* dir = ::opendir(native.constData())) {
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray full = native.endsWith('/') ? native + name : native + '/' + name;
            const QString sub
                = (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')) + fromNativeBytes(name);
            struct stat st;
            if (::lstat(full.constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                total += plainWalk(full, sub, out, linked);
            } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
                LinkedName& l = linked[qMakePair(quint64(st.st_dev), quint64(st.st_ino))];
                if (l.path.isEmpty() || full < l.path)
                    l = LinkedName { qint64(st.st_size), full, path };
            } else {
                files += qint64(st.st_size);
                struct stat target;
                if (S_ISLNK(st.st_mode) && ::stat(full.constData(), &target) == 0 && S_ISDIR(target.st_mode))
                    out.links.insert(sub, QFileInfo(sub).symLinkTarget());
            }
        }
        ::closedir(dir);
    }
    out.sizes.insert(path, FolderSize { total + files, files });
    return total + files;
}

void plainWalk(const QString& root, Plain& out)
{
    QHash<QPair<quint64, quint64>, LinkedName> linked;
    plainWalk(toNativeBytes(root), root, out, linked);
    for (const LinkedName& l : qAsConst(linked)) {
        out.sizes[l.folder].files += l.size;
        for (QString f = l.folder;; f = f.left(f.lastIndexOf(QLatin1Char('/')))) {
            out.sizes[f].total += l.size;
            if (f == root || !f.startsWith(root))
                break;
        }
    }
}

bool isBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool countFiles = !args.removeAll(QStringLiteral("--no-file-count"));
    const bool verify = args.removeAll(QStringLiteral("--verify")) > 0;
    int scannerThreads = 0;
    for (int i = args.size() - 1; i > 0; --i) {
        if (args.at(i).startsWith(QLatin1String("--scanner-only=")))
            scannerThreads = args.takeAt(i).mid(15).toInt();
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_analyze <folder> [--no-file-count | --scanner-only=<threads>]\n");
        return 2;
    }
    // The folder as the folder tree hands it over: absolute, "/" separators.
    const QString folder = QDir::cleanPath(QDir(args.at(1)).absolutePath());

    if (scannerThreads > 0) {
        qint64 records = 0;
        ScanSink counting;
        counting.folder = [&records](const QString&, const MeasuredSize&, const MeasuredSize&) { ++records; };
        FolderScanner scanner;
        scanner.setThreadCount(scannerThreads);
        QElapsedTimer timer;
        timer.start();
        const qint64 bytes = scanner.scan(folder, counting);
        const qint64 elapsed = timer.nsecsElapsed();
        std::printf("scanner  %d threads\n", scannerThreads);
        std::printf("folders  %lld\n", static_cast<long long>(records));
        std::printf("files    %lld\n", static_cast<long long>(scanner.fileCount()));
        std::printf("links    %lld\n", static_cast<long long>(scanner.linkCount()));
        std::printf("bytes    %lld\n", static_cast<long long>(bytes));
        std::printf("seconds  %.3f\n", double(elapsed) / 1e9);
        return 0;
    }
    // Progress texts and notices would go to the status bar; here they are
    // only counted.
    int notices = 0;
    setReportHandler([&notices](EReportKind, const QString&, int) { ++notices; });

    // The same code as `Dirkeep --analyze`: load, analize, wait for the end.
    QElapsedTimer wall;
    wall.start();
    const HeadlessAnalysis::Outcome outcome = HeadlessAnalysis::analyse(folder);
    if (!outcome.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", outcome.error.toUtf8().constData());
        return 2;
    }
    const qint64 elapsed = outcome.figures.milliseconds * 1000000;
    // The cache files of the working directory, and the check of which of
    // their totals are lower bounds (one stat per record): what the run took
    // besides the analysis itself.
    const qint64 loadElapsed = wall.nsecsElapsed() - elapsed;

    const DriveCache cache = FileDB::driveCache(driveOf(folder));
    qint64 folders = 0;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it)
        folders += isBelow(it.key(), folder) ? 1 : 0;
    qint64 links = 0;
    for (auto it = cache.links.cbegin(); it != cache.links.cend(); ++it)
        links += isBelow(it.key(), folder) ? 1 : 0;
    const qint64 bytes = FileDB::folderSize(folder);

    std::printf("folder   %s\n", qPrintable(folder));
    std::printf("folders  %lld\n", static_cast<long long>(folders));
    if (countFiles) {
        FolderScanner counter;
        counter.scan(folder, ScanSink());
        std::printf("files    %lld\n", static_cast<long long>(counter.fileCount()));
    }
    std::printf("links    %lld\n", static_cast<long long>(links));
    std::printf("bytes    %lld\n", static_cast<long long>(bytes));
    std::printf("cache    %s\n", qPrintable(QDir::current().absoluteFilePath(cacheFileName(driveOf(folder)))));
    std::printf("seconds  %.3f\n", double(elapsed) / 1e9);
    std::printf("notices  %d\n", notices);
    std::printf("load     %.3f s\n", double(loadElapsed) / 1e9);

    if (verify) {
        DriveCache written;
        loadCache(written, cacheFileName(driveOf(folder)));
        Plain plain;
        plainWalk(folder, plain);
        int wrong = 0;
        qint64 compared = 0;
        for (auto it = plain.sizes.cbegin(); it != plain.sizes.cend(); ++it, ++compared) {
            const FolderSize got = written.sizeOf(it.key());
            if (!written.sizes.contains(it.key()) || got.total != it->total || got.files != it->files) {
                if (++wrong <= 10)
                    std::printf("differs  %s\n", qPrintable(it.key()));
            }
        }
        qint64 writtenBelow = 0;
        for (auto it = written.sizes.cbegin(); it != written.sizes.cend(); ++it)
            writtenBelow += isBelow(it.key(), folder) ? 1 : 0;
        for (auto it = plain.links.cbegin(); it != plain.links.cend(); ++it) {
            if (written.links.value(it.key(), QStringLiteral("\n")) != it.value() && ++wrong <= 10)
                std::printf("link differs  %s\n", qPrintable(it.key()));
        }
        qint64 linksBelow = 0;
        for (auto it = written.links.cbegin(); it != written.links.cend(); ++it)
            linksBelow += isBelow(it.key(), folder) ? 1 : 0;
        if (writtenBelow != plain.sizes.size() || linksBelow != plain.links.size())
            ++wrong;
        QProcess du;
        du.start(QStringLiteral("du"), { QStringLiteral("-sb"), folder });
        du.waitForFinished(-1);
        const qint64 duBytes = du.readAllStandardOutput().split('\t').value(0).toLongLong();
        const bool duMatches = duBytes - plain.folderEntries == written.sizeOf(folder).total;
        std::printf("du -sb   %lld, less folder entries %lld: %lld (%s)\n", static_cast<long long>(duBytes),
            static_cast<long long>(plain.folderEntries), static_cast<long long>(duBytes - plain.folderEntries),
            duMatches ? "matches the total" : "DIFFERS from the total");
        if (!duMatches)
            ++wrong;
        std::printf("verify   %lld records, %d links compared with the plain walk: %s\n",
            static_cast<long long>(compared), int(plain.links.size()), wrong ? "DIFFERENT" : "identical");
        return wrong ? 1 : 0;
    }
    return 0;
}
