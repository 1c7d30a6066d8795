// Live totals on a big tree (made by bench_gentree), in the running main
// window (offscreen) showing the tree's top folder.
//
//   bench_live <tree> [--only setup,idle,append,create,recheck] [--files N]
//              [--seconds S] [--file-bytes B] [--write]
//
// In a fresh working folder the tree is analysed once (no window), then the
// window starts on the cache file as a user's next start would, and:
//  - setup: the watches of every recorded folder, up to the budget (half the
//    system's limit): the time from the loaded cache to the last watch (on
//    the watcher's thread), the longest GUI-thread block meanwhile, the
//    watches the kernel lists for the program, and the memory they take:
//    heap bytes per watch (glibc, measured) and the kernel's side (the
//    system's slab memory before and after, and the estimate, see the end);
//  - idle: the program's CPU time over 10 s with nothing changing;
//  - append: 1 GiB added to a file 8 levels down (ftruncate: a sparse
//    extension; --write writes the bytes), until the top folder's total has
//    it: the latency from the change's end, and the longest GUI block;
//  - create: N files (default 100,000) of B bytes (default 100) created in S
//    seconds (default 10) by another thread, in one new folder and then in
//    1,000 new folders: the longest GUI block, the program's CPU time per
//    second of wall time while it lasts (1.00: one core), the time until
//    everything is applied, and whether the top folder's total is then exact
//    against a walk here (both measures); the files are removed after;
//  - recheck: a foreground analysis of the tree against the background
//    re-check of the same tree (idle priority), wall time and ratio.
//
// Run it on an idle machine; nothing here is a pass or fail.

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <set>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "filedb/livetotals.h"
#include "filedb/livewatcher.h"
#include "filedb/recheck.h"
#include "latencyprobe.h"
#include "window/uimainwindow.h"

namespace {

constexpr int waitMs = 30 * 60 * 1000;

double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// The process's CPU time (all threads, user and system), in ms.
double processCpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A line of /proc/meminfo in kB, -1 when missing.
qint64 meminfoKb(const char* key)
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The watches the kernel lists for this process's inotify instances.
int kernelWatches()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[256] = {};
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0 || qstrcmp(target, "anon_inode:inotify") != 0)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly))
            count += info.readAll().count("inotify wd:");
    }
    return count;
}

// CPU time per thread name (clock ticks), from /proc/self/task.
QHash<QString, qint64> threadTicks()
{
    QHash<QString, qint64> ticks;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || fields.size() < 13)
            continue;
        ticks[QString::fromUtf8(line.mid(open + 1, close - open - 1))]
            += fields.at(11).toLongLong() + fields.at(12).toLongLong();
    }
    return ticks;
}

// The machine's load (1, 5, 15 minutes), as /proc/loadavg gives it.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() >= 3 ? fields.at(0) + ' ' + fields.at(1) + ' ' + fields.at(2) : QByteArray("?");
}

// Prints the CPU each thread took since `before`, the busiest first.
void printThreadTicks(const QHash<QString, qint64>& before)
{
    const QHash<QString, qint64> after = threadTicks();
    QVector<QPair<qint64, QString>> used;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value() > before.value(it.key()))
            used.append(qMakePair(it.value() - before.value(it.key()), it.key()));
    }
    std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("  by thread (ms):");
    const double tickMs = 1000.0 / double(sysconf(_SC_CLK_TCK));
    for (const auto& u : used)
        std::printf(" %s %.0f", qPrintable(u.second), double(u.first) * tickMs);
    std::printf("\n");
}

struct Measure {
    qint64 length = 0;
    qint64 allocated = 0;
};

// What the counting rules give for a tree, walked here with plain system
// calls: every entry that is not a folder by its own length and blocks, a
// file with several names once.
Measure walk(const QByteArray& path, std::set<std::pair<dev_t, ino_t>>& seen)
{
    Measure sum;
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return sum;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray full = path + '/' + name;
        struct stat st;
        if (::lstat(full.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const Measure below = walk(full, seen);
            sum.length += below.length;
            sum.allocated += below.allocated;
            continue;
        }
        if (st.st_nlink > 1 && !seen.insert({ st.st_dev, st.st_ino }).second)
            continue;
        sum.length += st.st_size;
        sum.allocated += qint64(st.st_blocks) * 512;
    }
    ::closedir(dir);
    return sum;
}

Measure walk(const QString& path)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    return walk(QFile::encodeName(path), seen);
}

// A regular file at least `depth` levels below top (the deepest first met).
QString fileAtDepth(const QString& top, int depth)
{
    QString best;
    int bestDepth = -1;
    std::function<void(const QString&, int)> visit = [&](const QString& folder, int level) {
        if (bestDepth >= depth)
            return;
        const QFileInfoList entries
            = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& e : entries) {
            if (e.isSymLink())
                continue;
            if (e.isFile() && level > bestDepth) {
                best = e.filePath();
                bestDepth = level;
            }
        }
        for (const QFileInfo& e : entries) {
            if (e.isDir() && !e.isSymLink())
                visit(e.filePath(), level + 1);
        }
    };
    visit(top, 0);
    return best;
}

// Runs the event loop with the probe until done() holds (checked every
// tick); the longest block and its CPU time, and the time done() took.
struct Probed {
    double untilMs = -1;
    double blockMs = 0;
    double blockCpuMs = 0;
};

Probed probeUntil(const std::function<bool()>& done, int timeoutMs = waitMs)
{
    QEventLoop loop;
    LatencyProbe probe;
    Probed r;
    probe.onTick = [&] {
        if (done()) {
            r.untilMs = probe.elapsedMs();
            loop.quit();
        } else if (probe.elapsedMs() > timeoutMs) {
            loop.quit();
        }
    };
    probe.start();
    loop.exec();
    r.blockMs = probe.stopMs();
    r.blockCpuMs = probe.longestCpuMs();
    return r;
}

bool settled()
{
    LiveTotals* live = FileDB::liveTotals();
    return live && live->watcher().isSettled() && !live->isRechecking();
}

// Waits (event loop running) until the watcher has nothing left to do for
// a quarter of a second in a row.
void waitSettled()
{
    QElapsedTimer quiet;
    probeUntil([&] {
        if (!settled()) {
            quiet.invalidate();
            return false;
        }
        if (!quiet.isValid())
            quiet.start();
        return quiet.elapsed() > 300;
    });
}

void compareWithWalk(const QString& tree)
{
    const Measure disk = walk(tree);
    const SizeInfo info = FileDB::sizeInfo(tree);
    std::printf("  top total: stored %lld / %lld, walk %lld / %lld (length / on disk): %s\n", info.total,
        info.allocated, disk.length, disk.allocated,
        info.total == disk.length && info.allocated == disk.allocated ? "exact" : "DIFFERS");
}

void createFiles(const QString& tree, const QString& name, int files, int folders, double seconds, int bytes)
{
    const QString base = tree + QLatin1Char('/') + name;
    QDir().mkpath(base);
    waitSettled();
    std::atomic_bool done { false };
    const QByteArray content(bytes, 'x');
    const double cpuBefore = processCpuMs();
    const QHash<QString, qint64> ticksBefore = threadTicks();
    QElapsedTimer wall;
    wall.start();
    std::atomic<double> writerCpuMs { 0 };
    std::thread writer([&] {
        pthread_setname_np(pthread_self(), "writer");
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < files; ++i) {
            const QString folder = folders > 1 ? base + QStringLiteral("/d%1").arg(i % folders) : base;
            if (folders > 1 && i < folders)
                QDir().mkdir(folder);
            QFile f(folder + QStringLiteral("/f%1").arg(i));
            if (f.open(QIODevice::WriteOnly))
                f.write(content);
            std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(seconds * 1e6 * (i + 1) / files)));
        }
        rusage own {};
        getrusage(RUSAGE_THREAD, &own);
        writerCpuMs
            = (own.ru_utime.tv_sec + own.ru_stime.tv_sec) * 1e3 + (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e3;
        done = true;
    });
    // Every file made (the writer's CPU is this process's too: about the
    // same for any program, it is printed apart below).
    const Probed during = probeUntil([&] { return done.load(); });
    const double writeMs = wall.elapsed();
    writer.join();
    QElapsedTimer after;
    after.start();
    waitSettled();
    const double applyMs = after.elapsed() - 300;
    const double cpu = processCpuMs() - cpuBefore;

    std::printf("create %d files in %s: made in %.0f ms, applied %.0f ms after the last; GUI block %.1f ms (cpu %.1f "
                "ms); program CPU %.0f ms over %.0f ms wall = %.2f cores (the writer thread included)\n",
        files, folders > 1 ? qPrintable(QStringLiteral("%1 folders").arg(folders)) : "one folder", writeMs, applyMs,
        during.blockMs, during.blockCpuMs, cpu, writeMs + applyMs, cpu / (writeMs + applyMs));
    const double writerMs = writerCpuMs.load();
    std::printf(
        "  without the writer thread (%.0f ms): %.2f cores\n", writerMs, (cpu - writerMs) / (writeMs + applyMs));
    printThreadTicks(ticksBefore);
    compareWithWalk(tree);
    QDir(base).removeRecursively();
    waitSettled();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    App::setupEnvironment();
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args.at(1)).isDir()) {
        std::fprintf(stderr,
            "usage: bench_live <tree> [--only setup,idle,append,create,recheck] [--files N] [--seconds S] "
            "[--file-bytes B] [--write]\n");
        return 2;
    }
    const QString tree = QFileInfo(args.at(1)).canonicalFilePath();
    const auto option = [&](const char* name, const QString& fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const QStringList only = option("--only", QStringLiteral("setup,idle,append,create,recheck")).split(',');
    const int files = option("--files", QStringLiteral("100000")).toInt();
    const double seconds = option("--seconds", QStringLiteral("10")).toDouble();
    const int fileBytes = option("--file-bytes", QStringLiteral("100")).toInt();
    const bool write = args.contains(QStringLiteral("--write"));

    std::printf("load at the start: %s\n", loadAverage().constData());
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Config::instance().reset();
    // Nothing re-checked at start: the setup is measured alone.
    Config::instance().recheckHours = -1;

    {
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        loaded.wait(waitMs);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        QElapsedTimer t;
        t.start();
        FileDB::analize(tree);
        done.wait(waitMs);
        std::printf("analysis of %s (no window, warms the page cache): %lld ms\n", qPrintable(tree), t.elapsed());
    }

    const qint64 slabBefore = meminfoKb("Slab:");
    double heapAtLoad = 0;
    QElapsedTimer sinceLoad;
    UIMainWindow window;
    QObject::connect(FileDB::instance(), &FileDB::signal_completeFileLoad, &window, [&] {
        malloc_trim(0);
        heapAtLoad = heapBytes();
        sinceLoad.start();
    });
    Probed setup;
    {
        // From the loaded cache on: the window's own start is not counted.
        QEventLoop loop;
        LatencyProbe probe;
        QObject::connect(FileDB::instance(), &FileDB::signal_completeFileLoad, &loop, [&] { probe.start(); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            LiveTotals* live = FileDB::liveTotals();
            if (sinceLoad.isValid() && live && live->watcher().isSettled() && live->watcher().watchCount() > 0)
                loop.quit();
        });
        poll.start(1);
        window.start(tree);
        window.resize(1000, 700);
        window.show();
        loop.exec();
        setup.untilMs = sinceLoad.elapsed();
        setup.blockMs = probe.stopMs();
        setup.blockCpuMs = probe.longestCpuMs();
    }
    const double setupMs = setup.untilMs;
    LiveWatcher& watcher = FileDB::liveTotals()->watcher();
    const int watches = watcher.watchCount();
    waitSettled();
    if (only.contains(QStringLiteral("setup"))) {
        std::printf("setup: %d watches (budget %lld, the kernel lists %d) in %.0f ms from the loaded cache; "
                    "longest GUI block %.1f ms (cpu %.1f ms)\n",
            watches, watcher.budget(), kernelWatches(), setupMs, setup.blockMs, setup.blockCpuMs);
        // The watches dropped and set again: what they hold, apart from
        // everything else the window holds.
        malloc_trim(0);
        const double heapWith = heapBytes();
        const qint64 slabWith = meminfoKb("Slab:");
        watcher.setBudgetCap(0);
        FileDB::liveTotals()->recordsMerged();
        probeUntil([&] { return watcher.watchCount() == 0 && watcher.isSettled(); });
        malloc_trim(0);
        const double heapWithout = heapBytes();
        const qint64 slabWithout = meminfoKb("Slab:");
        watcher.setBudgetCap(-1);
        FileDB::liveTotals()->recordsMerged();
        probeUntil([&] { return watcher.watchCount() == watches && watcher.isSettled(); });
        std::printf("  memory: heap %.0f bytes per watch (measured: watches dropped and set again); system slab "
                    "%lld kB = %.0f bytes per watch (whole machine, noisy); kernel estimate about 1 KiB per watch "
                    "on 64 bits: %.1f MiB for these\n",
            (heapWith - heapWithout) / std::max(1, watches), slabWith - slabWithout,
            (slabWith - slabWithout) * 1024.0 / std::max(1, watches), watches / 1024.0);
        std::printf("  (heap +%.0f bytes, slab +%lld kB from the loaded cache to the last watch, the window's own "
                    "work included)\n",
            heapBytes() - heapAtLoad, meminfoKb("Slab:") - slabBefore);
    }
    waitSettled();

    if (only.contains(QStringLiteral("idle"))) {
        const double before = processCpuMs();
        const QHash<QString, qint64> ticksBefore = threadTicks();
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("idle: %.1f ms of CPU in 10 s with nothing changing; by thread (ticks of %ld per s):",
            processCpuMs() - before, sysconf(_SC_CLK_TCK));
        const QHash<QString, qint64> ticksAfter = threadTicks();
        for (auto it = ticksAfter.cbegin(); it != ticksAfter.cend(); ++it) {
            if (it.value() > ticksBefore.value(it.key()))
                std::printf(" %s %lld", qPrintable(it.key()), it.value() - ticksBefore.value(it.key()));
        }
        std::printf("\n");
    }

    if (only.contains(QStringLiteral("append"))) {
        const QString file = fileAtDepth(tree, 8);
        const qint64 was = QFileInfo(file).size();
        const qint64 gib = qint64(1) << 30;
        const qint64 target = FileDB::sizeInfo(tree).total + gib;
        QElapsedTimer changing;
        changing.start();
        if (write) {
            QFile f(file);
            f.open(QIODevice::Append);
            const QByteArray block(1 << 20, 'x');
            for (int i = 0; i < 1024; ++i)
                f.write(block);
            f.close();
        } else {
            QFile::resize(file, was + gib);
        }
        const double changeMs = changing.elapsed();
        const Probed seen = probeUntil([&] { return FileDB::sizeInfo(tree).total >= target; }, 60000);
        std::printf("append 1 GiB (%s) to %s (%d levels down): the top's total had it %.0f ms after the change "
                    "ended (the change took %.0f ms); GUI block %.1f ms (cpu %.1f ms)\n",
            write ? "written" : "ftruncate", qPrintable(file.mid(tree.size() + 1)),
            int(file.mid(tree.size() + 1).count(QLatin1Char('/'))), seen.untilMs, changeMs, seen.blockMs,
            seen.blockCpuMs);
        QFile::resize(file, was);
        waitSettled();
        compareWithWalk(tree);
    }

    if (only.contains(QStringLiteral("create"))) {
        createFiles(tree, QStringLiteral("bench-live-one"), files, 1, seconds, fileBytes);
        createFiles(tree, QStringLiteral("bench-live-many"), files, 1000, seconds, fileBytes);
    }

    if (only.contains(QStringLiteral("recheck"))) {
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        QElapsedTimer t;
        t.start();
        FileDB::analize(tree);
        done.wait(waitMs);
        const double analysisMs = t.elapsed();
        waitSettled();
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        t.start();
        FileDB::liveTotals()->recheck().add({ tree });
        ended.wait(waitMs);
        const double recheckMs = t.elapsed();
        std::printf("re-check of the whole tree (idle priority): %.0f ms; foreground analysis: %.0f ms; ratio %.2f\n",
            recheckMs, analysisMs, recheckMs / std::max(1.0, analysisMs));
    }
    std::printf("load at the end: %s\n", loadAverage().constData());
    std::printf("(kernel memory: each inotify watch pins a mark and the folder's inode in the kernel; the kernel "
                "sizes its default limit by about 1 KiB per watch on 64-bit systems (fs/notify/inotify/"
                "inotify_user.c, INOTIFY_WATCH_COST), the figure used above)\n");
    return 0;
}
