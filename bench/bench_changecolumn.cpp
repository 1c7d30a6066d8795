// The "増減" column of the file list on a folder of many sub-folders with
// history, in the running main window (offscreen).
//
//   bench_changecolumn [BASE_DIR] [COUNT]
//
// BASE_DIR (default: a temporary folder) receives "changes-COUNT" with COUNT
// sub-folders (default 100,000) of one small file each, made once and kept
// when BASE_DIR is given. In a fresh working folder the folder is analysed,
// every tenth sub-folder changes (a file made, or removed again on the next
// run), and it is analysed again: the history holds two snapshots. Then:
//  - shown: the folder selected, until every row is in, sorted, and the
//    baseline ("前回") is read and applied to the rows;
//  - sort: the list sorted by each column, descending then ascending (the
//    change column by signed bytes);
//  - baseline: "1 週間前" chosen and "前回" again (each read on a worker,
//    every row drawn again);
//  - live: a file of one shown sub-folder removed through the folder
//    database (as the list's own removal does), until the row shows the new
//    total: every followed folder's values are compared once and the one
//    changed row moves;
// each with the longest GUI-thread block (1 ms timer, wall) and the GUI
// thread's CPU time within it.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/changecolumn.h"
#include "items/itemr.h"
#include "latencyprobe.h"
#include "views/comparisonbox.h"
#include "views/filelist/filelistmodel.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"

namespace {

constexpr int waitMs = 30 * 60 * 1000;

struct Probed {
    double untilMs = -1;
    double blockMs = 0;
    double blockCpuMs = 0;
};

// Runs start, then the event loop with the probe until done() holds, and
// 300 ms more so that the layout and painting after it are probed too.
Probed probe(const std::function<void()>& start, const std::function<bool()>& done)
{
    QEventLoop loop;
    LatencyProbe p;
    Probed r;
    p.onTick = [&] {
        if (r.untilMs < 0 && done())
            r.untilMs = p.elapsedMs();
        if ((r.untilMs >= 0 && p.elapsedMs() > r.untilMs + 300) || p.elapsedMs() > waitMs)
            loop.quit();
    };
    p.start();
    QTimer::singleShot(0, &loop, start);
    loop.exec();
    r.blockMs = p.stopMs();
    r.blockCpuMs = p.longestCpuMs();
    return r;
}

bool analyse(const QString& folder)
{
    QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(folder);
    return done.wait(waitMs);
}

void print(const char* what, int rows, const Probed& p)
{
    std::printf("%-18s %8d %9.0f %9.1f %9.1f\n", what, rows, p.untilMs, p.blockMs, p.blockCpuMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    App::setupEnvironment();
    const QStringList args = app.arguments();
    QTemporaryDir tmp;
    const QString base = args.size() > 1 ? args.at(1) : tmp.path();
    const int count = args.size() > 2 ? args.at(2).toInt() : 100000;
    const QString folder = QDir(base).absoluteFilePath(QStringLiteral("changes-%1").arg(count));
    std::printf("making %s ...\n", qPrintable(folder));
    std::fflush(stdout);
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
        if (QFile::exists(sub))
            continue;
        QDir().mkdir(sub);
        QFile f(sub + QStringLiteral("/file"));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(i % 4000, 'x'));
    }
    const QString canonical = QFileInfo(folder).canonicalFilePath();

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Config::instance().reset();
    Config::instance().recheckHours = -1;
    UIMainWindow window;
    window.start();
    window.resize(1200, 700);
    window.show();
    QObject::disconnect(&window, &UIMainWindow::signal_selectPath, window.uiViewL(), nullptr);
    TreeViewFileBrowse* list = window.uiViewR()->fileList();
    list->setColumnHidden(ItemR::ChangeColumn, false);
    auto* box = window.findChild<ComparisonBox*>(QStringLiteral("comparisonBox"));
    if (!box) {
        std::fprintf(stderr, "no comparison box\n");
        return 1;
    }

    QElapsedTimer t;
    t.start();
    analyse(canonical);
    std::printf("first analysis: %lld ms\n", t.elapsed());
    for (int i = 0; i < count; i += 10) {
        const QString grown = QStringLiteral("%1/d%2/grown").arg(canonical).arg(i, 6, 10, QLatin1Char('0'));
        if (!QFile::remove(grown)) {
            QFile f(grown);
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray(5000, 'y'));
        }
    }
    t.start();
    analyse(canonical);
    std::printf("second analysis: %lld ms\n", t.elapsed());

    const auto ready = [&] {
        return list->currentPath() == canonical && !list->isReceivingRows() && list->model()->rowCount() >= count
            && !box->isLoading() && ChangeColumn::baseline() && ChangeColumn::baseline()->isValid();
    };
    std::printf("%-18s %8s %9s %9s %9s\n", "step", "rows", "until ms", "block ms", "cpu ms");
    print("shown", count, probe([&] { emit window.signal_selectPath(canonical); }, ready));
    const char* const columnNames[] = { "name", "time", "kind", "size", "share", "change" };
    for (const int column : { int(ItemR::ChangeColumn), int(ItemR::NameColumn), int(ItemR::TimeColumn),
             int(ItemR::KindColumn), int(ItemR::SizeColumn), int(ItemR::ShareColumn) }) {
        for (const Qt::SortOrder order : { Qt::DescendingOrder, Qt::AscendingOrder }) {
            bool sorted = false;
            const QByteArray step
                = QByteArray("sort ") + columnNames[column] + (order == Qt::DescendingOrder ? " desc" : " asc");
            print(step.constData(), count,
                probe(
                    [&] {
                        list->sortByColumn(column, order);
                        sorted = true;
                    },
                    [&] { return sorted; }));
        }
    }
    // The baseline switches below run with the list sorted by the column.
    list->sortByColumn(ItemR::ChangeColumn, Qt::DescendingOrder);
    for (const int index : { 2, 0 }) {
        QSignalSpy loaded(box, &ComparisonBox::signal_loaded);
        // Until every row's change against the new baseline is in (worked
        // out on a worker with many rows).
        QSignalSpy found(list->listModel(), &FileListModel::changesFound);
        print(index == 0 ? "前回" : "1 週間前", count,
            probe([&] { box->setCurrentIndex(index); },
                [&] { return loaded.count() > 0 && !box->isLoading() && found.count() > 0; }));
    }
    // A live change while the 100,000 rows are shown, sorted by size.
    list->sortByColumn(ItemR::SizeColumn, Qt::DescendingOrder);
    for (int i = 0; i < 3; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(canonical).arg(i * 10 + 20, 6, 10, QLatin1Char('0'));
        const QString file = sub + QStringLiteral("/file");
        ItemR* row = list->folderItem(sub);
        if (!row || !QFile::remove(file)) {
            std::fprintf(stderr, "no row or file for %s\n", qPrintable(sub));
            break;
        }
        const qint64 before = row->length;
        print("live change", count,
            probe([&] { FileDB::removeEntry(file, false); }, [&] { return row->length != before; }));
        // Back as it was made, for the next run.
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray((i * 10 + 20) % 4000, 'x'));
    }
    std::printf("(until: from the step's start until it is done; block: longest gap of a 1 ms timer on the GUI\n"
                " thread, including 300 ms after; cpu: the GUI thread's own CPU time in that gap)\n");
    return 0;
}
