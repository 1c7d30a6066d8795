// "増減" in the running window: a tree analysed twice with folders grown,
// shrunk, added and removed between; the file list's column shows each
// folder's change against the walk's figures, coloured, with the time and
// the size then in its tooltip, sorts by signed bytes, follows the "比較:"
// choice; the folders that went are listed with their last size; the
// treemap by growth paints each folder in the colour of its change.

#include <sys/stat.h>

#include <memory>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QPointer>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "filedb/historybaseline.h"
#include "items/changecolumn.h"
#include "items/itemr.h"
#include "support/sizeformat.h"
#include "support/treemaplayout.h"
#include "views/comparisonbox.h"
#include "views/growthpainter.h"
#include "views/treeviewfilebrowse.h"
#include "views/uitreemap.h"
#include "views/uiviewr.h"
#include "views/vanishedfoldersdialog.h"
#include "window/uimainwindow.h"
#include "windowfixture.h"
#include "testutil.h"

namespace {
// The space the files below path take on the disk, summed here.
qint64 blocksBelow(const QString& path)
{
    qint64 sum = 0;
    // Hidden keeps dot files in the sum, and NoDotAndDotDot stops the recursion from re-entering
    // the folder itself or climbing to its parent.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        // lstat looks at a link itself, so a link to a folder counts by its own blocks and is not
        // descended into, which also rules out endless loops. An entry that cannot be read adds
        // nothing.
        struct stat st;
        if (::lstat(QFile::encodeName(e.filePath()).constData(), &st) != 0)
            continue;
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks give
        // 4096 bytes. A folder adds what lies below it but not the blocks of its own entry, so an
        // empty folder sums to 0.
        sum += S_ISDIR(st.st_mode) ? blocksBelow(e.filePath()) : qint64(st.st_blocks) * 512;
    }
    return sum;
}

// Builds the text the column is expected to show: the size is formatted without its sign, then a
// plus or the minus sign U+2212 goes in front.
QString signedText(qint64 bytes)
{
    // Zero carries no sign; without this case it would fall into the minus branch below.
    if (bytes == 0)
        return decimalSizeText(0);
    return (bytes > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + decimalSizeText(qAbs(bytes));
}
} // namespace

// The test functions run in the order they are declared and share one window, one tree and the two
// analyses made in initTestCase. A function that changes the size basis, the sort column, the
// baseline choice or the view therefore sets it back before it ends, because the next one starts
// from there.
class TestChangeColumn : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    // Declared after work, so it is destroyed first and the working folder still exists while the
    // window goes down.
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;
    // Allocated bytes by folder name, not by path. gone is entered only here and new only in
    // after; value() on a missing name would give 0 rather than fail.
    QHash<QString, qint64> before;
    QHash<QString, qint64> after;
    // Clock reading taken between the two analyses, so a baseline time at or below it belongs to
    // the first.
    qint64 firstMs = 0;

    TreeViewFileBrowse* list() const { return window->uiViewR()->fileList(); }
    UITreemap* treemap() const { return window->uiViewR()->treemap(); }
    ComparisonBox* box() const { return window->findChild<ComparisonBox*>(QStringLiteral("comparisonBox")); }
    // Looks the row up by full path. The wait in initTestCase relies on a null result as long as
    // the row is not there.
    ItemR* row(const QString& name) const { return list()->folderItem(root + QLatin1Char('/') + name); }

    // Runs one analysis of root to its end. The spy is connected before the start; a run longer
    // than 30 seconds returns false.
    bool analyse()
    {
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        return done.wait(30000);
    }

    // Waits for the baseline the box reads after a change.
    bool baselineRead(const std::function<void()>& change)
    {
        // The spy must exist before the change runs, or a quick read could end unseen. A signal
        // that arrives while another read is still going does not end the wait, because isLoading
        // is checked too.
        QSignalSpy loaded(box(), &ComparisonBox::signal_loaded);
        change();
        return QTest::qWaitFor([&] { return loaded.count() > 0 && !box()->isLoading(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        window = windowtest::startedWindow(1200, 700);
        QVERIFY(window);
        QVERIFY(box());

        // The path is compared as text with the list's current path and the vanished folder's
        // name, so links in the temporary path are resolved first.
        root = QFileInfo(testutil::mkdirs(tmp.path(), QStringLiteral("tree"))).canonicalFilePath();
        testutil::mkfilled(root, QStringLiteral("grow/a.bin"), 100 * 1000);
        testutil::mkfilled(root, QStringLiteral("shrink/b.bin"), 3 * 1000 * 1000);
        testutil::mkfilled(root, QStringLiteral("same/c.bin"), 20 * 1000);
        testutil::mkfilled(root, QStringLiteral("gone/d.bin"), 50 * 1000);
        testutil::mkfilled(root, QStringLiteral("small.txt"), 100);
        // Summed before the changes below: gone is deleted later and could not be measured any
        // more.
        for (const QString& name : QStringList { "grow", "shrink", "same", "gone" })
            before.insert(name, blocksBelow(root + QLatin1Char('/') + name));
        QVERIFY(analyse());
        firstMs = QDateTime::currentMSecsSinceEpoch();

        // The changes are far larger than a disk block: grow gains 2 MB and shrink drops from 3 MB
        // to 1000 bytes, so the sign of the allocated change does not depend on the file system's
        // rounding.
        testutil::mkfilled(root, QStringLiteral("grow/a2.bin"), 2 * 1000 * 1000);
        QVERIFY(QFile::resize(root + QStringLiteral("/shrink/b.bin"), 1000));
        QVERIFY(QDir(root + QStringLiteral("/gone")).removeRecursively());
        testutil::mkfilled(root, QStringLiteral("new/e.bin"), 40 * 1000);
        for (const QString& name : QStringList { "grow", "shrink", "same", "new" })
            after.insert(name, blocksBelow(root + QLatin1Char('/') + name));
        QVERIFY(analyse());

        // Selecting the folder makes the box read its baseline, so the signal is emitted inside
        // the helper, once the spy is in place.
        QVERIFY(baselineRead([&] { emit window->signal_selectPath(root); }));
        // The rows arrive apart from the baseline, so the list is waited for as well: right path,
        // listing ended, a known row present.
        QTRY_VERIFY(list()->currentPath() == root && !list()->isReceivingRows() && row("small.txt"));
    }

    void columnShowsTheChange()
    {
        QCOMPARE(list()->model()->headerData(ItemR::ChangeColumn, Qt::Horizontal).toString(), QStringLiteral("増減"));
        QCOMPARE(box()->currentText(), QStringLiteral("前回"));
        // The expected figures are summed from the disk, not taken from the database, so an error
        // in the walk cannot appear on both sides of the comparison.
        const qint64 grown = after.value("grow") - before.value("grow");
        const qint64 shrunk = after.value("shrink") - before.value("shrink");
        // Makes sure the tree really moved both ways; the sign and colour checks below would mean
        // nothing otherwise.
        QVERIFY(grown > 0 && shrunk < 0);
        QCOMPARE(row("grow")->text(ItemR::ChangeColumn), signedText(grown));
        QCOMPARE(row("shrink")->text(ItemR::ChangeColumn), signedText(shrunk));
        QVERIFY(row("shrink")->text(ItemR::ChangeColumn).startsWith(QChar(0x2212)));
        QCOMPARE(row("same")->text(ItemR::ChangeColumn), decimalSizeText(0));
        QCOMPARE(row("new")->text(ItemR::ChangeColumn), QStringLiteral("新規"));
        // Files have no history.
        QCOMPARE(row("small.txt")->text(ItemR::ChangeColumn), QString());
        QCOMPARE(row("grow")->change().bytes, grown);
        QCOMPARE(row("shrink")->change().bytes, shrunk);
        // One colour up, another down.
        const QColor up = row("grow")->foreground(ItemR::ChangeColumn).color();
        const QColor down = row("shrink")->foreground(ItemR::ChangeColumn).color();
        QCOMPARE(up, ChangeColumn::growthColour());
        QCOMPARE(down, ChangeColumn::shrinkColour());
        // Guards against both constants being the same colour, which the two comparisons above
        // would accept.
        QVERIFY(up != down);
        // The time and the size then.
        const HistoryBaseline* baseline = ChangeColumn::baseline().get();
        QVERIFY(baseline->isValid());
        const QString when
            = QDateTime::fromMSecsSinceEpoch(baseline->timeMs()).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
        QCOMPARE(row("grow")->toolTip(ItemR::ChangeColumn),
            QStringLiteral("%1 からの増減 (当時 %2)").arg(when, decimalSizeText(before.value("grow"))));
        // Shows that 前回 means the first analysis here, not the one that produced the current
        // sizes.
        QVERIFY(baseline->timeMs() <= firstMs);
        // The length on the other basis.
        window->setSizeBasis(SizeBasis::Length);
        // Both figures are read before the basis is set back and compared after it: a failing
        // QCOMPARE returns at once and would leave the later tests on Length.
        const qint64 grownLength = row("grow")->change().bytes;
        const qint64 shrunkLength = row("shrink")->change().bytes;
        window->setSizeBasis(SizeBasis::Allocated);
        // Lengths are exact, unlike allocated blocks: a2.bin adds 2,000,000 bytes to grow, and
        // b.bin goes from 3,000,000 to 1000, a change of -2,999,000.
        QCOMPARE(grownLength, qint64(2 * 1000 * 1000));
        QCOMPARE(shrunkLength, qint64(1000 - 3 * 1000 * 1000));
    }

    void sortsBySignedBytes()
    {
        // Signed order puts a loss below no change: new is positive, same is 0, shrink is
        // negative. small.txt has no figure and ranks below even the loss.
        list()->sortByColumn(ItemR::ChangeColumn, Qt::DescendingOrder);
        QStringList order;
        for (int i = 0; i < list()->rowCount(); ++i)
            order << list()->rowAt(i)->text(ItemR::NameColumn);
        // New counts its size: 40 kB, below grow's 2 MB.
        QCOMPARE(order, (QStringList { "grow", "new", "same", "shrink", "small.txt" }));
        list()->sortByColumn(ItemR::ChangeColumn, Qt::AscendingOrder);
        QCOMPARE(list()->rowAt(0)->text(ItemR::NameColumn), QStringLiteral("small.txt"));
        QCOMPARE(list()->rowAt(1)->text(ItemR::NameColumn), QStringLiteral("shrink"));
        // Leaves the list sorted by size, so the order by change does not carry over to the next
        // tests.
        list()->sortByColumn(ItemR::SizeColumn, Qt::DescendingOrder);
    }

    void baselineChoice()
    {
        // 前回, 1 日前, 1 週間前, 1 か月前, a separator, the two analyses.
        QCOMPARE(box()->count(), 7);
        // Indexes used below: 0 to 3 are the relative choices, 4 is the separator, 5 the newer
        // analysis and 6 the older.
        QCOMPARE(box()->itemText(1), QStringLiteral("1 日前"));
        // No analysis is a day old: nothing to compare with.
        QVERIFY(baselineRead([&] { box()->setCurrentIndex(1); }));
        // With an invalid baseline the cell stays empty; a zero or 新規 would claim a comparison
        // that was not made.
        QVERIFY(!ChangeColumn::baseline()->isValid());
        QCOMPARE(row("grow")->text(ItemR::ChangeColumn), QString());
        // The older of the two analyses picked (the list is newest first).
        QVERIFY(baselineRead([&] { box()->setCurrentIndex(6); }));
        QCOMPARE(box()->choice().kind, BaselineChoice::Kind::At);
        // Sequence numbers start at 0, so this is the first analysis and the change equals the one
        // 前回 gives.
        QCOMPARE(ChangeColumn::baseline()->sequence(), 0);
        QCOMPARE(row("grow")->change().bytes, after.value("grow") - before.value("grow"));
        // The newest: every folder measured then is unchanged.
        QVERIFY(baselineRead([&] { box()->setCurrentIndex(5); }));
        QCOMPARE(row("grow")->text(ItemR::ChangeColumn), decimalSizeText(0));
        QCOMPARE(row("new")->text(ItemR::ChangeColumn), decimalSizeText(0));
        // Back to 前回, which the vanished folders and treemap tests start from.
        QVERIFY(baselineRead([&] { box()->setCurrentIndex(0); }));
        QCOMPARE(row("new")->text(ItemR::ChangeColumn), QStringLiteral("新規"));
    }

    void vanishedFoldersListed()
    {
        QAction* action = window->findChild<QAction*>(QStringLiteral("action_showVanished"));
        QVERIFY(action);
        // trigger returns with the dialog still open, so the loading state can be checked before
        // the list arrives.
        action->trigger();
        auto* dialog = window->findChild<VanishedFoldersDialog*>(QStringLiteral("vanishedFoldersDialog"));
        QVERIFY(dialog);
        // The history is read on a worker: the dialog is there at once and
        // says so until the list arrives.
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isLoading());
        QCOMPARE(dialog->labelText(), QStringLiteral("読み込み中…"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 20000);
        // shrink lost bytes but still exists, so gone is the single row.
        QCOMPARE(dialog->list()->topLevelItemCount(), 1);
        QCOMPARE(dialog->list()->topLevelItem(0)->text(0), root + QStringLiteral("/gone"));
        QCOMPARE(dialog->list()->topLevelItem(0)->text(1), decimalSizeText(before.value("gone")));
        dialog->close();
    }

    // Closed before the history was read: the read ends on its own and
    // touches nothing of the dialog.
    void vanishedDialogClosedEarly()
    {
        QAction* action = window->findChild<QAction*>(QStringLiteral("action_showVanished"));
        QVERIFY(action);
        for (int i = 0; i < 5; ++i) {
            action->trigger();
            auto* dialog = window->findChild<VanishedFoldersDialog*>(QStringLiteral("vanishedFoldersDialog"));
            QVERIFY(dialog);
            // The QPointer turns null when the dialog is destroyed, which shows that closing
            // deletes it. Waiting for that also keeps the next round's findChild from returning
            // the old dialog.
            QPointer<VanishedFoldersDialog> gone(dialog);
            dialog->close();
            QTRY_VERIFY(gone.isNull());
        }
        QTRY_COMPARE_WITH_TIMEOUT(VanishedFoldersDialog::readsRunning(), 0, 20000);
        // Delivers whatever the finished reads left in the event queue, so a late result would
        // reach a closed dialog here, inside the test.
        QCoreApplication::processEvents();
        QVERIFY(!window->findChild<VanishedFoldersDialog*>(QStringLiteral("vanishedFoldersDialog")));
    }

    void treemapByGrowth()
    {
        QAction* growth = window->findChild<QAction*>(QStringLiteral("action_treemapByChange"));
        QVERIFY(growth);
        window->actionByName(QStringLiteral("action_treemap"))->trigger();
        QTRY_VERIFY(
            treemap()->currentPath() == root && !treemap()->isBusy() && !treemap()->layout().blocks().isEmpty());
        // Connected after the first layout has settled, so that earlier drawing is not counted as
        // the redraw for the toggle.
        QSignalSpy drawn(treemap(), &UITreemap::signal_drawn);
        growth->setChecked(true);
        QVERIFY(QTest::qWaitFor([&] { return drawn.count() > 0 && !treemap()->isBusy(); }, 20000));
        const QImage image = treemap()->grab().toImage();
        const QVector<TreemapLayout::Block>& blocks = treemap()->layout().blocks();
        int checked = 0;
        for (int i = 0; i < blocks.size(); ++i) {
            const TreemapLayout::Block& b = blocks.at(i);
            // In a folder block under 8 pixels the sampled point could fall on the frame or on a
            // child.
            if (b.kind != TreemapLayout::Kind::Folder || b.rect.width() < 8 || b.rect.height() < 8)
                continue;
            // Filled in by changeOf with the block's present size, which colourFor needs besides
            // the change.
            qint64 now = 0;
            const FolderChange change = GrowthPainter::changeOf(
                treemap()->layout(), i, *ChangeColumn::baseline(), SizeBasis::Allocated, &now);
            const QColor want = GrowthPainter::colourFor(change, now);
            // Inside the frame, in the padding below the contents.
            const QPoint at(b.rect.left() + 1, b.rect.bottom() - 1);
            // The grabbed image is in device pixels, the layout in widget coordinates: at a ratio
            // of 2 the point (10, 20) is read at (20, 40).
            const qreal ratio = image.devicePixelRatio();
            QCOMPARE(image.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio))).rgb(), want.rgb());
            ++checked;
        }
        // Without this the test would pass when the loop skipped every block.
        QVERIFY(checked >= 2);
        growth->setChecked(false);
        window->actionByName(QStringLiteral("action_fileView"))->trigger();
    }

    // The colours: hue by direction, saturation by the change's share.
    void growthColours_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("then");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("share");
        using S = FolderChange::State;
        // The share is the change without its sign over the larger of then and now: 100 of 200 is
        // 0.5 for doubled and for halved alike, and 10 of 110 for a tenth more.
        QTest::newRow("doubled") << int(S::Changed) << qint64(100) << qint64(100) << qint64(200) << 0.5;
        QTest::newRow("halved") << int(S::Changed) << qint64(-100) << qint64(200) << qint64(100) << 0.5;
        QTest::newRow("a tenth more") << int(S::Changed) << qint64(10) << qint64(100) << qint64(110) << 10.0 / 110;
        QTest::newRow("emptied") << int(S::Changed) << qint64(-500) << qint64(500) << qint64(0) << 1.0;
        QTest::newRow("new") << int(S::New) << qint64(70) << qint64(0) << qint64(70) << 1.0;
        QTest::newRow("unknown") << int(S::Unknown) << qint64(0) << qint64(0) << qint64(70) << 0.0;
    }
    void growthColours()
    {
        QFETCH(int, state);
        QFETCH(qint64, bytes);
        QFETCH(qint64, then);
        QFETCH(qint64, now);
        QFETCH(double, share);
        FolderChange c;
        c.state = FolderChange::State(state);
        c.bytes = bytes;
        c.then = then;
        QCOMPARE(GrowthPainter::shareOf(c, now), share);
        const QColor colour = GrowthPainter::colourFor(c, now);
        if (c.state == FolderChange::State::Unknown) {
            // Grey has no hue (QColor reports -1), so the hue check below must not be reached.
            QCOMPARE(colour.saturation(), 0);
            return;
        }
        // The condition groups as (New or bytes > 0), giving hue 0, red, for growth and 130,
        // green, for a loss.
        QCOMPARE(colour.hue(), c.state == FolderChange::State::New || bytes > 0 ? 0 : 130);
        // The same sizes with a change of one byte in the same direction must look paler: for
        // doubled the share falls from 0.5 to 1/200. Equal shares are let through, since they give
        // equal colours.
        FolderChange smaller = c;
        smaller.state = FolderChange::State::Changed;
        smaller.bytes = bytes > 0 ? 1 : -1;
        QVERIFY(GrowthPainter::colourFor(smaller, now).saturation() < colour.saturation()
            || share == GrowthPainter::shareOf(smaller, now));
    }
};

QTEST_MAIN(TestChangeColumn)
#include "tst_changecolumn.moc"
