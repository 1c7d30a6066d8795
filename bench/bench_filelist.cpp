// Shows generated folders in the file list of the running main window and
// measures how long the rows take to appear, the longest time the GUI thread
// is blocked meanwhile, the memory per row, and how long a folder shown
// before takes to come back; next to `ls -l DIR > /dev/null` in the same run.
//
//   bench_filelist [BASE_DIR] [RUNS] [--with-tree]
//
// BASE_DIR (default: a temporary folder) receives "files" (100,000 empty
// files) and "dirs" (10,000 empty sub-folders); both are made once and kept
// when BASE_DIR is given. RUNS (default 3) repeats the ls -l peer and the
// showing-again measure; the first showing happens once per process.
// The folder tree is disconnected from the selection so that only the file
// list is measured; --with-tree keeps it (the whole selection of a user).

#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "latencyprobe.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"

namespace {

constexpr int fileCount = 100000;
constexpr int dirCount = 10000;


double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Heap bytes in use (glibc), the measure of what the rows cost.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

void makeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    if (QDir(folder).entryList(QDir::Files).size() == fileCount)
        return;
    for (int i = 0; i < fileCount; ++i) {
        QFile f(QStringLiteral("%1/file%2.txt").arg(folder).arg(i, 6, 10, QLatin1Char('0')));
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.write("x", i % 7);
    }
}

void makeDirs(const QString& folder)
{
    QDir().mkpath(folder);
    if (QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == dirCount)
        return;
    QDir dir(folder);
    for (int i = 0; i < dirCount; ++i)
        dir.mkdir(QStringLiteral("dir%1").arg(i, 5, 10, QLatin1Char('0')));
}

double lsMs(const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(
        QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("ls -l '%1' > /dev/null").arg(folder) });
    return clock.nsecsElapsed() / 1e6;
}

struct Shown {
    double ms = 0; // selection until every row is in and sorted
    double blockMs = 0; // longest GUI-thread block (wall clock), including the layout after it
    double blockCpuMs = 0; // longest GUI-thread CPU time in one block
};

// Selects a folder and runs the event loop until the list holds `rows` rows,
// then 300 ms more so that the layout and painting that follow are probed too.
Shown show(UIMainWindow* window, TreeViewFileBrowse* list, const QString& path, int rows)
{
    QEventLoop loop;
    LatencyProbe probe;
    Shown result;
    double doneAt = -1;
    probe.onTick = [&] {
        if (doneAt < 0 && !list->isReceivingRows() && list->model()->rowCount() == rows) {
            doneAt = probe.elapsedMs();
            result.ms = doneAt;
        }
        if (doneAt >= 0 && probe.elapsedMs() > doneAt + 300)
            loop.quit();
    };
    probe.start();
    emit window->signal_selectPath(path);
    loop.exec();
    result.blockMs = probe.stopMs();
    result.blockCpuMs = probe.longestCpuMs();
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    App::setupEnvironment();

    const QStringList args = app.arguments();
    const bool withTree = args.contains(QStringLiteral("--with-tree"));
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        if (!args.at(i).startsWith(QLatin1String("--")))
            positional << args.at(i);
    }
    QTemporaryDir tmp;
    const QString base = positional.size() > 0 ? positional.at(0) : tmp.path();
    const int runs = positional.size() > 1 ? positional.at(1).toInt() : 3;

    const QString filesDir = base + QStringLiteral("/files");
    const QString dirsDir = base + QStringLiteral("/dirs");
    const QString smallDir = base + QStringLiteral("/small");
    std::printf("making %s and %s ...\n", qPrintable(filesDir), qPrintable(dirsDir));
    std::fflush(stdout);
    makeFiles(filesDir);
    makeDirs(dirsDir);
    QDir().mkpath(smallDir + QStringLiteral("/one"));

    // The program's own files (settings, caches) go to a scratch folder.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Config::instance().reset();

    UIMainWindow window;
    window.start();
    window.resize(1000, 700);
    window.show();
    TreeViewFileBrowse* list = window.uiViewR()->fileList();
    if (!withTree)
        QObject::disconnect(&window, &UIMainWindow::signal_selectPath, window.uiViewL(), nullptr);
    // Let the start-up (root listing, cache load) settle.
    show(&window, list, smallDir, 1);

    std::printf("%-16s %7s %9s %9s %9s %10s %9s %7s\n", "folder", "rows", "shown ms", "block ms", "cpu ms", "bytes/row",
        "ls -l ms", "ratio");
    for (const auto& [path, rows] :
        { std::pair<QString, int>(filesDir, fileCount), std::pair<QString, int>(dirsDir, dirCount) }) {
        lsMs(path); // warm the file system cache for both sides
        std::vector<double> ls;
        for (int i = 0; i < runs; ++i)
            ls.push_back(lsMs(path));
        const double lsMedian = median(ls);

        malloc_trim(0);
        const double before = heapBytes();
        const Shown first = show(&window, list, path, rows);
        show(&window, list, smallDir, 1);
        malloc_trim(0);
        const double perRow = (heapBytes() - before) / rows;
        std::printf("%-16s %7d %9.0f %9.1f %9.1f %10.0f %9.0f %7.2f\n",
            qPrintable(QFileInfo(path).fileName() + QStringLiteral(" (first)")), rows, first.ms, first.blockMs,
            first.blockCpuMs, perRow, lsMedian, first.ms / lsMedian);

        std::vector<double> again, againBlock, againCpu, leave, leaveCpu;
        for (int i = 0; i < runs; ++i) {
            const Shown s = show(&window, list, path, rows);
            again.push_back(s.ms);
            againBlock.push_back(s.blockMs);
            againCpu.push_back(s.blockCpuMs);
            // Leaving the big folder hides all its rows: measured too.
            const Shown away = show(&window, list, smallDir, 1);
            leave.push_back(away.blockMs);
            leaveCpu.push_back(away.blockCpuMs);
        }
        std::printf("%-16s %7d %9.0f %9.1f %9.1f %10s %9.0f %7.2f\n",
            qPrintable(QFileInfo(path).fileName() + QStringLiteral(" (again)")), rows, median(again),
            *std::max_element(againBlock.begin(), againBlock.end()),
            *std::max_element(againCpu.begin(), againCpu.end()), "-", lsMedian, median(again) / lsMedian);
        std::printf("%-16s %7d %9s %9.1f %9.1f\n", qPrintable(QFileInfo(path).fileName() + QStringLiteral(" (leave)")),
            rows, "-", *std::max_element(leave.begin(), leave.end()),
            *std::max_element(leaveCpu.begin(), leaveCpu.end()));
        std::fflush(stdout);
    }
    std::printf("(shown: until every row is in and sorted; again: median of RUNS showings of a folder shown\n"
                " before; leave: selecting another folder after it; block: longest gap of a 1 ms timer on the GUI\n"
                " thread, the maximum over the runs; cpu: the GUI thread's own CPU time in its longest gap;\n"
                " ratio: shown / ls -l median; runs=%d%s)\n",
        runs, withTree ? ", with the folder tree" : "");
    return 0;
}
