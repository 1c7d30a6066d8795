#include <sys/stat.h>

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
#include "items/itemr.h"
#include "support/fileutil.h"
#include "support/sizeformat.h"
#include "support/treemaplayout.h"
#include "views/treeviewfilebrowse.h"
#include "views/uitreemap.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "windowfixture.h"
#include "testutil.h"

// "サイズの単位" in the running window: whole kilobytes or the unit that
// suits each value, in the list, its tooltips and the treemap, kept in the
// settings; the size column never cuts a value short in either unit.
class TestSizeUnit : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;

    TreeViewFileBrowse* list() const { return window->uiViewR()->fileList(); }
    UITreemap* treemap() const { return window->uiViewR()->treemap(); }
    QComboBox* unitBox() const { return window->findChild<QComboBox*>(QStringLiteral("sizeUnitBox")); }
    ItemR* row(const QString& name) const { return list()->folderItem(root + QLatin1Char('/') + name); }

    QString savedUnit() const
    {
        return QJsonDocument::fromJson(readAllBytes(Config::filePath())).object().value("sizeUnit").toString();
    }

    // Chooses with the toolbar's box and waits for the treemap's new picture.
    bool choose(SizeUnit unit)
    {
        QSignalSpy drawn(treemap(), &UITreemap::signal_drawn);
        unitBox()->setCurrentIndex(unit == SizeUnit::Automatic ? 1 : 0);
        return QTest::qWaitFor([&] { return drawn.count() > 0 && !treemap()->isBusy(); }, 20000);
    }

    // The tooltip of the treemap's block of path, found at the block's centre.
    QString treemapTip(const QString& path) const
    {
        for (const TreemapLayout::Block& block : treemap()->layout().blocks()) {
            if (block.path == path && block.kind == TreemapLayout::Kind::Folder)
                return treemap()->toolTipAt(block.rect.center());
        }
        return QStringLiteral("(no block)");
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        window = windowtest::startedWindow(1000, 700);
        QVERIFY(window);
        root = testutil::mkdirs(tmp.path(), QStringLiteral("tree"));
        testutil::mkfilled(root, QStringLiteral("dense/data.bin"), 300 * 1024);
        testutil::mkfilled(root, QStringLiteral("small.txt"), 1023);
        // The sizes in length: the files are written, no sparse file needed.
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        emit window->signal_selectPath(root);
        QTRY_VERIFY(list()->currentPath() == root && !list()->isReceivingRows() && row("small.txt"));
        window->actionByName(QStringLiteral("action_treemap"))->trigger();
        QTRY_VERIFY(
            treemap()->currentPath() == root && !treemap()->isBusy() && !treemap()->layout().blocks().isEmpty());
    }

    void unitFollowedByListAndTreemap()
    {
        QVERIFY(unitBox());
        QCOMPARE(unitBox()->currentText(), QStringLiteral("KB"));
        QCOMPARE(Config::instance().sizeUnit.load(), SizeUnit::Kilobytes);
        const qint64 dense = 300 * 1024;
        const QString denseFolder = root + QStringLiteral("/dense");
        for (const SizeUnit unit : { SizeUnit::Automatic, SizeUnit::Kilobytes, SizeUnit::Automatic }) {
            QVERIFY(choose(unit));
            const bool automatic = unit == SizeUnit::Automatic;
            QCOMPARE(Config::instance().sizeUnit.load(), unit);
            QCOMPARE(savedUnit(), automatic ? QStringLiteral("auto") : QStringLiteral("KB"));
            QCOMPARE(row("dense")->text(ItemR::SizeColumn),
                automatic ? QStringLiteral("300.0 KB") : QStringLiteral("300 KB"));
            QCOMPARE(row("small.txt")->text(ItemR::SizeColumn),
                automatic ? QStringLiteral("1,023 B") : QStringLiteral("1 KB"));
            // The sort keys stay the bytes.
            QCOMPARE(row("dense")->size, dense);
            // The tooltip: the unit and the exact bytes.
            QVERIFY2(row("dense")->toolTip(ItemR::SizeColumn).startsWith(exactSizeTextIn(dense, unit)),
                qPrintable(row("dense")->toolTip(ItemR::SizeColumn)));
            // The treemap's tooltip in the same unit.
            const QString tip = treemapTip(denseFolder);
            QVERIFY2(tip.contains(exactSizeTextIn(dense, unit)), qPrintable(tip));
        }
        QVERIFY(choose(SizeUnit::Kilobytes));
        QCOMPARE(savedUnit(), QStringLiteral("KB"));
        window->actionByName(QStringLiteral("action_fileView"))->trigger();
    }

    // The size column is as wide as its widest text, in both units, also
    // when a sparse file of terabytes comes in.
    void sizeColumnNeverTruncates_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("KB, 1 TiB") << int(SizeUnit::Kilobytes) << (qint64(1) << 40);
        QTest::newRow("自動, 1 TiB") << int(SizeUnit::Automatic) << (qint64(1) << 40);
        // Near the largest file most file systems take (16 TiB on ext4).
        QTest::newRow("KB, 15 TiB") << int(SizeUnit::Kilobytes) << (qint64(15) << 40) + 1;
        QTest::newRow("自動, 15 TiB") << int(SizeUnit::Automatic) << (qint64(15) << 40) + 1;
    }

    void sizeColumnNeverTruncates()
    {
        QFETCH(int, unit);
        QFETCH(qint64, bytes);
        unitBox()->setCurrentIndex(unit == int(SizeUnit::Automatic) ? 1 : 0);
        const QString big = root + QStringLiteral("/big.img");
        QFile file(big);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
            QSKIP("the file system here takes no sparse file of this length");
        file.close();
        list()->refresh();
        QTRY_VERIFY(list()->folderItem(big) && !list()->isReceivingRows());
        QHeaderView* header = list()->header();
        const QFontMetrics metrics(list()->font());
        const int margin = 2 * (list()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list()) + 1);
        const QString text = list()->folderItem(big)->text(ItemR::SizeColumn);
        QCOMPARE(text, sizeTextIn(bytes, SizeUnit(unit)));
        // Every row's text fits, not only the largest value's.
        auto widest = [&] {
            int w = 0;
            for (int i = 0; i < list()->rowCount(); ++i)
                w = std::max(w, metrics.horizontalAdvance(list()->rowAt(i)->text(ItemR::SizeColumn)));
            return w;
        };
        QTRY_VERIFY2(header->sectionSize(ItemR::SizeColumn) >= widest() + margin,
            qPrintable(QStringLiteral("%1 px for %2").arg(header->sectionSize(ItemR::SizeColumn)).arg(text)));
        // A switch of unit fits the column again.
        unitBox()->setCurrentIndex(unit == int(SizeUnit::Automatic) ? 0 : 1);
        QTRY_VERIFY2(header->sectionSize(ItemR::SizeColumn) >= widest() + margin,
            qPrintable(QStringLiteral("%1 px after the switch").arg(header->sectionSize(ItemR::SizeColumn))));
        QVERIFY(QFile::remove(big));
        unitBox()->setCurrentIndex(0);
    }

    void cleanupTestCase()
    {
        window.reset();
        work.reset();
    }
};

QTEST_MAIN(TestSizeUnit)
#include "tst_sizeunit.moc"
