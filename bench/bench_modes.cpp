// Analyses a large tree in the running main window (offscreen), then switches
// the right pane to "大きいファイル" and to "種類別" for the tree's root and
// measures how long each takes until its rows are in the view and painted,
// and the longest time the GUI thread is blocked from the switch to 300 ms
// after it; then the same for a folder chosen while the mode is shown.
//
//   bench_modes [TREE] [RUNS]
//
// TREE defaults to /work/benchtree/LARGE (100,001 folders, 1,000,000 files,
// made by bench_gentree); RUNS (default 5) switches of each kind.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "latencyprobe.h"
#include "views/kindsmodel.h"
#include "views/kindsview.h"
#include "views/largestfilesmodel.h"
#include "views/largestfilesview.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double maxOf(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Shown {
    double ms = -1; // the request until the rows are in the view and painted
    double blockMs = 0; // longest GUI block from the request to 300 ms after the rows
    double busyMs = 0;
    int rows = 0;
};

// Runs `request`, then the event loop until `ready` holds and the window has
// painted once more.
Shown measure(QWidget* window, const std::function<void()>& request, const std::function<int()>& rows)
{
    LatencyProbe probe;
    Shown result;
    QElapsedTimer clock;
    probe.start();
    clock.start();
    request();
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (rows() > 0)
            break;
    }
    window->repaint();
    result.ms = clock.nsecsElapsed() / 1e6;
    result.rows = rows();
    const double doneAt = probe.elapsedMs();
    while (probe.elapsedMs() < doneAt + 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    result.blockMs = probe.stopMs();
    result.busyMs = probe.longestCpuMs();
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
    const QString tree = QDir::cleanPath(
        QFileInfo(args.size() > 1 ? args.at(1) : QStringLiteral("/work/benchtree/LARGE")).absoluteFilePath());
    const int runs = args.size() > 2 ? args.at(2).toInt() : 5;
    if (!QFileInfo(tree).isDir()) {
        std::fprintf(stderr, "no folder %s (make it with bench_gentree)\n", qPrintable(tree));
        return 2;
    }

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Config::instance().reset();
    Config::instance().recheckHours = 1e9;

    UIMainWindow window;
    window.resize(1280, 800);
    window.show();
    window.start();
    {
        QEventLoop wait;
        QObject::connect(FileDB::instance(), &FileDB::signal_completeFileLoad, &wait, &QEventLoop::quit);
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QElapsedTimer clock;
    clock.start();
    {
        QEventLoop wait;
        QObject::connect(FileDB::instance(), &FileDB::signal_completeAnalize, &wait, &QEventLoop::quit);
        FileDB::analize(tree);
        wait.exec();
    }
    std::printf("analysed %s in %.0f ms\n", qPrintable(tree), clock.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    emit window.signal_selectPath(tree);
    settle(1000);

    QAction* files = window.actionByName(QStringLiteral("action_fileView"));
    QAction* largest = window.actionByName(QStringLiteral("action_largestFiles"));
    QAction* kinds = window.actionByName(QStringLiteral("action_kinds"));
    if (!files || !largest || !kinds) {
        std::fprintf(stderr, "a view action is missing\n");
        return 2;
    }
    LargestFilesView* largestView = window.uiViewR()->largestFiles();
    KindsView* kindsView = window.uiViewR()->kinds();
    // Rows of the root in the shown mode (0 until then).
    const auto largestRows = [&] {
        return largestView->isVisible() && largestView->folder() == tree ? largestView->model()->rowCount() : 0;
    };
    const auto kindsRows
        = [&] { return kindsView->isVisible() && kindsView->folder() == tree ? kindsView->model()->rowCount() : 0; };
    // A folder below the root, with rows of its own in both modes.
    QString below;
    {
        const QStringList subs = QDir(tree).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        below = subs.isEmpty() ? tree : tree + QLatin1Char('/') + subs.first();
    }

    struct Series {
        std::vector<double> ms, block, busy;
        int rows = 0;
        void add(const Shown& s)
        {
            ms.push_back(s.ms);
            block.push_back(s.blockMs);
            busy.push_back(s.busyMs);
            rows = s.rows;
        }
    };
    Series largestSwitch, kindsSwitch, largestSelect, kindsSelect;
    for (int run = 0; run < runs; ++run) {
        files->trigger();
        settle(300);
        largestSwitch.add(measure(
            &window, [&] { largest->trigger(); }, largestRows));
        emit window.signal_selectPath(below);
        settle(300);
        largestSelect.add(measure(
            &window, [&] { emit window.signal_selectPath(tree); }, largestRows));
        files->trigger();
        settle(300);
        kindsSwitch.add(measure(
            &window, [&] { kinds->trigger(); }, kindsRows));
        emit window.signal_selectPath(below);
        settle(300);
        kindsSelect.add(measure(
            &window, [&] { emit window.signal_selectPath(tree); }, kindsRows));
        std::printf("run %d: 大きいファイル %.1f ms (block %.1f), select %.1f ms | 種類別 %.1f ms (block %.1f), select "
                    "%.1f ms\n",
            run + 1, largestSwitch.ms.back(), largestSwitch.block.back(), largestSelect.ms.back(),
            kindsSwitch.ms.back(), kindsSwitch.block.back(), kindsSelect.ms.back());
        std::fflush(stdout);
    }
    files->trigger();
    settle(100);
    std::printf("\nmedians of %d runs (max)          to shown ms      GUI block ms     busy ms   rows\n", runs);
    const auto line = [](const char* name, const Series& s) {
        std::printf("%-34s %7.1f (%6.1f) %7.1f (%6.1f) %7.1f %6d\n", name, median(s.ms), maxOf(s.ms), median(s.block),
            maxOf(s.block), median(s.busy), s.rows);
    };
    line("大きいファイル, switch to the mode", largestSwitch);
    line("大きいファイル, root chosen in it", largestSelect);
    line("種類別, switch to the mode", kindsSwitch);
    line("種類別, root chosen in it", kindsSelect);
    std::printf("(targets: shown < 100 ms, no GUI block over 50 ms)\n");
    return 0;
}
