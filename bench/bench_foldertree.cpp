// Opens the folder tree on generated folders and measures how long the rows
// take to arrive and how long the GUI thread is blocked meanwhile, next to
// `find DIR -maxdepth 2 -type d` on the same folder in the same run.
//
//   bench_foldertree [BASE_DIR] [RUNS]
//
// BASE_DIR (default: a temporary folder) receives "w/wide" (50,000 empty
// sub-folders) and "d/deep" (10 levels, 10 sub-folders on each level); they
// are made once and kept when BASE_DIR is given.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/config.h"
#include "latencyprobe.h"
#include "items/iteml.h"
#include "views/orvtreewidget.h"
#include "views/uiviewl.h"
#include "window/uimainwindow.h"

namespace {

// Used both to make the folder and to decide that its rows have arrived, so the wide folder must
// hold exactly this many sub-folders.
constexpr int wideCount = 50000;
constexpr int deepLevels = 10;
constexpr int deepFanout = 10;


// Takes a copy, so sorting leaves the caller's values in run order. With an even count it picks
// the upper middle value: of 4 values, index 2. No values give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void makeWide(const QString& wide)
{
    // A full count skips the 50,000 mkdir calls. A partly made folder is completed, since mkdir on
    // an existing name fails without changing it.
    if (QDir(wide).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == wideCount)
        return;
    QDir().mkpath(wide);
    for (int i = 0; i < wideCount; ++i)
        QDir().mkdir(QStringLiteral("%1/d%2").arg(wide).arg(i, 5, 10, QLatin1Char('0')));
}

// Returns the deepest folder.
QString makeDeep(const QString& deep)
{
    // Each level gets ten folders but the path goes down through the one ending in _0, so 10
    // levels make 100 folders, not 10^10. The result ends in l0_0/l1_0/.../l9_0. mkpath accepts
    // existing folders, so a kept tree passes through unchanged.
    QString current = deep;
    for (int level = 0; level < deepLevels; ++level) {
        for (int i = 0; i < deepFanout; ++i)
            QDir().mkpath(QStringLiteral("%1/l%2_%3").arg(current).arg(level).arg(i));
        current = QStringLiteral("%1/l%2_0").arg(current).arg(level);
    }
    return current;
}

// The time includes starting the process. Output goes to the null device so that printing does not
// count, and -1 lifts the default 30-second limit of waitForFinished.
double findMs(const QString& dir)
{
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), { dir, QStringLiteral("-maxdepth"), QStringLiteral("2"), QStringLiteral("-type"),
                                         QStringLiteral("d") });
    find.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e6;
}

// Runs the event loop in slices of up to 5 ms until the view is idle and done() holds. Gives up
// after 600 s and returns false. done() is not asked while the view is busy.
bool waitIdle(UIViewL* view, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!view->isBusy() && done()) {
            // Events still queued may start new work or change the tree, so both conditions must
            // hold again after they have been handled.
            QCoreApplication::processEvents();
            if (!view->isBusy() && done())
                return true;
        }
    }
    return false;
}

struct Result {
    double rowsMs = 0;    // selection asked until the folder's rows are in the tree
    double openMs = 0;    // opening the folder until the level below it is known
    double blockMs = 0;   // longest GUI-thread block over both (wall clock)
    double busyMs = 0;    // most GUI-thread CPU time between two probe ticks
};

// A new window for each measurement, so rows loaded by an earlier run are not counted as fast
// arrivals.
struct Window {
    std::unique_ptr<UIMainWindow> window;
    UIViewL* view = nullptr;
    Window()
    {
        window = std::make_unique<UIMainWindow>();
        view = window->uiViewL();
        window->resize(900, 700);
        window->show();
        window->start();
        // Start-up work ends here, before the caller starts its probe and clock.
        waitIdle(view, [] { return true; });
    }
    ~Window()
    {
        // This body runs before the unique_ptr member deletes the window, so the view is still
        // alive while its tasks are dropped and the remaining events delivered.
        view->dropPendingTasksAndWait();
        QCoreApplication::processEvents();
    }
};

Result openWide(const QString& wide)
{
    Window w;
    LatencyProbe probe;
    Result r;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    emit w.window->signal_selectPath(wide);
    // The item can be missing at first, hence the null test. A full child count is not enough:
    // treeWidget() is non-null once the item is really in a tree. A timeout is reported below, and
    // the elapsed time is still returned.
    const bool ok = waitIdle(w.view, [&] {
        ItemL* item = w.view->findItem(wide);
        return item && item->childCount() == wideCount && item->treeWidget();
    });
    r.rowsMs = clock.nsecsElapsed() / 1e6;
    // Any value switches this on, even an empty one. The times go to stderr, apart from the
    // results.
    if (qEnvironmentVariableIsSet("BENCH_GAPS")) {
        std::fprintf(stderr, "rows done at %.0f ms\n", r.rowsMs);
    }
    // The clock starts again but the probe keeps running, so openMs excludes the rows phase while
    // blockMs covers both. With rows at 400 ms and 250 ms to open, the second message says 650.
    clock.restart();
    w.view->findItem(wide)->setExpanded(true);
    waitIdle(w.view, [] { return true; });
    r.openMs = clock.nsecsElapsed() / 1e6;
    if (qEnvironmentVariableIsSet("BENCH_GAPS"))
        std::fprintf(stderr, "open done at %.0f ms\n", r.rowsMs + r.openMs);
    r.blockMs = probe.stopMs();
    r.busyMs = probe.longestCpuMs();
    if (!ok)
        std::fprintf(stderr, "wide: rows did not arrive\n");
    return r;
}

Result openDeep(const QString& deepest)
{
    Window w;
    LatencyProbe probe;
    Result r;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    emit w.window->signal_selectPath(deepest);
    // Existing in the tree is not enough here: the selection is complete when the deepest item is
    // also the current one. openMs stays 0, as nothing is expanded afterwards.
    const bool ok = waitIdle(w.view, [&] {
        ItemL* item = w.view->findItem(deepest);
        return item && item->treeWidget() && w.view->treeWidget()->currentItem() == item;
    });
    r.rowsMs = clock.nsecsElapsed() / 1e6;
    r.blockMs = probe.stopMs();
    r.busyMs = probe.longestCpuMs();
    if (!ok)
        std::fprintf(stderr, "deep: target did not become current\n");
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    QTemporaryDir tmp;
    // Made absolute before the working folder changes below; a relative BASE_DIR would otherwise
    // point into the scratch folder.
    const QString base = args.size() > 1 ? QDir(args.at(1)).absolutePath() : tmp.path();
    const int runs = args.size() > 2 ? args.at(2).toInt() : 3;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    // Loaded after the change of working folder and before the first window is made.
    Config::instance().load();

    // Each in a folder of its own: opening the ancestors of one never lists
    // the other's sub-folders.
    const QString wide = base + QStringLiteral("/w/wide");
    const QString deep = base + QStringLiteral("/d/deep");
    makeWide(wide);
    const QString deepest = makeDeep(deep);

    std::vector<double> wideRows, wideOpen, wideBlock, wideBusy, wideFind, deepRows, deepBlock, deepBusy, deepFind;
    for (int i = 0; i < runs; ++i) {
        // find runs right before the window opens the same folder, so both are measured under like
        // conditions and the directory data is probably cached for the second.
        wideFind.push_back(findMs(wide));
        const Result w = openWide(wide);
        wideRows.push_back(w.rowsMs);
        wideOpen.push_back(w.openMs);
        wideBlock.push_back(w.blockMs);
        wideBusy.push_back(w.busyMs);
        deepFind.push_back(findMs(deep));
        const Result d = openDeep(deepest);
        deepRows.push_back(d.rowsMs);
        deepBlock.push_back(d.blockMs);
        deepBusy.push_back(d.busyMs);
        std::printf("run %d: wide rows %.0f ms, open %.0f ms, block %.1f ms (busy %.1f ms), find %.0f ms | deep %.0f "
                    "ms, block %.1f ms (busy %.1f ms), find %.0f ms\n",
                    i + 1, w.rowsMs, w.openMs, w.blockMs, w.busyMs, wideFind.back(), d.rowsMs, d.blockMs, d.busyMs,
                    deepFind.back());
        std::fflush(stdout);
    }
    // The medians are taken separately, so the sum of rows and open need not come from one run.
    // Rows 300 ms, open 200 ms and find 100 ms print as 3.00x and 5.00x.
    const double wf = median(wideFind);
    std::printf("\nmedians over %d runs\n", runs);
    std::printf("wide (50,000 sub-folders): rows in tree %.0f ms (%.2fx find), rows + level below after opening "
                "%.0f ms (%.2fx find), longest GUI block %.1f ms wall / %.1f ms busy, find -maxdepth 2 %.0f ms\n",
                median(wideRows), median(wideRows) / wf, median(wideRows) + median(wideOpen),
                (median(wideRows) + median(wideOpen)) / wf, median(wideBlock), median(wideBusy), wf);
    std::printf("deep (10 levels x 10): target current %.0f ms (%.2fx find), longest GUI block %.1f ms wall / %.1f "
                "ms busy, find -maxdepth 2 %.0f ms\n",
                median(deepRows), median(deepRows) / median(deepFind), median(deepBlock), median(deepBusy),
                median(deepFind));
    return 0;
}
