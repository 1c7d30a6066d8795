#include <memory>

#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "items/itemr.h"
#include "views/filelist/filelistmodel.h"
#include "views/sharebardelegate.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "testutil.h"

// The file list's "割合" column: the share of each row in the shown folder's
// total, drawn as a bar and a percentage; its sorting, its place in the
// header state; and the exact size in the size cell's tooltip.
class TestShareBarDelegate : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;

    TreeViewFileBrowse* files() const { return window->uiViewR()->fileList(); }

    void startWindow()
    {
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(1100, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    bool select(const QString& path)
    {
        emit window->signal_selectPath(path);
        return QTest::qWaitFor([&] { return files()->currentPath() == path && !files()->isReceivingRows(); }, 20000);
    }

    // Pixels of the bar's colour in a row's share cell.
    int barPixels(ItemR* row)
    {
        files()->scrollTo(files()->listModel()->indexOf(row));
        QCoreApplication::processEvents();
        const QRect line = files()->rowRect(row);
        QHeaderView* header = files()->header();
        const QRect cell(header->sectionViewportPosition(ItemR::ShareColumn), line.top(),
            header->sectionSize(ItemR::ShareColumn), line.height());
        const QImage image = files()->viewport()->grab(cell).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(0x2a, 0x6f, 0xc9);
        return count;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        // The files here are sparse (made by length): their rows are read in length.
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        startWindow();
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));

        root = tmp.path() + QStringLiteral("/share");
        testutil::mkfile(root, QStringLiteral("quarter.bin"), 250000);
        testutil::mkfile(root, QStringLiteral("sub/half.bin"), 500000);
        testutil::mkfile(root, QStringLiteral("empty.txt"), 0);
        testutil::mkfile(root, QStringLiteral("rest.bin"), 250000);
        testutil::mklink(root + QStringLiteral("/sub"), root, QStringLiteral("link"));
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        // Made after the analysis: no record.
        testutil::mkdirs(root, QStringLiteral("unmeasured"));
    }

    void cleanupTestCase()
    {
        window.reset();
        work.reset();
    }

    void share_data()
    {
        QTest::addColumn<qint64>("row");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("expected");
        QTest::newRow("a quarter") << qint64(250) << qint64(1000) << 0.25;
        QTest::newRow("all") << qint64(1000) << qint64(1000) << 1.0;
        QTest::newRow("empty file") << qint64(0) << qint64(1000) << 0.0;
        QTest::newRow("link or no record") << qint64(-1) << qint64(1000) << -1.0;
        QTest::newRow("zero total") << qint64(0) << qint64(0) << -1.0;
        QTest::newRow("folder without record") << qint64(10) << qint64(-1) << -1.0;
        QTest::newRow("huge") << qint64(1) << qint64(4000000000000000000LL) << 2.5e-19;
    }

    void share()
    {
        QFETCH(qint64, row);
        QFETCH(qint64, total);
        QFETCH(double, expected);
        QCOMPARE(ShareBarDelegate::share(row, total), expected);
    }

    void columnAfterSize()
    {
        QHeaderView* header = files()->header();
        QCOMPARE(files()->model()->columnCount(), 6);
        QCOMPARE(files()->model()->headerData(ItemR::SizeColumn, Qt::Horizontal).toString(), QStringLiteral("サイズ"));
        QCOMPARE(files()->model()->headerData(ItemR::ShareColumn, Qt::Horizontal).toString(), QStringLiteral("割合"));
        QCOMPARE(header->visualIndex(ItemR::ShareColumn), header->visualIndex(ItemR::SizeColumn) + 1);
        QVERIFY(dynamic_cast<ShareBarDelegate*>(files()->itemDelegateForColumn(ItemR::ShareColumn)));
    }

    void barsForRowsWithBytes()
    {
        QVERIFY(select(root));
        auto* delegate = static_cast<ShareBarDelegate*>(files()->itemDelegateForColumn(ItemR::ShareColumn));
        // The rows shown: the files and the measured folder (a link to a
        // folder and a folder never measured have no bytes on their rows).
        QCOMPARE(delegate->folderTotal(), qint64(1000000));
        ItemR* quarter = files()->folderItem(root + QStringLiteral("/quarter.bin"));
        ItemR* sub = files()->folderItem(root + QStringLiteral("/sub"));
        ItemR* link = files()->folderItem(root + QStringLiteral("/link"));
        ItemR* unmeasured = files()->folderItem(root + QStringLiteral("/unmeasured"));
        ItemR* empty = files()->folderItem(root + QStringLiteral("/empty.txt"));
        QVERIFY(quarter && sub && link && unmeasured && empty);
        QCOMPARE(quarter->data(ItemR::ShareColumn, ItemR::SizeRole).toLongLong(), qint64(250000));
        QCOMPARE(sub->data(ItemR::ShareColumn, ItemR::SizeRole).toLongLong(), qint64(500000));
        QCOMPARE(link->data(ItemR::ShareColumn, ItemR::SizeRole).toLongLong(), qint64(-1));
        QCOMPARE(unmeasured->data(ItemR::ShareColumn, ItemR::SizeRole).toLongLong(), qint64(-1));
        // Drawn: the half has about twice the bar of the quarter; links,
        // folders without a record and empty files have none. The column is
        // given room for a bar first: the folder shown at start (whatever
        // the machine's start folder holds) may have narrowed it for longer
        // size texts, which is how the column behaves, not what is tested here.
        files()->header()->resizeSection(ItemR::ShareColumn, 160);
        QCOMPARE(files()->header()->sectionSize(ItemR::ShareColumn), 160);
        const int quarterBar = barPixels(quarter);
        const int halfBar = barPixels(sub);
        QVERIFY2(quarterBar > 0, qPrintable(QString::number(quarterBar)));
        QVERIFY2(std::abs(halfBar - 2 * quarterBar) <= 2 * files()->rowRect(sub).height(),
            qPrintable(QStringLiteral("%1 %2").arg(quarterBar).arg(halfBar)));
        QCOMPARE(barPixels(link), 0);
        QCOMPARE(barPixels(unmeasured), 0);
        QCOMPARE(barPixels(empty), 0);

        // A folder without a record of its own: no shares at all.
        QVERIFY(select(root + QStringLiteral("/unmeasured")));
        QCOMPARE(delegate->folderTotal(), qint64(-1));
    }

    // A row's share and the total it is part of are read at the same moment
    // by the same rules: a link to a big file counts its own bytes, a file
    // added or grown since the analysis is in the total. No share passes
    // the whole.
    void sharesNeverPassTheWhole()
    {
        const QString folder = tmp.path() + QStringLiteral("/moment");
        testutil::mkfile(folder, QStringLiteral("grows.bin"), 1000);
        testutil::mkfile(folder, QStringLiteral("sub/x.bin"), 1000);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(folder);
        QVERIFY(done.wait(20000));
        const QString huge = testutil::mkfile(tmp.path(), QStringLiteral("elsewhere/huge.iso"), 3000000000LL);
        testutil::mklink(huge, folder, QStringLiteral("huge-link.iso"));
        testutil::mkfile(folder, QStringLiteral("added.bin"), 2000000);
        testutil::mkfile(folder, QStringLiteral("grows.bin"), 5000000);

        QVERIFY(select(folder));
        auto* delegate = static_cast<ShareBarDelegate*>(files()->itemDelegateForColumn(ItemR::ShareColumn));
        ItemR* link = files()->folderItem(folder + QStringLiteral("/huge-link.iso"));
        QVERIFY(link);
        QCOMPARE(link->size, testutil::lstatSize(folder + QStringLiteral("/huge-link.iso")));
        qint64 sum = 0;
        for (int i = 0; i < files()->rowCount(); ++i)
            sum += qMax<qint64>(0, files()->rowAt(i)->size);
        QCOMPARE(files()->rowCount(), 4);
        QCOMPARE(delegate->folderTotal(), sum);
        for (int i = 0; i < files()->rowCount(); ++i) {
            auto* row = files()->rowAt(i);
            const double part = ShareBarDelegate::share(row->size, delegate->folderTotal());
            QVERIFY2(part <= 1.0, qPrintable(row->text(0) + QStringLiteral(" %1").arg(part)));
        }
        // A file that grows while shown moves the total with it.
        testutil::mkfile(folder, QStringLiteral("added.bin"), 4000000);
        ItemR* added = files()->folderItem(folder + QStringLiteral("/added.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(added->size, qint64(4000000), 10000);
        QCOMPARE(delegate->folderTotal(), sum + 2000000);
    }

    // With the totals following the disk, a folder's rows and its own total
    // move together: a file growing two levels down moves the sub-folder's
    // row and the folder's total by the same bytes, so the shares never add
    // up to more than the whole and the stored total is the rows' sum.
    void sharesStayWholeWhileTotalsMove()
    {
        const QString folder = tmp.path() + QStringLiteral("/livewhole");
        testutil::mkfile(folder, QStringLiteral("own.bin"), 1000);
        testutil::mkfile(folder, QStringLiteral("down/deeper/x.bin"), 3000);
        testutil::mkfile(folder, QStringLiteral("side/y.bin"), 5000);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(folder);
        QVERIFY(done.wait(20000));
        QVERIFY(select(folder));
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::sizeInfo(folder + QStringLiteral("/down/deeper")).live, 30000);
        auto* delegate = static_cast<ShareBarDelegate*>(files()->itemDelegateForColumn(ItemR::ShareColumn));
        for (qint64 round = 1; round <= 3; ++round) {
            const qint64 grown = 3000 + round * 1000000;
            testutil::mkfile(folder, QStringLiteral("down/deeper/x.bin"), grown);
            ItemR* down = files()->folderItem(folder + QStringLiteral("/down"));
            QVERIFY(down);
            QTRY_COMPARE_WITH_TIMEOUT(down->size, grown, 30000);
            qint64 sum = 0;
            double shares = 0;
            for (int i = 0; i < files()->rowCount(); ++i) {
                auto* row = files()->rowAt(i);
                sum += qMax<qint64>(0, row->size);
                shares += qMax(0.0, ShareBarDelegate::share(row->size, delegate->folderTotal()));
            }
            QCOMPARE(sum, 1000 + grown + 5000);
            QCOMPARE(FileDB::sizeInfo(folder).total, sum);
            QVERIFY2(shares <= 1.0 + 1e-9, qPrintable(QString::number(shares)));
        }
    }

    // However narrow the column, the percentage stays in its cell: the size
    // cell beside it looks the same.
    void textStaysInItsCell()
    {
        QVERIFY(select(root));
        ItemR* quarter = files()->folderItem(root + QStringLiteral("/quarter.bin"));
        QVERIFY(quarter);
        QHeaderView* header = files()->header();
        const bool stretch = header->stretchLastSection();
        const int width = header->sectionSize(ItemR::ShareColumn);
        header->setStretchLastSection(false);
        files()->clearSelection();
        files()->scrollTo(files()->listModel()->indexOf(quarter));
        // The whole row is drawn (a view draws only the cells in the region
        // asked for), then the size cell is cut out of it.
        const auto sizeCell = [&] {
            QCoreApplication::processEvents();
            const QRect line = files()->rowRect(quarter);
            const QRect row(0, line.top(), files()->viewport()->width(), line.height());
            const QImage image = files()->viewport()->grab(row).toImage();
            const qreal ratio = image.devicePixelRatio();
            const QRect cell(int(header->sectionViewportPosition(ItemR::SizeColumn) * ratio), 0,
                int(header->sectionSize(ItemR::SizeColumn) * ratio), image.height());
            return image.copy(cell);
        };
        header->resizeSection(ItemR::ShareColumn, 200);
        const QImage wide = sizeCell();
        header->resizeSection(ItemR::ShareColumn, 10);
        const QImage narrow = sizeCell();
        header->resizeSection(ItemR::ShareColumn, width);
        header->setStretchLastSection(stretch);
        QVERIFY(!wide.isNull());
        QVERIFY(wide == narrow);
    }

    void sortsLikeTheSize()
    {
        QVERIFY(select(root));
        files()->sortByColumn(ItemR::ShareColumn, Qt::DescendingOrder);
        QStringList order;
        for (int i = 0; i < files()->rowCount(); ++i) {
            auto* row = files()->rowAt(i);
            order << row->text(ItemR::NameColumn).section(QLatin1Char(' '), 0, 0);
        }
        QCOMPARE(order.first(), QStringLiteral("sub"));
        QVERIFY(order.indexOf(QStringLiteral("quarter.bin")) < order.indexOf(QStringLiteral("empty.txt")));
        QVERIFY(order.indexOf(QStringLiteral("empty.txt")) < order.indexOf(QStringLiteral("link")));
        files()->sortByColumn(ItemR::SizeColumn, Qt::DescendingOrder);
    }

    void sizeTooltipIsExact()
    {
        const QString big = testutil::mkfile(tmp.path(), QStringLiteral("exact/big.iso"), 1363148800LL);
        QVERIFY(select(tmp.path() + QStringLiteral("/exact")));
        ItemR* row = files()->folderItem(big);
        QVERIFY(row);
        // The exact bytes, and both measures (the file is sparse: nothing on the disk).
        QCOMPARE(row->toolTip(ItemR::SizeColumn),
            QStringLiteral(
                "1.27 GiB (1,363,148,800 バイト)\nファイルサイズ: 1,363,148,800 バイト / ディスク上: 0 バイト"));
        // Nothing to tell for a link.
        QVERIFY(select(root));
        QVERIFY(files()->folderItem(root + QStringLiteral("/link"))->toolTip(ItemR::SizeColumn).isEmpty());
    }

    void widthAndPlaceKeptWithTheHeader()
    {
        QHeaderView* header = files()->header();
        header->resizeSection(ItemR::ShareColumn, 173);
        header->moveSection(header->visualIndex(ItemR::ShareColumn), 1);
        window->close();
        window.reset();
        startWindow();
        header = files()->header();
        QCOMPARE(header->sectionSize(ItemR::ShareColumn), 173);
        QCOMPARE(header->visualIndex(ItemR::ShareColumn), 1);

        // A state saved before the column existed still restores the others,
        // and the new column is there with its default width.
        window->close();
        window.reset();
        {
            QTreeWidget old;
            old.setColumnCount(4);
            old.header()->resizeSection(0, 222);
            Config::instance().treeWidgetHeaderSize = QString::fromLatin1(old.header()->saveState().toHex());
        }
        startWindow();
        header = files()->header();
        QCOMPARE(header->sectionSize(0), 222);
        QCOMPARE(header->count(), 6);
        QVERIFY(!header->isSectionHidden(ItemR::ShareColumn));
        QVERIFY(header->sectionSize(ItemR::ShareColumn) >= 50);
    }
};

QTEST_MAIN(TestShareBarDelegate)
#include "tst_sharebardelegate.moc"
