// Draws the treemap of a generated folder with 10,000 sub-folders below it in
// the running main window (offscreen) and measures how long a selection
// takes to be on screen, the longest time the GUI thread is blocked
// meanwhile and the number of rectangles drawn; next to `du -sb DIR` in the
// same run (what the picture would cost if it had to measure the folder).
// Then times the parts on their own: one listing, the layout from the
// records' index, the drawing, and the index build, also for a synthetic
// record table of 100,000 folders.
//
//   bench_treemap [BASE_DIR] [RUNS] [--files-only]
//
// BASE_DIR (default: a temporary folder) receives "tree": 10 folders of 10
// folders of 100 folders (10,110 folders), each leaf with one file of 1 to
// 64 KiB (sparse); it is made once and kept when BASE_DIR is given. RUNS
// (default 7) is the number of measured selections of each kind.
//
// Then the treemap of files: "files100k", one folder of 100,000 files of
// several kinds (sparse, 1 to 512 KiB) beside a sub-folder of 20,000 more,
// drawn as files: selection to picture, the longest GUI-thread block, and
// the parts alone (the bounded listing, the layout, the drawing). Each
// selection is followed in the same run by two peers: `ls -f DIR | wc -l`
// (the names alone) and a plain readdir and fstatat of every entry of the
// folder and of its sub-folder (one thread), the least a picture of every
// file's size has to ask the system. --files-only skips the tree of folders.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/app.h"
#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "filedb/folderindex.h"
#include "filedb/treemapcontent.h"
#include "latencyprobe.h"
#include "support/treemaplayout.h"
#include "views/treemappainter.h"
#include "views/uitreemap.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int makeTree(const QString& root)
{
    int folders = 0;
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 100; ++c) {
                const QString leaf
                    = QStringLiteral("%1/a%2/b%3/c%4").arg(root).arg(a).arg(b).arg(c, 3, 10, QLatin1Char('0'));
                if (!QDir(leaf).exists())
                    QDir().mkpath(leaf);
                QFile f(leaf + QStringLiteral("/data.bin"));
                if (!f.exists() && f.open(QIODevice::WriteOnly))
                    f.resize(1024 * (1 + (a * 7919 + b * 104729 + c * 13) % 64));
                ++folders;
            }
        }
    }
    return folders + 110;
}

double duMs(const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(
        QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("du -sb '%1' > /dev/null").arg(folder) });
    return clock.nsecsElapsed() / 1e6;
}

struct Drawn {
    double ms = 0; // the widget's own figure: request until the picture is handed to the screen
    double shownMs = 0; // from the selection until the widget has painted the new picture
    double blockMs = 0;
    double blockCpuMs = 0;
    int blocks = 0;
};

// Calls onPaint when a paint event reaches the watched widget (before it paints).
class PaintWatch final : public QObject {
public:
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && onPaint)
            onPaint();
        return false;
    }
};

// The least a picture of every file's size asks the system: every entry
// of each folder read and stat'ed, one thread.
double plainStatMs(const QStringList& folders, long* entries)
{
    QElapsedTimer clock;
    clock.start();
    *entries = 0;
    for (const QString& folder : folders) {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            continue;
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
                continue;
            struct stat st;
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                ++*entries;
        }
        ::closedir(dir);
    }
    return clock.nsecsElapsed() / 1e6;
}

double lsMs(const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(
        QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("ls -f '%1' | wc -l > /dev/null").arg(folder) });
    return clock.nsecsElapsed() / 1e6;
}

Drawn select(UIMainWindow* window, UITreemap* treemap, const QString& path)
{
    QEventLoop loop;
    LatencyProbe probe;
    Drawn result;
    double doneAt = -1;
    const QMetaObject::Connection c
        = QObject::connect(treemap, &UITreemap::signal_drawn, treemap, [&](int blocks, double ms) {
              if (treemap->currentPath() != path)
                  return;
              result.blocks = blocks;
              result.ms = ms;
              doneAt = probe.elapsedMs();
          });
    // The picture is on screen once the widget has painted after it came.
    PaintWatch paints;
    bool painting = false;
    paints.onPaint = [&] {
        if (doneAt < 0 || painting)
            return;
        // Timed when the event loop runs again, the painting done.
        painting = true;
        QTimer::singleShot(0, &loop, [&] { result.shownMs = probe.elapsedMs(); });
    };
    treemap->installEventFilter(&paints);
    probe.onTick = [&] {
        // 200 ms more, so the painting after the picture is probed too.
        if (doneAt >= 0 && probe.elapsedMs() > doneAt + 200)
            loop.quit();
    };
    probe.start();
    emit window->signal_selectPath(path);
    loop.exec();
    treemap->removeEventFilter(&paints);
    QObject::disconnect(c);
    if (result.shownMs == 0)
        result.shownMs = doneAt;
    result.blockMs = probe.stopMs();
    result.blockCpuMs = probe.longestCpuMs();
    return result;
}

// A record table like an analysed drive: `fanout` folders per level.
DriveCache syntheticCache(int levels, int fanout)
{
    DriveCache cache;
    QStringList level { QStringLiteral("/s") };
    cache.setSize(QStringLiteral("/s"), 0, 0);
    for (int l = 0; l < levels; ++l) {
        QStringList next;
        for (const QString& parent : qAsConst(level))
            for (int i = 0; i < fanout; ++i)
                next << parent + QStringLiteral("/d%1").arg(i);
        level = next;
    }
    // Leaves carry bytes; the totals above are their sums.
    qint64 seed = 1;
    for (const QString& leaf : qAsConst(level)) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const qint64 bytes = 1000 + seed % 1000000;
        for (QString p = leaf; !p.isEmpty();
             p = FolderIndex::parentOf(p) == QLatin1String("/") ? QString() : FolderIndex::parentOf(p)) {
            const FolderSize old = cache.sizeOf(p);
            cache.setSize(p, old.total + bytes, p == leaf ? bytes : old.files);
        }
    }
    return cache;
}

// 100,000 files of several kinds directly in `folder`, and 20,000 more in
// its sub-folder "sub" (so files below the shown folder are listed too).
void makeFiles(const QString& folder)
{
    static const char* const kinds[] = { "png", "jpg", "mp3", "txt", "cpp", "pdf", "mkv", "ttf", "" };
    const auto fill = [](const QString& dir, int count) {
        QDir().mkpath(dir);
        if (QDir(dir).entryList(QDir::Files).size() >= count)
            return;
        for (int i = 0; i < count; ++i) {
            const char* kind = kinds[i % 9];
            const QString name = *kind
                ? QStringLiteral("f%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(QLatin1String(kind))
                : QStringLiteral("f%1").arg(i, 6, 10, QLatin1Char('0'));
            QFile f(dir + QLatin1Char('/') + name);
            if (!f.exists() && f.open(QIODevice::WriteOnly))
                f.resize(1024 * (1 + (i * 7919) % 512));
        }
    };
    fill(folder, 100000);
    fill(folder + QStringLiteral("/sub"), 20000);
}

template <typename F> double timeMs(F&& f)
{
    QElapsedTimer clock;
    clock.start();
    f();
    return clock.nsecsElapsed() / 1e6;
}

void measureFolders(
    UIMainWindow* window, UITreemap* treemap, const QString& root, const QString& other, int folders, int runs)
{
    duMs(root);
    std::vector<double> du;
    for (int i = 0; i < runs; ++i)
        du.push_back(duMs(root));

    std::vector<double> shown, block, cpu, blocks;
    for (int i = 0; i < runs; ++i) {
        const Drawn d = select(window, treemap, root);
        shown.push_back(d.ms);
        block.push_back(d.blockMs);
        cpu.push_back(d.blockCpuMs);
        blocks.push_back(d.blocks);
        select(window, treemap, other);
    }
    std::printf("treemap of %d folders in %dx%d px: %.0f rectangles\n", folders, treemap->width(), treemap->height(),
        median(blocks));
    std::printf("%-28s %9s %9s %9s\n", "", "median ms", "max ms", "ratio");
    std::printf("%-28s %9.1f %9.1f %9.3f\n", "selection to picture", median(shown),
        *std::max_element(shown.begin(), shown.end()), median(shown) / median(du));
    std::printf("%-28s %9.1f %9.1f\n", "GUI thread longest block", median(block),
        *std::max_element(block.begin(), block.end()));
    std::printf("%-28s %9.1f %9.1f\n", "GUI thread CPU in it", median(cpu), *std::max_element(cpu.begin(), cpu.end()));
    std::printf("%-28s %9.1f\n", "du -sb (peer)", median(du));

    // The parts alone, on this thread.
    const FolderIndex index(FileDB::driveCache(QLatin1Char('/')));
    std::vector<double> listMs, layoutMs, drawMs;
    int rects = 0;
    for (int i = 0; i < runs; ++i) {
        TreemapContent::Top top;
        listMs.push_back(timeMs([&] { top = TreemapContent::top(root, index); }));
        TreemapLayout layout;
        layoutMs.push_back(timeMs([&] {
            layout.build(top.entries, QRect(0, 0, treemap->width(), treemap->height()),
                [&index](const TreemapLayout::Entry& f) { return TreemapContent::inside(index, f); });
        }));
        rects = layout.blocks().size();
        QImage image(treemap->size(), QImage::Format_ARGB32_Premultiplied);
        drawMs.push_back(
            timeMs([&] { TreemapPainter::paint(image, layout, TreemapLayout::Options(), treemap->font()); }));
    }
    std::printf("%-28s %9.1f   (%d entries)\n", "listing of the folder", median(listMs),
        TreemapContent::top(root, index).entries.size());
    std::printf("%-28s %9.1f   (%d rectangles)\n", "layout from the index", median(layoutMs), rects);
    std::printf("%-28s %9.1f\n", "drawing", median(drawMs));
    const DriveCache ownCache = FileDB::driveCache(QLatin1Char('/'));
    std::printf("%-28s %9.1f   (%d records)\n", "index build", timeMs([&] { FolderIndex again(ownCache); }),
        ownCache.sizes.size());

    // Scaling: 111,111 synthetic records (10 per level, 5 levels).
    const DriveCache big = syntheticCache(5, 10);
    FolderIndex bigIndex;
    const double bigBuild = timeMs([&] { bigIndex = FolderIndex(big); });
    std::vector<double> bigLayout;
    int bigRects = 0;
    for (int i = 0; i < runs; ++i) {
        TreemapLayout layout;
        const TreemapLayout::Entry top { QStringLiteral("/s"), big.sizeOf(QStringLiteral("/s")).total,
            TreemapLayout::Kind::Folder, 0 };
        bigLayout.push_back(timeMs([&] {
            layout.build(TreemapContent::inside(bigIndex, top), QRect(0, 0, 1280, 800),
                [&bigIndex](const TreemapLayout::Entry& f) { return TreemapContent::inside(bigIndex, f); });
        }));
        bigRects = layout.blocks().size();
    }
    std::printf("%-28s %9.1f   (%d records)\n", "index build, synthetic", bigBuild, big.sizes.size());
    std::printf("%-28s %9.1f   (%d rectangles)\n", "layout, synthetic", median(bigLayout), bigRects);
    std::printf("(medians of %d runs; ratio: selection to picture / du -sb)\n", runs);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    App::setupEnvironment();

    QStringList args = app.arguments();
    const bool filesOnly = args.removeAll(QStringLiteral("--files-only")) > 0;
    QTemporaryDir tmp;
    const QString base = args.size() > 1 ? args.at(1) : tmp.path();
    const int runs = args.size() > 2 ? args.at(2).toInt() : 7;
    const QString root = base + QStringLiteral("/tree");
    const QString other = root + QStringLiteral("/a0/b0");
    std::printf("making %s ...\n", qPrintable(root));
    std::fflush(stdout);
    const int folders = makeTree(root);

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Config::instance().reset();

    UIMainWindow window;
    window.start();
    // The generated files are sparse: they take no space on the disk, and a
    // picture by that measure would hold nothing. Drawn by their length.
    window.setSizeBasis(SizeBasis::Length);
    window.resize(1280, 800);
    window.show();
    UITreemap* treemap = window.uiViewR()->treemap();
    {
        QEventLoop wait;
        QObject::connect(FileDB::instance(), &FileDB::signal_completeFileLoad, &wait, &QEventLoop::quit);
        QTimer::singleShot(3000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    {
        QEventLoop wait;
        QObject::connect(FileDB::instance(), &FileDB::signal_completeAnalize, &wait, &QEventLoop::quit);
        FileDB::analize(root);
        wait.exec();
    }
    window.actionByName(QStringLiteral("action_treemap"))->trigger();
    select(&window, treemap, other); // the index of the new records, and a first picture
    if (!filesOnly)
        measureFolders(&window, treemap, root, other, folders, runs);

    // The treemap of files: a folder of 100,000 files drawn file by file.
    const QString files = base + QStringLiteral("/files100k");
    std::printf("\nmaking %s ...\n", qPrintable(files));
    std::fflush(stdout);
    makeFiles(files);
    {
        QEventLoop wait;
        QObject::connect(FileDB::instance(), &FileDB::signal_completeAnalize, &wait, &QEventLoop::quit);
        FileDB::analize(files);
        wait.exec();
    }
    select(&window, treemap, other);
    const QStringList listed { files, files + QStringLiteral("/sub") };
    long statEntries = 0;
    lsMs(files);
    plainStatMs(listed, &statEntries);
    std::vector<double> fShown, fOnScreen, fBlock, fCpu, fBlocks, fLs, fStat;
    for (int i = 0; i < runs; ++i) {
        const Drawn d = select(&window, treemap, files);
        fShown.push_back(d.ms);
        fOnScreen.push_back(d.shownMs);
        fBlock.push_back(d.blockMs);
        fCpu.push_back(d.blockCpuMs);
        fBlocks.push_back(d.blocks);
        select(&window, treemap, other);
        // The peers in turn with the picture, so each meets the same load.
        fLs.push_back(lsMs(files));
        fStat.push_back(plainStatMs(listed, &statEntries));
    }
    const auto longest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("file treemap of 120,000 files in %dx%d px: %.0f rectangles\n", treemap->pictureSize().width(),
        treemap->pictureSize().height(), median(fBlocks));
    std::printf("%-28s %9s %9s\n", "", "median ms", "max ms");
    std::printf("%-28s %9.1f %9.1f   (target < 200; ratio to the plain stat %.2f)\n", "selection to picture shown",
        median(fOnScreen), longest(fOnScreen), median(fOnScreen) / median(fStat));
    std::printf(
        "%-28s %9.1f %9.1f   (the widget's own figure)\n", "selection to picture", median(fShown), longest(fShown));
    std::printf("%-28s %9.1f %9.1f   (target < 50)\n", "GUI thread longest block", median(fBlock), longest(fBlock));
    std::printf("%-28s %9.1f %9.1f\n", "GUI thread CPU in it", median(fCpu), longest(fCpu));
    std::printf("%-28s %9.1f %9.1f   (peer: the names alone)\n", "ls -f | wc -l", median(fLs), longest(fLs));
    std::printf("%-28s %9.1f %9.1f   (peer: %ld entries, one thread)\n", "readdir + fstatat", median(fStat),
        longest(fStat), statEntries);
    std::fflush(stdout);

    const FolderIndex filesIndex(FileDB::driveCache(QLatin1Char('/')));
    const QRect area(QPoint(0, 0), treemap->pictureSize());
    const TreemapLayout::Options options;
    const int room = TreemapContent::fileSlots(area, 1, 1, options.minSide);
    std::vector<double> fList, fLayout, fDraw;
    int fRects = 0;
    for (int i = 0; i < runs; ++i) {
        TreemapContent::Top top;
        fList.push_back(timeMs([&] { top = TreemapContent::top(files, filesIndex, SizeBasis::Length, room); }));
        TreemapLayout layout;
        fLayout.push_back(timeMs([&] {
            layout.build(top.entries, area,
                TreemapLayout::AreaChildSource([&](const TreemapLayout::Entry& f, const QRect& inner) {
                    return TreemapContent::inside(filesIndex, f, SizeBasis::Length,
                        TreemapContent::fileSlots(inner, f.size, f.files, options.minSide));
                }),
                options);
        }));
        fRects = layout.blocks().size();
        QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
        fDraw.push_back(timeMs([&] { TreemapPainter::paint(image, layout, options, treemap->font()); }));
    }
    std::printf("%-28s %9.1f   (at most %d files kept)\n", "listing, bounded", median(fList), room);
    std::printf("%-28s %9.1f   (%d rectangles, sub-folder listed)\n", "layout of the files", median(fLayout), fRects);
    std::printf("%-28s %9.1f\n", "drawing", median(fDraw));
    return 0;
}
