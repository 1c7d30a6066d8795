// Cache file benchmark: writes a drive cache of a million folder records and
// some thousand links, then loads it with the program's loadCache and with
// two references on the same file, several times, and prints medians.
//
//   bench_cache [records] [links] [runs] [load-only]
//
// With a fourth argument only loadCache runs after the write, for profiling.
//
// Then the start of the window on that cache, as the program starts: time
// until the event loop runs again after the window is shown (the window
// answers), until the cache files are loaded (next to a bare reader of the
// same file in the same run), and the longest time the GUI thread is blocked
// from construction to 1.5 s after the load (and from the shown window on).

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "latencyprobe.h"
#include "support/drive.h"
#include "window/uimainwindow.h"

namespace {

void dropDebug(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg)
        qt_message_output(type, context, message);
}

qint64 procStatusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray k(key);
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak resident size back to the current one.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 heapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return qint64(mi.uordblks + mi.hblkhd);
}

// Folder names as they occur on real disks: mostly ASCII, some Japanese.
const char* const words[] = { "home", "user", "projects", "src", "build", "node_modules", "lib", "include", "Documents",
    "Pictures", "2023", "2024", "backup", "archive", "work", "reports", "assets", "textures", "cache", "tmp", "share",
    "local", "config", "data", "photos", "music", "video", "downloads", "release", "debug", "tests", "fixtures",
    "vendor", "third_party", "docs", "images", "site-packages", "python3.11", "android", "gradle" };
const char* const japanese[] = { "写真", "ドキュメント", "仕事", "音楽", "旅行", "資料", "ダウンロード" };

QString makePath(QRandomGenerator& rng, int serial)
{
    const int depth = 5 + int(rng.bounded(11)); // 5 to 15 levels
    const int target = 60 + int(rng.bounded(61)); // 60 to 120 characters
    QString path;
    for (int level = 0; level < depth - 1; ++level) {
        path += QLatin1Char('/');
        if (rng.bounded(12) == 0)
            path += QString::fromUtf8(japanese[rng.bounded(int(std::size(japanese)))]);
        else
            path += QLatin1String(words[rng.bounded(int(std::size(words)))]);
    }
    QString last = QStringLiteral("/f%1").arg(serial);
    // Pad or cut the middle so the whole path lands in the wanted length.
    while (path.size() + last.size() < target)
        path += QLatin1Char('_') + QLatin1String(words[rng.bounded(int(std::size(words)))]);
    if (path.size() + last.size() > target && target - last.size() > 8)
        path.truncate(target - last.size());
    return path + last;
}

// Wall time, this thread's CPU time and its page faults over one piece of work.
struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
    double faults = 0;
};

class Meter {
public:
    Meter()
    {
        getrusage(RUSAGE_THREAD, &m_usage);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &m_cpu);
        m_wall.start();
    }
    Cost stop() const
    {
        Cost c;
        c.wallMs = m_wall.nsecsElapsed() / 1e6;
        struct timespec cpu;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        c.cpuMs = (cpu.tv_sec - m_cpu.tv_sec) * 1e3 + (cpu.tv_nsec - m_cpu.tv_nsec) / 1e6;
        struct rusage usage;
        getrusage(RUSAGE_THREAD, &usage);
        c.faults = double(usage.ru_minflt - m_usage.ru_minflt + usage.ru_majflt - m_usage.ru_majflt);
        return c;
    }

private:
    QElapsedTimer m_wall;
    struct timespec m_cpu;
    struct rusage m_usage;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The I/O floor: every byte of the file read once, nothing done with it.
qint64 plainRead(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    std::vector<char> buf(1 << 20);
    qint64 total = 0, got;
    while ((got = f.read(buf.data(), qint64(buf.size()))) > 0)
        total += got;
    return total;
}

// The straightforward reader of the format: QDataStream's operators into the
// two tables, the count's reservation, no checks at all.
DriveCache bareReader(const QString& path)
{
    DriveCache cache;
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QDataStream in(&f);
    quint32 magic, version;
    qint32 n, m;
    in >> magic >> version >> n;
    cache.sizes.reserve(qMax(1, 2 * n));
    for (qint32 i = 0; i < n; ++i) {
        QString p;
        FolderSize s;
        in >> p >> s.total >> s.files;
        if (!p.isEmpty())
            cache.sizes.insert(p, s);
    }
    in >> m;
    for (qint32 i = 0; i < m; ++i) {
        QString l, t;
        in >> l >> t;
        cache.links.insert(l, t);
    }
    return cache;
}

// Only the decoding half of the bare reader: strings made and dropped.
qint64 decodeOnly(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QDataStream in(&f);
    quint32 magic, version;
    qint32 n;
    in >> magic >> version >> n;
    qint64 chars = 0;
    for (qint32 i = 0; i < n; ++i) {
        QString p;
        qint64 a, b;
        in >> p >> a >> b;
        chars += p.size();
    }
    return chars;
}

struct Start {
    double shownMs = 0; // construction until the event loop runs with the window shown
    double loadedMs = 0; // construction until the cache files are loaded
    double blockMs = 0; // longest GUI-thread block, construction included (wall)
    double blockAfterShownMs = 0; // the same from the shown window on
    double busyMs = 0; // most GUI-thread CPU between two ticks
    double bareMs = 0; // the bare reader of the same file, right before
};

// One start of the main window in the working folder that holds the cache.
Start startWindow(const QString& file)
{
    Start result;
    {
        QElapsedTimer bare;
        bare.start();
        DriveCache cache = bareReader(file);
        result.bareMs = bare.nsecsElapsed() / 1e6;
    }
    malloc_trim(0);
    LatencyProbe probe;
    double shownAt = -1;
    double loadedAt = -1;
    double longestAfterShown = 0;
    double lastTick = 0;
    QEventLoop loop;
    probe.onTick = [&] {
        const double now = probe.elapsedMs();
        if (shownAt >= 0)
            longestAfterShown = std::max(longestAfterShown, now - lastTick);
        lastTick = now;
        if (shownAt < 0)
            shownAt = now;
        if (loadedAt >= 0 && now > loadedAt + 1500)
            loop.quit();
    };
    probe.start();
    {
        UIMainWindow window;
        QObject::connect(
            FileDB::instance(), &FileDB::signal_completeFileLoad, &window, [&] { loadedAt = probe.elapsedMs(); });
        window.resize(1000, 700);
        window.show();
        window.start();
        lastTick = probe.elapsedMs();
        loop.exec();
        result.blockMs = probe.stopMs();
        result.busyMs = probe.longestCpuMs();
        QCoreApplication::processEvents();
    }
    result.shownMs = shownAt;
    result.loadedMs = loadedAt;
    result.blockAfterShownMs = longestAfterShown;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qInstallMessageHandler(dropDebug);
    const int records = argc > 1 ? atoi(argv[1]) : 1000000;
    const int linkCount = argc > 2 ? atoi(argv[2]) : 5000;
    const int runs = argc > 3 ? atoi(argv[3]) : 5;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const QChar drive = QLatin1Char('/');
    const QString file = dir.path() + QLatin1Char('/') + cacheFileName(drive);

    QElapsedTimer clock;
    double writeMs = 0;
    qint64 pathChars = 0;
    {
        QRandomGenerator rng(4242);
        DriveCache cache;
        cache.sizes.reserve(records);
        for (int i = 0; i < records; ++i) {
            const QString p = makePath(rng, i);
            pathChars += p.size();
            cache.setSize(p, qint64(rng.bounded(1u << 30)) * 7, qint64(rng.bounded(1u << 20)));
        }
        QStringList keys = cache.sizes.keys();
        for (int i = 0; i < linkCount; ++i)
            cache.links.insert(keys.at(int(rng.bounded(keys.size()))) + QStringLiteral("_link"),
                keys.at(int(rng.bounded(keys.size()))));
        clock.start();
        saveCache(cache, drive);
        writeMs = clock.nsecsElapsed() / 1e6;
    }
    malloc_trim(0);
    const qint64 fileSize = QFileInfo(file).size();
    if (argc > 4) {
        for (int run = 0; run < runs; ++run) {
            clock.start();
            DriveCache cache;
            loadCache(cache, file);
            std::printf("loadCache %.1f ms\n", clock.nsecsElapsed() / 1e6);
        }
        return 0;
    }

    std::vector<Cost> plain, decode, bare, load, reload;
    qint64 loadHeap = 0, loadRss = 0, loadPeak = 0, bareHeap = 0;
    int loadedSizes = 0, loadedLinks = 0;
    for (int run = 0; run < runs; ++run) {
        {
            Meter m;
            const qint64 bytes = plainRead(file);
            plain.push_back(m.stop());
            if (bytes != fileSize)
                qFatal("short read");
        }
        {
            Meter m;
            decodeOnly(file);
            decode.push_back(m.stop());
        }
        // The two table-filling readers alternate who goes first; both start
        // from a heap handed back to the system, so both pay first touches.
        for (int pass = 0; pass < 2; ++pass) {
            if ((run + pass) % 2 == 0) {
                malloc_trim(0);
                const qint64 heap0 = heapInUse();
                Meter m;
                DriveCache cache = bareReader(file);
                bare.push_back(m.stop());
                bareHeap = heapInUse() - heap0;
            } else {
                malloc_trim(0);
                resetPeak();
                const qint64 rss0 = procStatusKb("VmRSS:");
                const qint64 heap0 = heapInUse();
                Meter m;
                DriveCache cache;
                loadCache(cache, file);
                load.push_back(m.stop());
                loadHeap = heapInUse() - heap0;
                loadRss = (procStatusKb("VmRSS:") - rss0) * 1024;
                loadPeak = (procStatusKb("VmHWM:") - rss0) * 1024;
                loadedSizes = cache.sizes.size();
                loadedLinks = cache.links.size();
            }
        }
        // Once more into the memory just freed: no first touches this time.
        {
            Meter m;
            DriveCache cache;
            loadCache(cache, file);
            reload.push_back(m.stop());
        }
    }

    auto med = [](const std::vector<Cost>& v, double Cost::*field) {
        std::vector<double> x;
        for (const Cost& c : v)
            x.push_back(c.*field);
        return median(x);
    };
    auto line = [&](const char* name, const std::vector<Cost>& v) {
        std::printf(
            "  %-34s %9.1f %9.1f %10.0f\n", name, med(v, &Cost::wallMs), med(v, &Cost::cpuMs), med(v, &Cost::faults));
    };
    const double mb = 1024.0 * 1024.0;
    std::printf("records %d (%d loaded), links %d (%d loaded), mean path %.1f chars\n", records, loadedSizes, linkCount,
        loadedLinks, double(pathChars) / records);
    std::printf("file size %.1f MB, write (saveCache) %.1f ms\n", fileSize / mb, writeMs);
    std::printf("medians of %d runs:                    wall ms    cpu ms page faults\n", runs);
    line("plain read of the bytes", plain);
    line("decode only (QDataStream, no tables)", decode);
    line("bare QDataStream reader", bare);
    line("loadCache", load);
    line("loadCache into recycled memory", reload);
    std::printf("loadCache / bare reader: wall %.3f, cpu %.3f\n", med(load, &Cost::wallMs) / med(bare, &Cost::wallMs),
        med(load, &Cost::cpuMs) / med(bare, &Cost::cpuMs));
    std::printf("memory of the loaded cache: heap %.1f MB (%.2fx file), RSS +%.1f MB (%.2fx), peak +%.1f MB (%.2fx)\n",
        loadHeap / mb, double(loadHeap) / fileSize, loadRss / mb, double(loadRss) / fileSize, loadPeak / mb,
        double(loadPeak) / fileSize);
    std::printf("bare reader heap %.1f MB (%.2fx file)\n", bareHeap / mb, double(bareHeap) / fileSize);
    std::printf("all runs, wall ms: load");
    for (const Cost& c : load)
        std::printf(" %.0f", c.wallMs);
    std::printf(" | bare");
    for (const Cost& c : bare)
        std::printf(" %.0f", c.wallMs);
    std::printf("\n");

    // The window started on that cache, as the program starts.
    QStandardPaths::setTestModeEnabled(true);
    Config::instance().load();
    // No walk of the generated paths again while the window is measured.
    Config::instance().recheckHours = 1e9;
    std::vector<double> shown, loaded, block, blockShown, busy, bareMs;
    for (int run = 0; run < runs; ++run) {
        const Start s = startWindow(file);
        shown.push_back(s.shownMs);
        loaded.push_back(s.loadedMs);
        block.push_back(s.blockMs);
        blockShown.push_back(s.blockAfterShownMs);
        busy.push_back(s.busyMs);
        bareMs.push_back(s.bareMs);
        std::printf("start %d: shown %.0f ms, loaded %.0f ms (bare reader %.0f ms), longest block %.1f ms (%.1f ms "
                    "after shown, busy %.1f ms)\n",
            run + 1, s.shownMs, s.loadedMs, s.bareMs, s.blockMs, s.blockAfterShownMs, s.busyMs);
        std::fflush(stdout);
    }
    std::printf("window start on the cache, medians of %d: answers after %.0f ms (target < 500), cache loaded after "
                "%.0f ms = %.2fx the bare reader (%.0f ms; target <= 1.3x), longest GUI block %.1f ms, after shown "
                "%.1f ms (target < 50), busy %.1f ms\n",
        runs, median(shown), median(loaded), median(loaded) / median(bareMs), median(bareMs), median(block),
        median(blockShown), median(busy));
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
