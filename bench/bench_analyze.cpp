// The folder-size analysis of one folder against its peers, or alone.
//
//   bench_analyze <folder> [--runs N] [--cold] [--walker-threads N] [--dirkeep PATH] [--dirkeep-before PATH]
//                 [--no-tally-cost]
//   bench_analyze <folder> --in-process [--file-count] [--verify]
//   bench_analyze <folder> --scanner-only=<threads>
//   bench_analyze <folder> --tally-cost [--runs N]
//   bench_analyze --plain-walk <folder> <threads>
//
// Without a mode: the comparison. Every program runs as a process of its
// own, and each figure is that whole process, measured by the parent with
// wait4 (wall clock, user and system CPU of all its threads, peak RSS):
//   - `du -b <folder>` and `du -s -B1 <folder>` (output to /dev/null);
//   - the plain walker, the floor: this program with --plain-walk, two
//     threads (--walker-threads) sharing one stack of folder paths, opendir,
//     readdir and fstatat(AT_SYMLINK_NOFOLLOW) per entry, nothing else;
//   - `Dirkeep --analyze <folder>`, the real program (the build's
//     main/Dirkeep beside bench/, or --dirkeep), in a temporary working
//     folder (DIRKEEP_WORKDIR) kept across the runs, so from the second run
//     on it loads the previous run's cache file first, as a user's second
//     analysis does: start, cache load, analysis, cache write, exit;
//   - with --dirkeep-before PATH, another build of the program (the one
//     before a change) in the same working folder, in the same rotation, so
//     the two are compared under the same load of the machine.
// One warm-up round first (not counted), then N rounds (default 5), the
// order of the programs turned by one each round. Prints every run, the
// medians, the ratios to `du -b` and to the plain walker, and the load
// average at the start and at the end.
//
// Warm, the comparison ends with the tally cost below (N alternating
// rounds), and the tally's share of Dirkeep's median wall and CPU time
// (--no-tally-cost leaves it out).
//
// --cold drops the page cache before every run (sync, then 3 into
// /proc/sys/vm/drop_caches); only root may, otherwise it says so and stops.
// No warm-up round then; the walker takes four threads unless told.
//
// --in-process (or --file-count, --no-file-count, --verify): the earlier
// mode. Runs HeadlessAnalysis, the code of `Dirkeep --analyze`, inside this
// process: init (loads the cache files of the current directory), analize,
// wait for the end (the cache file "root_drive.cache" is written into the
// current directory). "seconds" is analize to the completion signal, the
// cache write included; "load" the cache load before it. --file-count counts
// the files with a second walk after the timed part: a whole-process time
// of such a run includes that second walk.
//
// --tally-cost walks the folder with FolderScanner (two threads, a sink
// that only counts) N times with the file tally (the 1,000 largest files and
// the kinds, as every analysis keeps) and N times without, alternating, and
// prints the medians of wall and process CPU time, the ratio, and the heap
// the tally holds at the end of a walk (glibc mallinfo2).
//
// --scanner-only runs FolderScanner alone with the given number of threads
// and a sink that only counts, to tell the walk's cost from the database's.
//
// --verify, after the timed run, reads the written cache file back and
// compares every record and link below the folder with a plain walk (POSIX
// calls on full paths, lstat sizes, hard links once, links to folders not
// entered), and the folder's total with du -sb less the folders' own entries.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "filedb/filedb.h"
#include "filedb/headlessanalysis.h"
#include "filedb/filetally.h"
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

// The floor: what any walk of the tree must do at the least. Threads share
// one stack of folder paths; each entry is read and stat'ed, its size added.
struct PlainWalk {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> stack;
    int busy = 0;
    std::atomic<long long> bytes { 0 };
    std::atomic<long long> entries { 0 };
};

void plainWorker(PlainWalk& w)
{
    long long bytes = 0;
    long long entries = 0;
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&w] { return !w.stack.empty() || w.busy == 0; });
        if (w.stack.empty())
            break;
        const std::string path = std::move(w.stack.back());
        w.stack.pop_back();
        ++w.busy;
        lock.unlock();
        std::vector<std::string> subs;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                struct stat st;
                if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                ++entries;
                if (S_ISDIR(st.st_mode))
                    subs.push_back(path + '/' + e->d_name);
                else
                    bytes += st.st_size;
            }
            ::closedir(dir);
        }
        lock.lock();
        for (std::string& sub : subs)
            w.stack.push_back(std::move(sub));
        --w.busy;
        w.wake.notify_all();
    }
    w.bytes += bytes;
    w.entries += entries;
}

int plainWalkMain(const char* root, int threads)
{
    PlainWalk walk;
    walk.stack.emplace_back(root);
    std::vector<std::thread> pool;
    for (int i = 0; i < std::max(1, threads); ++i)
        pool.emplace_back([&walk] { plainWorker(walk); });
    for (std::thread& t : pool)
        t.join();
    std::printf("entries %lld bytes %lld\n", walk.entries.load(), walk.bytes.load());
    return 0;
}

// One whole process, as its parent sees it.
struct RunFigures {
    double wall = 0;
    double user = 0;
    double system = 0;
    double peakMb = 0;
    int status = 0;
    double cpu() const { return user + system; }
};

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs argv in folder `cwd` (empty: this one), its standard output into
// `out` (empty: /dev/null), and measures it.
RunFigures measure(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    RunFigures f;
    const double start = now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::dup2(fd, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage { };
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        f.status = -1;
        return f;
    }
    f.wall = now() - start;
    f.user = seconds(usage.ru_utime);
    f.system = seconds(usage.ru_stime);
    f.peakMb = double(usage.ru_maxrss) / 1024.0;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return f;
}

std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.mid(0, 3).join(' ').toStdString();
}

// Drops the page cache, dentries and inodes; false when not allowed.
bool dropCaches()
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return ok;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Contender {
    std::string label;
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<RunFigures> runs;
};

// The file tally's share of a walk, medians of alternating runs.
struct TallyCost {
    double wallWith = 0;
    double wallWithout = 0;
    double cpuWith = 0;
    double cpuWithout = 0;
};
TallyCost measureTallyCost(const QString& folder, int runs);

int compare(const QString& folder, int runs, bool cold, int walkerThreads, const QString& dirkeep,
    const QString& dirkeepBefore, bool tallyCost)
{
    const std::string dir = toNativeBytes(folder).toStdString();
    if (cold && !dropCaches()) {
        std::fprintf(stderr,
            "bench_analyze: --cold needs root: /proc/sys/vm/drop_caches cannot be written here, so the page cache "
            "cannot be dropped; nothing was measured\n");
        return 2;
    }
    if (!QFileInfo(dirkeep).isExecutable()) {
        std::fprintf(stderr, "bench_analyze: no program at %s (give --dirkeep PATH)\n", qPrintable(dirkeep));
        return 2;
    }
    if (!dirkeepBefore.isEmpty() && !QFileInfo(dirkeepBefore).isExecutable()) {
        std::fprintf(stderr, "bench_analyze: no program at %s (--dirkeep-before)\n", qPrintable(dirkeepBefore));
        return 2;
    }
    QTemporaryDir workdir;
    if (!workdir.isValid()) {
        std::fprintf(stderr, "bench_analyze: cannot make a temporary working folder\n");
        return 2;
    }
    ::setenv("DIRKEEP_WORKDIR", workdir.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::vector<Contender> all {
        { "du -b", { "du", "-b", dir }, "", {} },
        { "du -s -B1", { "du", "-s", "-B1", dir }, "", {} },
        { "plain walker, " + std::to_string(walkerThreads) + " threads",
            { self, "--plain-walk", dir, std::to_string(walkerThreads) }, "", {} },
        { "Dirkeep --analyze", { dirkeep.toStdString(), "--analyze", dir }, workdir.path().toStdString(), {} },
    };
    // The build before, just ahead of the program in the rotation; the
    // program stays last, whose summary is printed.
    if (!dirkeepBefore.isEmpty())
        all.insert(all.end() - 1,
            Contender { "Dirkeep before", { dirkeepBefore.toStdString(), "--analyze", dir },
                workdir.path().toStdString(), {} });
    const std::string startLoad = loadAverage();
    std::printf("bench_analyze: whole processes on %s, %s page cache, %d runs each%s\n", dir.c_str(),
        cold ? "cold (dropped before every run)" : "warm", runs, cold ? "" : " after one warm-up round");
    std::printf("load average at start: %s\n", startLoad.c_str());
    std::fflush(stdout);
    const std::string summary = workdir.filePath(QStringLiteral("summary.txt")).toStdString();
    if (!cold) {
        for (Contender& c : all) {
            const bool isDirkeep = &c == &all.back();
            const RunFigures f = measure(c.argv, c.cwd, isDirkeep ? summary : std::string());
            if (f.status != 0)
                std::printf("warm-up: %s ended with status %d\n", c.label.c_str(), f.status);
        }
    }
    for (int round = 0; round < runs; ++round) {
        for (size_t i = 0; i < all.size(); ++i) {
            Contender& c = all[(size_t(round) + i) % all.size()];
            if (cold && !dropCaches()) {
                std::fprintf(stderr, "bench_analyze: the page cache could not be dropped\n");
                return 2;
            }
            const bool isDirkeep = &c == &all.back();
            const RunFigures f = measure(c.argv, c.cwd, isDirkeep ? summary : std::string());
            c.runs.push_back(f);
            std::printf("run %d  %-26s wall %7.3f s  user %7.3f s  sys %7.3f s  peak %7.1f MB%s\n", round + 1,
                c.label.c_str(), f.wall, f.user, f.system, f.peakMb,
                f.status == 0 ? "" : ("  STATUS " + std::to_string(f.status)).c_str());
            std::fflush(stdout);
        }
    }
    const std::string endLoad = loadAverage();

    auto medianOf = [](const Contender& c, double (*pick)(const RunFigures&)) {
        std::vector<double> v;
        for (const RunFigures& f : c.runs)
            v.push_back(pick(f));
        return median(v);
    };
    auto wallOf = [](const RunFigures& f) { return f.wall; };
    auto userOf = [](const RunFigures& f) { return f.user; };
    auto sysOf = [](const RunFigures& f) { return f.system; };
    auto cpuOf = [](const RunFigures& f) { return f.cpu(); };
    auto peakOf = [](const RunFigures& f) { return f.peakMb; };
    const double duWall = medianOf(all[0], wallOf);
    const double duCpu = medianOf(all[0], cpuOf);
    const double floorWall = medianOf(all[2], wallOf);
    const double floorCpu = medianOf(all[2], cpuOf);
    std::printf("\nmedians of %d runs          wall s   user s    sys s    CPU s  peak MB  wall/du-b  CPU/du-b  "
                "wall/walker  CPU/walker\n",
        runs);
    for (const Contender& c : all) {
        const double wall = medianOf(c, wallOf);
        const double cpu = medianOf(c, cpuOf);
        std::printf("%-26s %8.3f %8.3f %8.3f %8.3f %8.1f %10.2f %9.2f %12.2f %11.2f\n", c.label.c_str(), wall,
            medianOf(c, userOf), medianOf(c, sysOf), cpu, medianOf(c, peakOf), duWall > 0 ? wall / duWall : 0,
            duCpu > 0 ? cpu / duCpu : 0, floorWall > 0 ? wall / floorWall : 0, floorCpu > 0 ? cpu / floorCpu : 0);
    }
    std::printf("load average at end: %s\n", endLoad.c_str());
    if (tallyCost) {
        // The largest files and the kinds, as a share of the bare walk and
        // of the whole analysis above (the same tree, the same page cache).
        std::printf("\n");
        std::fflush(stdout);
        const TallyCost cost = measureTallyCost(folder, runs);
        const double dirkeepWall = medianOf(all.back(), wallOf);
        const double dirkeepCpu = medianOf(all.back(), cpuOf);
        std::printf("tally's share of Dirkeep --analyze   wall %+.1f %%  CPU %+.1f %%\n",
            dirkeepWall > 0 ? 100.0 * (cost.wallWith - cost.wallWithout) / dirkeepWall : 0.0,
            dirkeepCpu > 0 ? 100.0 * (cost.cpuWith - cost.cpuWithout) / dirkeepCpu : 0.0);
    }
    QFile result(QString::fromStdString(summary));
    if (result.open(QIODevice::ReadOnly))
        std::printf("\nDirkeep --analyze said (last run):\n%s", result.readAll().constData());
    int failed = 0;
    for (const Contender& c : all) {
        for (const RunFigures& f : c.runs)
            failed += f.status != 0 ? 1 : 0;
    }
    if (failed)
        std::printf("%d runs ended with a status other than 0\n", failed);
    return failed ? 1 : 0;
}

bool isBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The file tally's share of a walk: the same walk with and without it.
TallyCost measureTallyCost(const QString& folder, int runs)
{
    struct Sample {
        double wall;
        double cpu;
    };
    const auto cpuSeconds = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    std::vector<Sample> with, without;
    size_t tallyHeap = 0;
    qint64 largestKept = 0, kindsKept = 0;
    for (int round = 0; round <= runs; ++round) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool tallied = (round + pass) % 2 == 0;
            std::unique_ptr<FileTally> tally;
            ScanSink sink;
            sink.folder = [](const QString&, const MeasuredSize&, const MeasuredSize&) {};
            malloc_trim(0);
            const size_t heapBefore = mallinfo2().uordblks;
            if (tallied) {
                tally = std::make_unique<FileTally>(1000);
                sink.tally = tally.get();
            }
            FolderScanner scanner;
            scanner.setThreadCount(2);
            const double cpu0 = cpuSeconds();
            QElapsedTimer timer;
            timer.start();
            scanner.scan(folder, sink);
            const Sample sample { double(timer.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0 };
            if (round == 0)
                continue; // warm-up
            if (tallied) {
                with.push_back(sample);
                tallyHeap = mallinfo2().uordblks - heapBefore;
                largestKept = tally->largest.entries().size();
                kindsKept = tally->kinds.list().size();
            } else {
                without.push_back(sample);
            }
        }
    }
    const auto median = [](std::vector<Sample> v, bool wall) {
        std::sort(v.begin(), v.end(), [wall](const Sample& a, const Sample& b) {
            return wall ? a.wall < b.wall : a.cpu < b.cpu;
        });
        const Sample& m = v[v.size() / 2];
        return wall ? m.wall : m.cpu;
    };
    const double wallWith = median(with, true), wallWithout = median(without, true);
    const double cpuWith = median(with, false), cpuWithout = median(without, false);
    std::printf("walk of %s, FolderScanner with 2 threads, medians of %d alternating runs\n", qPrintable(folder), runs);
    std::printf("without the tally   wall %.3f s  CPU %.3f s\n", wallWithout, cpuWithout);
    std::printf("with the tally      wall %.3f s  CPU %.3f s  (%lld largest files, %lld kinds)\n", wallWith, cpuWith,
        static_cast<long long>(largestKept), static_cast<long long>(kindsKept));
    std::printf("cost of the tally   wall %+.1f %%  CPU %+.1f %%  heap held %.2f MB\n",
        100.0 * (wallWith / wallWithout - 1.0), 100.0 * (cpuWith / cpuWithout - 1.0), double(tallyHeap) / 1e6);
    std::fflush(stdout);
    return TallyCost { wallWith, wallWithout, cpuWith, cpuWithout };
}

} // namespace

int main(int argc, char** argv)
{
    // The floor runs without Qt: nothing but the walk.
    if (argc == 4 && std::strcmp(argv[1], "--plain-walk") == 0)
        return plainWalkMain(argv[2], std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool noFileCount = args.removeAll(QStringLiteral("--no-file-count")) > 0;
    const bool fileCount = args.removeAll(QStringLiteral("--file-count")) > 0;
    const bool verify = args.removeAll(QStringLiteral("--verify")) > 0;
    const bool inProcess = args.removeAll(QStringLiteral("--in-process")) > 0 || noFileCount || fileCount || verify;
    const bool countFiles = fileCount && !noFileCount;
    const bool cold = args.removeAll(QStringLiteral("--cold")) > 0;
    const bool tallyCost = args.removeAll(QStringLiteral("--tally-cost")) > 0;
    const bool noTallyCost = args.removeAll(QStringLiteral("--no-tally-cost")) > 0;
    int scannerThreads = 0;
    int runs = 5;
    int walkerThreads = 0;
    QString dirkeep = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../main/Dirkeep"));
    QString dirkeepBefore;
    bool usage = false;
    for (int i = args.size() - 1; i > 0; --i) {
        if (args.at(i).startsWith(QLatin1String("--scanner-only="))) {
            scannerThreads = args.takeAt(i).mid(15).toInt();
        } else if (i + 1 < args.size() && args.at(i) == QLatin1String("--runs")) {
            runs = args.at(i + 1).toInt();
            args.erase(args.begin() + i, args.begin() + i + 2);
            usage = usage || runs < 1;
        } else if (i + 1 < args.size() && args.at(i) == QLatin1String("--walker-threads")) {
            walkerThreads = args.at(i + 1).toInt();
            args.erase(args.begin() + i, args.begin() + i + 2);
            usage = usage || walkerThreads < 1;
        } else if (i + 1 < args.size() && args.at(i) == QLatin1String("--dirkeep-before")) {
            dirkeepBefore = QDir(args.at(i + 1)).absolutePath();
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (i + 1 < args.size() && args.at(i) == QLatin1String("--dirkeep")) {
            dirkeep = QDir(args.at(i + 1)).absolutePath();
            args.erase(args.begin() + i, args.begin() + i + 2);
        }
    }
    if (usage || args.size() != 2 || args.at(1).startsWith(QLatin1String("--"))) {
        std::fprintf(stderr,
            "usage: bench_analyze <folder> [--runs N] [--cold] [--walker-threads N] [--dirkeep PATH] "
            "[--dirkeep-before PATH] [--no-tally-cost]\n"
            "       bench_analyze <folder> --in-process [--file-count] [--verify]\n"
            "       bench_analyze <folder> --scanner-only=<threads>\n"
            "       bench_analyze <folder> --tally-cost [--runs N]\n");
        return 2;
    }
    // The folder as the folder tree hands it over: absolute, "/" separators.
    const QString folder = QDir::cleanPath(QDir(args.at(1)).absolutePath());

    if (tallyCost) {
        measureTallyCost(folder, runs);
        return 0;
    }

    if (!inProcess && scannerThreads == 0)
        return compare(folder, runs, cold, walkerThreads > 0 ? walkerThreads : (cold ? 4 : 2), dirkeep, dirkeepBefore,
            !cold && !noTallyCost);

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

    std::printf("in-process HeadlessAnalysis: \"seconds\" is analize to the completion signal (cache write "
                "included), \"load\" the cache load before it%s\n",
        countFiles ? "; files counted afterwards by a second walk" : "");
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
