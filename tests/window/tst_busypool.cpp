#include <atomic>
#include <memory>
#include <mutex>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "testutil.h"

namespace {
// How soon a click or a close must be answered. Sanitized builds run the
// same code several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int answerMs = 1000;
#else
constexpr int answerMs = 200;
#endif
} // namespace

// The window stays responsive while the thread pool is busy: a folder click
// during an analysis on a one-thread pool, and closing while a listing hangs
// on a slow mount (a listing held on a lock the test owns).
class TestBusyPool : public QObject {
    Q_OBJECT

    int m_poolThreads = 0;

    // Names of the rows the file list shows.
    static QStringList rowsShown(TreeViewFileBrowse* list)
    {
        QStringList names;
        for (int i = 0; i < list->rowCount(); ++i) {
            names.append(list->rowAt(i)->text(0));
        }
        names.sort();
        return names;
    }

    // Many folders, quickly: an analysis of them takes a while.
    static void makeFolders(const QString& base, int count)
    {
        const QByteArray root = QFile::encodeName(base);
        for (int i = 0; i < count; ++i) {
            const QByteArray outer = root + "/d" + QByteArray::number(i / 100);
            if (i % 100 == 0)
                ::mkdir(outer.constData(), 0755);
            ::mkdir((outer + "/e" + QByteArray::number(i)).constData(), 0755);
        }
    }

    // A started window whose first listing and tree tasks have ended.
    static std::unique_ptr<UIMainWindow> startedWindow()
    {
        Config::instance().reset();
        Config::instance().load();
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        auto window = std::make_unique<UIMainWindow>();
        window->start();
        if (loaded.isEmpty())
            loaded.wait(10000);
        TreeViewFileBrowse* list = window->uiViewR()->fileList();
        if (!QTest::qWaitFor([&] { return !list->isReceivingRows() && !window->uiViewL()->isBusy(); }, 20000))
            qWarning("the window's first listing did not end");
        return window;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        m_poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    }

    void cleanup()
    {
        TreeViewFileBrowse::setListingHook(nullptr);
        FileDB::stopAnalysis();
        QTRY_VERIFY_WITH_TIMEOUT(!FileDB::isAnalysing(), 60000);
        QThreadPool::globalInstance()->setMaxThreadCount(m_poolThreads);
    }

    void folderClickDuringAnAnalysisOnAOneThreadPool()
    {
        testutil::WorkDir work;
        QTemporaryDir data;
        const QString big = testutil::mkdirs(data.path(), "big");
        makeFolders(big, 20000);
        const QString pick = testutil::mkdirs(data.path(), "pick");
        testutil::mkfile(pick, "one.txt", 1);
        testutil::mkfile(pick, "two.txt", 2);
        testutil::mkdirs(pick, "three");

        QThreadPool::globalInstance()->setMaxThreadCount(1);
        std::unique_ptr<UIMainWindow> window = startedWindow();
        TreeViewFileBrowse* list = window->uiViewR()->fileList();

        FileDB::analize(big);
        QVERIFY(FileDB::isAnalysing());
        QElapsedTimer clicked;
        clicked.start();
        emit window->signal_selectPath(pick);
        const QStringList expected { "one.txt", "three", "two.txt" };
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(list), expected, answerMs);
        const qint64 shownAfter = clicked.elapsed();
        // The rows came while the analysis still ran, so they did not just
        // come after it.
        QVERIFY2(FileDB::isAnalysing(), "the analysis ended before the click was answered: use a bigger tree");
        qInfo("rows shown %lld ms after the click", shownAfter);
        FileDB::stopAnalysis();
        QTRY_VERIFY_WITH_TIMEOUT(!FileDB::isAnalysing(), 60000);
    }

    void closingDoesNotWaitForAHungListing()
    {
        testutil::WorkDir work;
        QTemporaryDir data;
        const QString slow = testutil::mkdirs(data.path(), "slow");
        testutil::mkfile(slow, "never.txt", 1);
        const QString quick = testutil::mkdirs(data.path(), "quick");
        testutil::mkfile(quick, "soon.txt", 1);

        QThreadPool::globalInstance()->setMaxThreadCount(qMax(2, m_poolThreads));
        std::unique_ptr<UIMainWindow> window = startedWindow();
        TreeViewFileBrowse* list = window->uiViewR()->fileList();

        std::mutex mount;
        std::unique_lock<std::mutex> hung(mount);
        std::atomic<bool> entered { false };
        TreeViewFileBrowse::setListingHook([&](const QString& path) {
            if (path != slow)
                return;
            entered = true;
            const std::lock_guard<std::mutex> waitForMount(mount);
        });

        emit window->signal_selectPath(slow);
        QTRY_VERIFY(entered.load());
        // Another folder while the hung listing still runs: its rows come.
        QElapsedTimer clicked;
        clicked.start();
        emit window->signal_selectPath(quick);
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(list), QStringList { "soon.txt" }, answerMs);

        QElapsedTimer closing;
        closing.start();
        window->close();
        const qint64 closeTook = closing.elapsed();
        QVERIFY2(closeTook < answerMs, qPrintable(QStringLiteral("closing took %1 ms").arg(closeTook)));

        // The mount answers at last; the stopped listing's rows never show.
        hung.unlock();
        window.reset();
    }
};

QTEST_MAIN(TestBusyPool)
#include "tst_busypool.moc"
