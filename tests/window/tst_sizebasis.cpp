/*
 * Runs one window over one small tree and checks that sizes, order, shares, treemap and saved
 * settings agree with the chosen measure, either length or space on disk. The expected disk
 * figures come from lstat, independently of the program's own records. The test functions share
 * the window, the tree and the working folder and depend on their order: each expects the root to
 * be listed and space on disk to be chosen, and leaves both that way. choose() waits for a treemap
 * drawing, so it is used while the treemap is on show; elsewhere the box is set directly.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "items/itemr.h"
#include "support/fileutil.h"
#include "support/shell.h"
#include "support/treemaplayout.h"
#include "views/sharebardelegate.h"
#include "views/treeviewfilebrowse.h"
#include "views/uitreemap.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "windowfixture.h"
#include "testutil.h"

namespace {
// The space a file takes on the disk, as the system tells it.
qint64 blocksOf(const QString& path)
{
    // lstat measures a symbolic link itself instead of its target. A failure gives -1, which no
    // real file can have.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_blocks counts units of 512 bytes whatever the file system's own block size: 16 blocks are
    // 8192 bytes.
    return qint64(st.st_blocks) * 512;
}
} // namespace

// "サイズの基準" in the running window: a tree of written files and a sparse
// one analysed, the basis switched both ways; the list's sizes, its order,
// its shares and the treemap follow, and the choice is kept in the settings.
class TestSizeBasis : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    // Declared after the working folder, so the window is also destroyed before it if
    // cleanupTestCase() does not run.
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;

    TreeViewFileBrowse* list() const { return window->uiViewR()->fileList(); }
    UITreemap* treemap() const { return window->uiViewR()->treemap(); }
    QComboBox* basisBox() const { return window->findChild<QComboBox*>(QStringLiteral("sizeBasisBox")); }

    // Looks the row up by its full path on each call. The result is null while the list has no
    // such row, which the wait in initTestCase() relies on.
    ItemR* row(const QString& name) const { return list()->folderItem(root + QLatin1Char('/') + name); }

    // Finds the size the treemap gives to a path, passing over blocks of the kind Files. -1 means
    // that no block was found, which is a valid result for a folder without any size.
    qint64 treemapBlock(const QString& path) const
    {
        const QVector<TreemapLayout::Block>& blocks = treemap()->layout().blocks();
        for (const TreemapLayout::Block& block : blocks) {
            if (block.path == path && block.kind != TreemapLayout::Kind::Files)
                return block.size;
        }
        return -1;
    }

    // Switches with the toolbar's box and waits for the treemap's new picture.
    bool choose(SizeBasis basis)
    {
        // The spy has to exist before the switch, or a quick drawing would be missed. isBusy()
        // alone is not enough, as it can still be false before the new drawing starts. Choosing
        // the index already set emits no change, so callers always ask for the other basis.
        QSignalSpy drawn(treemap(), &UITreemap::signal_drawn);
        basisBox()->setCurrentIndex(basis == SizeBasis::Length ? 1 : 0);
        return QTest::qWaitFor([&] { return drawn.count() > 0 && !treemap()->isBusy(); }, 20000);
    }

    QString savedBasis() const
    {
        // Reads the settings file instead of Config, so the choice is proved to be on disk. A file
        // that is absent or unreadable as JSON gives an empty string, which matches neither basis.
        return QJsonDocument::fromJson(readAllBytes(Config::filePath())).object().value("sizeBasis").toString();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        // The working folder comes before the window because the size records are kept there;
        // unknownSpaceOnDiskMarked() later removes one of them.
        work = std::make_unique<testutil::WorkDir>();
        window = windowtest::startedWindow(1000, 700);
        QVERIFY(window);

        root = testutil::mkdirs(tmp.path(), QStringLiteral("tree"));
        // The sizes are chosen so that the two measures give opposite orders: "dense" has 400 KiB
        // of written data, while "sparse" has 64 MiB of length and hardly any blocks.
        testutil::mkfilled(root, QStringLiteral("dense/data.bin"), 300 * 1024);
        testutil::mkfilled(root, QStringLiteral("dense/more.bin"), 100 * 1024);
        testutil::mkfile(root, QStringLiteral("sparse/hole.img"), qint64(64) * 1024 * 1024);
        testutil::mkfilled(root, QStringLiteral("small.txt"), 100);
        // Without sparse files both measures would put "sparse" first. A skip here skips all the
        // test functions.
        if (blocksOf(root + QStringLiteral("/sparse/hole.img")) >= 64 * 1024 * 1024)
            QSKIP("the file system here keeps no sparse files");
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        emit window->signal_selectPath(root);
        // The path can change before the rows are in, so the wait also asks for the end of the
        // listing and for a known row.
        QTRY_VERIFY(list()->currentPath() == root && !list()->isReceivingRows() && row("small.txt"));
    }

    void basisFollowedByListSharesAndTreemap()
    {
        const qint64 denseLength = 400 * 1024;
        const qint64 sparseLength = qint64(64) * 1024 * 1024;
        // The space on disk depends on the file system's block size, so it is read from the files
        // and not calculated.
        const qint64 denseAllocated
            = blocksOf(root + QStringLiteral("/dense/data.bin")) + blocksOf(root + QStringLiteral("/dense/more.bin"));
        const qint64 sparseAllocated = blocksOf(root + QStringLiteral("/sparse/hole.img"));
        const qint64 smallAllocated = blocksOf(root + QStringLiteral("/small.txt"));
        // These two conditions carry the order check below: on disk "dense" must be the larger
        // one.
        QVERIFY(denseAllocated >= denseLength);
        QVERIFY(sparseAllocated < denseAllocated);

        QVERIFY(basisBox());
        QCOMPARE(basisBox()->currentText(), QStringLiteral("ディスク上のサイズ"));
        QCOMPARE(Config::instance().sizeBasis.load(), SizeBasis::Allocated);
        window->actionByName(QStringLiteral("action_treemap"))->trigger();
        // The first picture must be finished, or choose() could take its drawing for the one after
        // the switch.
        QTRY_VERIFY(
            treemap()->currentPath() == root && !treemap()->isBusy() && !treemap()->layout().blocks().isEmpty());

        // The window starts with space on disk, so beginning with length makes every step a real
        // change. Ending with length does the same for the switch after the loop.
        for (const SizeBasis basis : { SizeBasis::Length, SizeBasis::Allocated, SizeBasis::Length }) {
            QVERIFY(choose(basis));
            const bool onDisk = basis == SizeBasis::Allocated;
            const qint64 dense = onDisk ? denseAllocated : denseLength;
            const qint64 sparse = onDisk ? sparseAllocated : sparseLength;
            const qint64 small = onDisk ? smallAllocated : 100;
            // In length this is 409,600 + 67,108,864 + 100 = 67,518,564 bytes.
            const qint64 total = dense + sparse + small;
            QCOMPARE(Config::instance().sizeBasis.load(), basis);
            QCOMPARE(savedBasis(), onDisk ? QStringLiteral("allocated") : QStringLiteral("length"));
            // The list: texts, sort keys, and the biggest first.
            QCOMPARE(row("dense")->text(ItemR::SizeColumn), sizeText(dense));
            QCOMPARE(row("sparse")->text(ItemR::SizeColumn), sizeText(sparse));
            QCOMPARE(row("small.txt")->text(ItemR::SizeColumn), sizeText(small));
            // The sort key is in bytes and changes with the basis; if only the text changed, the
            // order would be stale.
            QCOMPARE(row("dense")->size, dense);
            QCOMPARE(
                list()->rowAt(0)->text(ItemR::NameColumn), onDisk ? QStringLiteral("dense") : QStringLiteral("sparse"));
            // Every size cell names both measures.
            QVERIFY2(row("sparse")
                         ->toolTip(ItemR::SizeColumn)
                         .contains(QStringLiteral("ファイルサイズ: %1 バイト / ディスク上: %2 バイト")
                                       .arg(QLocale(QLocale::English).toString(sparseLength),
                                           QLocale(QLocale::English).toString(sparseAllocated))),
                qPrintable(row("sparse")->toolTip(ItemR::SizeColumn)));
            // The shares.
            QCOMPARE(list()->shownTotal(), total);
            // The cell supplies bytes and the delegate divides them by the list's total: in length
            // 67,108,864 / 67,518,564, about 0.994.
            const QVariant sparseBytes = row("sparse")->data(ItemR::ShareColumn, ItemR::SizeRole);
            QCOMPARE(ShareBarDelegate::share(sparseBytes.toLongLong(), list()->shownTotal()),
                double(sparse) / double(total));
            // The treemap.
            QCOMPARE(treemap()->shownTotal(), total);
            // A folder that takes no space has no area (and no block).
            QCOMPARE(treemapBlock(root + QStringLiteral("/sparse")), sparse > 0 ? sparse : -1);
            QCOMPARE(treemapBlock(root + QStringLiteral("/dense")), dense);
        }
        // Later test functions start from space on disk.
        QVERIFY(choose(SizeBasis::Allocated));
        QCOMPARE(savedBasis(), QStringLiteral("allocated"));
    }

    // The size column widens to its widest text as rows with longer values
    // come in; the share column gives up the room.
    void sizeColumnFitsWidestValue()
    {
        // The treemap is still on show from the test before, so this switch can be waited for;
        // only then is the file list brought up.
        QVERIFY(choose(SizeBasis::Length));
        window->actionByName(QStringLiteral("action_fileView"))->trigger();
        QHeaderView* header = list()->header();
        // Room moves between these two columns, so their sum should stay the same.
        const int before = header->sectionSize(ItemR::SizeColumn) + header->sectionSize(ItemR::ShareColumn);
        // A sparse file of 1 TiB gives a long text without filling the disk. It appears through
        // the refresh, with no new analysis.
        const QString huge = testutil::mkfile(root, QStringLiteral("huge.img"), qint64(1) << 40);
        list()->refresh();
        QTRY_VERIFY(list()->folderItem(huge) && !list()->isReceivingRows());
        const QString text = list()->folderItem(huge)->text(ItemR::SizeColumn);
        QCOMPARE(text, sizeText(qint64(1) << 40));
        // Qt's item views keep the focus frame margin plus one pixel free on both sides of a text;
        // a column as wide as the bare text would still cut it short.
        const int margin = 2 * (list()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list()) + 1);
        QTRY_VERIFY2(
            header->sectionSize(ItemR::SizeColumn) >= QFontMetrics(list()->font()).horizontalAdvance(text) + margin,
            qPrintable(QStringLiteral("%1 px for %2").arg(header->sectionSize(ItemR::SizeColumn)).arg(text)));
        // The room came from the share column while it had some to spare.
        if (header->sectionSize(ItemR::ShareColumn) > header->minimumSectionSize())
            QCOMPARE(header->sectionSize(ItemR::SizeColumn) + header->sectionSize(ItemR::ShareColumn), before);
        // Left in place, this file would add 1 TiB to the root when it is analysed again.
        QVERIFY(QFile::remove(huge));
        basisBox()->setCurrentIndex(0);
        QCOMPARE(Config::instance().sizeBasis.load(), SizeBasis::Allocated);
    }

    // A record kept by an older version (no second file) shows its length,
    // marked, with a tooltip saying why, until it is analysed again.
    void unknownSpaceOnDiskMarked()
    {
        QCOMPARE(Config::instance().sizeBasis.load(), SizeBasis::Allocated);
        // Space on disk is kept in a file of its own for each drive, beside the lengths. Removing
        // only that file leaves records that know a length and nothing more.
        const QString allocPath = work->path() + QLatin1Char('/') + allocFileName(driveOf(root));
        QVERIFY2(QFile::remove(allocPath), qPrintable(allocPath));
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        // The records are read again under the running window, whose rows then have to follow.
        FileDB::init();
        QVERIFY(loaded.wait(20000));
        QVERIFY(!FileDB::sizeInfo(root + QStringLiteral("/sparse")).allocatedKnown);
        const qint64 length = qint64(64) * 1024 * 1024;
        QTRY_COMPARE(row("sparse")->text(ItemR::SizeColumn), sizeText(length) + ItemR::unknownAllocatedMark());
        // The sort key falls back to the length too, so the row is ordered by the value it shows.
        QCOMPARE(row("sparse")->size, length);
        QVERIFY(row("sparse")->toolTip(ItemR::SizeColumn).contains(QStringLiteral("もう一度計算するまで分かりません")));
        // The file rows know both measures from the file system itself.
        QVERIFY(!row("small.txt")->text(ItemR::SizeColumn).endsWith(ItemR::unknownAllocatedMark()));
        // In length there is nothing to mark.
        basisBox()->setCurrentIndex(1);
        // Read without waiting: the texts must have changed by the time setCurrentIndex() returns.
        QCOMPARE(row("sparse")->text(ItemR::SizeColumn), sizeText(length));
        basisBox()->setCurrentIndex(0);
        QCOMPARE(row("sparse")->text(ItemR::SizeColumn), sizeText(length) + ItemR::unknownAllocatedMark());
        // Analysed again: the space on the disk, unmarked.
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        // "sparse" holds a single file, so the folder's figure is that file's blocks.
        QTRY_COMPARE(
            row("sparse")->text(ItemR::SizeColumn), sizeText(blocksOf(root + QStringLiteral("/sparse/hole.img"))));
    }

    // A file with two names is marked in both rows, and its tip counts them.
    void hardLinksMarked()
    {
        const QString first = testutil::mkfilled(root, QStringLiteral("dense/linked.bin"), 8192);
        const QString second = root + QStringLiteral("/dense/linked-too.bin");
        // link() returns 0 on success. Both names now lead to one inode with a link count of 2.
        QCOMPARE(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
        // The folder is opened only after the link exists, so both rows are listed with the final
        // count.
        emit window->signal_selectPath(root + QStringLiteral("/dense"));
        QTRY_VERIFY(list()->currentPath() == root + QStringLiteral("/dense") && !list()->isReceivingRows()
            && list()->folderItem(second));
        for (const QString& path : { first, second }) {
            ItemR* item = list()->folderItem(path);
            QVERIFY(item);
            // The link mark stands before the size, while the mark for unknown space follows it.
            // Both names show the full blocks, as they share the same data.
            QCOMPARE(item->text(ItemR::SizeColumn), ItemR::hardLinkMark() + sizeText(blocksOf(path)));
            QVERIFY2(item->toolTip(ItemR::SizeColumn).contains(QStringLiteral("ハードリンク: 2 個")),
                qPrintable(item->toolTip(ItemR::SizeColumn)));
        }
        // A file with one name has no mark.
        ItemR* single = list()->folderItem(root + QStringLiteral("/dense/data.bin"));
        QVERIFY(single);
        QCOMPARE(single->text(ItemR::SizeColumn), sizeText(blocksOf(root + QStringLiteral("/dense/data.bin"))));
        QVERIFY(!single->toolTip(ItemR::SizeColumn).contains(QStringLiteral("ハードリンク")));
        // Both names go, and the root is listed again, so the tree and the window are left as they
        // were found.
        QVERIFY(QFile::remove(second));
        QVERIFY(QFile::remove(first));
        emit window->signal_selectPath(root);
        QTRY_VERIFY(list()->currentPath() == root && !list()->isReceivingRows());
    }

    void cleanupTestCase()
    {
        // The window goes first, while the working folder it uses still exists.
        window.reset();
        work.reset();
    }
};

QTEST_MAIN(TestSizeBasis)
#include "tst_sizebasis.moc"
