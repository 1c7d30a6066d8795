#include <atomic>
#include <memory>

#include <QSemaphore>

#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "views/sharebardelegate.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "testutil.h"

// The file list's folder rows take their totals from the folder database's
// one signal of changed totals: after an analysis and after a live change.
class TestRowTotals : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;

    TreeViewFileBrowse* files() const { return window->uiViewR()->fileList(); }

    bool select(const QString& path)
    {
        emit window->signal_selectPath(path);
        return QTest::qWaitFor([&] { return files()->currentPath() == path && !files()->isReceivingRows(); }, 20000);
    }

    // The last values the spied signals carried for path.
    static bool lastSent(const QSignalSpy& spy, const QString& path, FolderTotals* found)
    {
        bool seen = false;
        for (const QList<QVariant>& call : spy) {
            const auto totals = call.at(0).value<QVector<FolderTotals>>();
            for (const FolderTotals& folder : totals) {
                if (folder.path == path) {
                    *found = folder;
                    seen = true;
                }
            }
        }
        return seen;
    }

    QString analysed(const QString& name, qint64 deepBytes)
    {
        const QString folder = tmp.path() + QLatin1Char('/') + name;
        testutil::mkfile(folder, QStringLiteral("top.bin"), 100);
        testutil::mkfile(folder, QStringLiteral("sub/deeper/a.bin"), deepBytes);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(folder);
        return done.wait(20000) ? folder : QString();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QVector<FolderTotals>>();
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        // The files here are sparse (made by length): their rows are read in length.
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(1100, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
    }

    void cleanupTestCase()
    {
        window.reset();
        work.reset();
    }

    // A folder shown before it was ever measured: its rows have no size; the
    // analysis's end sends the sub-folder's total and the shown folder's,
    // before the completion, and the row and the share column show them.
    void analysisReachesRows()
    {
        const QString folder = tmp.path() + QStringLiteral("/first");
        const QString sub = folder + QStringLiteral("/sub");
        testutil::mkfile(folder, QStringLiteral("top.bin"), 100);
        testutil::mkfile(folder, QStringLiteral("sub/a.bin"), 4000);
        QVERIFY(select(folder));
        ItemR* row = files()->folderItem(sub);
        QVERIFY(row);
        QCOMPARE(row->size, qint64(-1));
        auto* delegate = static_cast<ShareBarDelegate*>(files()->itemDelegateForColumn(ItemR::ShareColumn));
        QCOMPARE(delegate->folderTotal(), qint64(-1));

        QSignalSpy totals(FileDB::instance(), &FileDB::signal_totalsChanged);
        qint64 rowAtCompletion = -2;
        int totalsAtCompletion = -1;
        QObject receiver;
        connect(FileDB::instance(), &FileDB::signal_completeAnalize, &receiver, [&] {
            rowAtCompletion = files()->folderItem(sub)->size;
            totalsAtCompletion = totals.count();
        });
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(folder);
        QVERIFY(done.wait(20000));

        QVERIFY(totalsAtCompletion > 0);
        QCOMPARE(rowAtCompletion, qint64(4000));
        FolderTotals sent;
        QVERIFY(lastSent(totals, sub, &sent));
        QVERIFY(sent.size.known);
        QCOMPARE(sent.size.total, qint64(4000));
        QVERIFY(lastSent(totals, folder, &sent));
        QCOMPARE(sent.size.total, qint64(4100));
        QCOMPARE(files()->folderItem(sub)->size, qint64(4000));
        QVERIFY(delegate->folderTotal() > 0);
    }

    // A file growing two levels down, with the totals following the disk:
    // the new total of the shown sub-folder comes with the signal, and the
    // row shows what it carried.
    void liveChangeReachesRows()
    {
        const QString folder = analysed(QStringLiteral("live"), 3000);
        QVERIFY(!folder.isEmpty());
        const QString sub = folder + QStringLiteral("/sub");
        QVERIFY(select(folder));
        QTRY_VERIFY_WITH_TIMEOUT(FileDB::sizeInfo(sub + QStringLiteral("/deeper")).live, 30000);
        QSignalSpy totals(FileDB::instance(), &FileDB::signal_totalsChanged);
        const qint64 grown = 2000000;
        testutil::mkfile(folder, QStringLiteral("sub/deeper/a.bin"), grown);
        ItemR* row = files()->folderItem(sub);
        QVERIFY(row);
        QTRY_COMPARE_WITH_TIMEOUT(row->size, grown, 30000);
        FolderTotals sent;
        QVERIFY(lastSent(totals, sub, &sent));
        QCOMPARE(sent.size.total, grown);
        QVERIFY(sent.size.live);
    }

    // A sub-folder's total that changes while its row is on its way to the
    // list (made by the listing, or found again by a refresh, and not handed
    // over yet) is what the row shows once it is in: not lost, and not put
    // back by what the listing read before the change.
    void changeWhileRowsComeIn_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::newRow("new row") << false;
        QTest::newRow("row read again") << true;
    }
    void changeWhileRowsComeIn()
    {
        QFETCH(bool, refresh);
        const QString folder = analysed(refresh ? QStringLiteral("onway-again") : QStringLiteral("onway-new"), 3000);
        QVERIFY(!folder.isEmpty());
        const QString sub = folder + QStringLiteral("/sub");
        const QString deep = sub + QStringLiteral("/deeper/a.bin");
        if (refresh)
            QVERIFY(select(folder));
        QCOMPARE(FileDB::sizeInfo(sub).total, qint64(3000));
        // The listing waits at the sub-folder's row until the change is out.
        QSemaphore reached;
        QSemaphore go;
        std::atomic<bool> armed { true };
        TreeViewFileBrowse::setRowHook([&](const QString& entry) {
            if (entry == sub && armed.exchange(false)) {
                reached.release();
                go.acquire();
            }
        });
        struct Release {
            QSemaphore& go;
            ~Release()
            {
                TreeViewFileBrowse::setRowHook(nullptr);
                go.release();
            }
        } release { go };
        if (refresh)
            files()->refresh();
        else
            emit window->signal_selectPath(folder);
        QVERIFY(QTest::qWaitFor([&] { return reached.available() > 0; }, 20000));
        QSignalSpy sizes(FileDB::instance(), &FileDB::signal_sizesChanged);
        QVERIFY(QFile::remove(deep));
        FileDB::removeEntry(deep, false);
        // The new totals are sent (before this signal) while the row waits.
        QVERIFY(sizes.wait(20000));
        QCOMPARE(FileDB::sizeInfo(sub).total, qint64(0));
        go.release();
        QVERIFY(
            QTest::qWaitFor([&] { return files()->currentPath() == folder && !files()->isReceivingRows(); }, 20000));
        ItemR* row = files()->folderItem(sub);
        QVERIFY(row);
        QTRY_VERIFY_WITH_TIMEOUT(files()->isShown(row), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(row->size, qint64(0), 5000);
    }
};

QTEST_MAIN(TestRowTotals)
#include "tst_rowtotals.moc"
