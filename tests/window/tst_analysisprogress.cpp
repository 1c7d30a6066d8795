#include <future>
#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "items/itemr.h"
#include "support/drive.h"
#include "support/workertask.h"
#include "views/contextactions.h"
#include "views/contextmenu.h"
#include "views/filelist/filelistmodel.h"
#include "views/panecontext.h"
#include "views/orvtreewidget.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/selectihistory.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "boxanswer.h"
#include "testutil.h"

namespace {

QString treePath(UIMainWindow& window)
{
    auto* current = dynamic_cast<ItemFileInfo*>(window.uiViewL()->treeWidget()->currentItem());
    return current ? current->fullPath : QString();
}

// Exact sizes by a plain walk of the test's own: total and files per folder.
qint64 walk(const QString& path, QHash<QString, FolderSize>& out)
{
    const QDir dir(path);
    qint64 files = 0;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& f : entries)
        files += f.size();
    qint64 total = files;
    const QFileInfoList subs = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& s : subs)
        total += walk(s.filePath(), out);
    out.insert(path, FolderSize { total, files });
    return total;
}

// A main window in a fresh working folder, started and shown.
struct Running {
    testutil::WorkDir work;
    std::unique_ptr<UIMainWindow> window;

    Running()
    {
        Config::instance().reset();
        Config::instance().load();
        SelectiHistory::instance()->clear();
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
    }
    ~Running()
    {
        if (window)
            window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!FileDB::isAnalysing(), 20000);
    }
    QString cacheFile() const { return work.path() + "/" + cacheFileName(defaultDrive()); }
};

// Keeps every thread of the global pool busy until released: a task started
// meanwhile waits its turn, as on a machine whose pool is taken.
struct BusyPool {
    std::promise<void> release;
    std::shared_future<void> released { release.get_future().share() };
    QSemaphore started;
    int count = QThreadPool::globalInstance()->maxThreadCount();

    BusyPool()
    {
        // Through the program's task helper, which marks the hand-over for
        // the thread sanitizer.
        for (int i = 0; i < count; ++i) {
            // The task keeps its own copy of the gate: it may still be
            // returning from the wait when this object is gone.
            startTask([this, gate = released] {
                started.release();
                gate.wait();
            });
        }
        started.acquire(count);
    }
    ~BusyPool() { free(); }
    void free()
    {
        if (count) {
            release.set_value();
            count = 0;
        }
    }
};

// Waits, running the event loop, until the running analysis has recorded at
// least `folders` folders; false when it ended before.
bool waitForFolders(qint64 folders)
{
    QElapsedTimer clock;
    clock.start();
    while (FileDB::isAnalysing() && clock.elapsed() < 20000) {
        if (FileDB::analysisFigures().folders >= folders)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return false;
}

} // namespace

// Following and stopping an analysis: the progress in the status bar with
// its estimate, the stop (button, Esc) and what it keeps, closing the window
// during an analysis, and the refusal of a second one before any question.
class TestAnalysisProgress : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString T, big, small;
    QHash<QString, FolderSize> exact;
    qint64 bigFolders = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        QVERIFY(tmp.isValid());
        T = QDir(tmp.path()).canonicalPath();
        // Big enough that a stop lands in the middle: 20 x 20 x 20 leaves,
        // every fourth with one small file.
        big = testutil::mkdirs(T, "big");
        int n = 0;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j)
                for (int k = 0; k < 20; ++k, ++n) {
                    const QString leaf = QStringLiteral("d%1/d%2/d%3").arg(i).arg(j).arg(k);
                    if (n % 4 == 0)
                        testutil::mkfile(big, leaf + "/f", n % 97 + 1);
                    else
                        testutil::mkdirs(big, leaf);
                }
        small = testutil::mkdirs(T, "small");
        testutil::mkfile(small, "x/one", 100);
        testutil::mkfile(small, "y/two", 50);
        testutil::mkfile(small, "z.txt", 3);
        walk(big, exact);
        bigFolders = exact.size();
        QCOMPARE(bigFolders, qint64(1 + 20 + 400 + 8000));
    }

    void progressIsBusyFirstAndDeterminateWithAnEarlierRun()
    {
        Running r;
        UIStatusBar* bar = UIStatusBar::instance();
        struct Seen {
            qint64 folders, expected;
            int maximum;
            QString text;
        };
        QList<Seen> seen;
        connect(FileDB::instance(), &FileDB::signal_analysisProgress, r.window.get(),
            [&](qint64 folders, qint64 expected, const QString&) {
                seen.append({ folders, expected, bar->progressBar()->maximum(), bar->progressText() });
            });
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);

        FileDB::analize(big);
        QVERIFY(bar->isShowingProgress());
        QCOMPARE(bar->progressBar()->maximum(), 0);
        QCOMPARE(bar->progressText(), QStringLiteral("0 フォルダ"));
        QVERIFY(bar->stopButton()->isVisible());
        QVERIFY(done.wait(20000));
        QVERIFY(!bar->isShowingProgress());
        QVERIFY(!seen.isEmpty());
        for (const Seen& s : qAsConst(seen)) {
            QCOMPARE(s.expected, qint64(0));
            QCOMPARE(s.maximum, 0); // busy-style: no earlier run to count on
            QVERIFY2(s.text.endsWith(QStringLiteral(" フォルダ")), qPrintable(s.text));
        }

        // The same folder again: the cache knows how many folders to expect.
        seen.clear();
        FileDB::analize(big);
        QVERIFY(done.wait(20000));
        QVERIFY(!seen.isEmpty());
        const Seen& first = seen.first();
        QCOMPARE(first.expected, bigFolders);
        QCOMPARE(first.maximum, int(bigFolders));
        QVERIFY2(first.text.contains(QStringLiteral(" / 8,421 フォルダ")), qPrintable(first.text));
        QCOMPARE(UIStatusBar::instance()->text(), QStringLiteral("フォルダ容量を計算が完了しました"));
    }

    void stopKeepsWholeFoldersOnly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stop button") << "button";
        QTest::newRow("Esc") << "escape";
    }

    void stopKeepsWholeFoldersOnly()
    {
        QFETCH(QString, how);
        Running r;
        QSignalSpy stopped(FileDB::instance(), &FileDB::signal_stopAnalize);
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        // An earlier analysis beside it gives the common parent a record.
        FileDB::analize(small);
        QVERIFY(completed.wait(20000));
        const FolderSize parentBefore = FileDB::driveCache(driveOf(T)).sizeOf(T);
        QVERIFY(FileDB::driveCache(driveOf(T)).sizes.contains(T));
        completed.clear();

        FileDB::analize(big);
        QVERIFY2(waitForFolders(50), "the analysis ended before it could be stopped");
        if (how == "button")
            QTest::mouseClick(UIStatusBar::instance()->stopButton(), Qt::LeftButton);
        else
            QTest::keyClick(r.window.get(), Qt::Key_Escape);
        QVERIFY(stopped.wait(10000));
        QTRY_VERIFY(!FileDB::isAnalysing());
        QCOMPARE(completed.count(), 0);
        QVERIFY(!UIStatusBar::instance()->isShowingProgress());
        QVERIFY(r.window->progressBar()->isHidden());
        QVERIFY2(UIStatusBar::instance()->text().startsWith(QStringLiteral("フォルダ容量の計算を中止しました")),
            qPrintable(UIStatusBar::instance()->text()));

        // Kept: the folders measured whole, exactly. Not kept: the folder
        // itself and anything partial; its parent is not rewritten.
        const DriveCache cache = FileDB::driveCache(driveOf(big));
        QVERIFY(!cache.sizes.contains(big));
        QCOMPARE(cache.sizeOf(T).total, parentBefore.total);
        QCOMPARE(cache.sizeOf(T).files, parentBefore.files);
        qint64 kept = 0;
        for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
            if (!it.key().startsWith(big + "/"))
                continue;
            ++kept;
            QVERIFY2(exact.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(it->total, exact.value(it.key()).total);
            QCOMPARE(it->files, exact.value(it.key()).files);
        }
        QVERIFY(kept >= 50);
        QVERIFY(kept < bigFolders);
        QCOMPARE(FileDB::analysisFigures().folders, kept);
        QVERIFY(FileDB::analysisFigures().stopped);

        // The cache file holds the same whole folders and nothing more.
        DriveCache written;
        loadCache(written, r.cacheFile());
        QVERIFY(!written.sizes.contains(big));
        qint64 writtenBelow = 0;
        for (auto it = written.sizes.cbegin(); it != written.sizes.cend(); ++it) {
            if (!it.key().startsWith(big + "/"))
                continue;
            ++writtenBelow;
            QCOMPARE(it->total, exact.value(it.key()).total);
        }
        QCOMPARE(writtenBelow, kept);

        // Esc with nothing running does nothing.
        QTest::keyClick(r.window.get(), Qt::Key_Escape);
        QCOMPARE(stopped.count(), 1);
    }

    void closingTheWindowEndsTheAnalysisAtOnce()
    {
        Running r;
        QSignalSpy stopped(FileDB::instance(), &FileDB::signal_stopAnalize);
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(big);
        QVERIFY2(waitForFolders(1), "the analysis ended before the window could be closed");
        QElapsedTimer clock;
        clock.start();
        r.window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!FileDB::isAnalysing(), 1000);
        // Nothing left on the pool to keep the process from ending.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(1000 - int(qMin<qint64>(clock.elapsed(), 999))));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(completed.count(), 0);
        QCOMPARE(stopped.count(), 0);
        // A closing program writes no cache file.
        QVERIFY(!QFileInfo::exists(r.cacheFile()));
    }

    void aRunningAnalysisIsRefusedBeforeTheQuestion()
    {
        Running r;
        emit r.window->signal_selectPath(T);
        QTRY_COMPARE_WITH_TIMEOUT(treePath(*r.window), T, 10000);
        TreeViewFileBrowse* list = r.window->uiViewR()->fileList();
        QTRY_VERIFY(!list->isReceivingRows());
        QTRY_VERIFY(list->folderItem(small));
        list->setCurrentRow(list->folderItem(small));
        QVERIFY(list->selectedRows().contains(list->folderItem(small)));

        BoxAnswer answer(QMessageBox::No);
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        {
            BusyPool busy;
            FileDB::analize(small);
            QVERIFY(FileDB::isAnalysing());
            const QString refusal = QStringLiteral("フォルダ容量を計算中です。終わってからもう一度実行してください");

            // The toolbar command on the folder tree's folder.
            UIStatusBar::showInfo(QStringLiteral("-"), 5000);
            r.window->actionByName("action_calcFolder")->trigger();
            QCOMPARE(answer.seen, 0);
            QCOMPARE(UIStatusBar::instance()->text(), refusal);

            // The file list's menu entry on a folder row.
            UIStatusBar::showInfo(QStringLiteral("-"), 5000);
            ContextMenu menu(r.window->paneContext());
            menu.fill(entryAt(list, list->listModel()->indexOf(list->folderItem(small))), list);
            QAction* calc = nullptr;
            for (QAction* a : qAsConst(menu.actions))
                if (a->text() == QStringLiteral("フォルダ容量を計算"))
                    calc = a;
            QVERIFY(calc);
            calc->trigger();
            QCOMPARE(answer.seen, 0);
            QCOMPARE(UIStatusBar::instance()->text(), refusal);
            busy.free();
            QVERIFY(completed.wait(20000));
        }

        // With nothing running the question comes, and "No" starts nothing.
        r.window->actionByName("action_calcFolder")->trigger();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.title, QStringLiteral("確認"));
        QVERIFY(!FileDB::isAnalysing());
    }

    void fileListMenuOffersTheCommandOnFolderRows()
    {
        Running r;
        emit r.window->signal_selectPath(small);
        QTRY_COMPARE_WITH_TIMEOUT(treePath(*r.window), small, 10000);
        TreeViewFileBrowse* list = r.window->uiViewR()->fileList();
        const QString fileRow = small + "/z.txt";
        QTRY_VERIFY(!list->isReceivingRows());
        QTRY_VERIFY(list->folderItem(small + "/x") && list->folderItem(fileRow));
        auto entries = [&r](const MenuEntry& entry, QWidget* view) {
            ContextMenu menu(r.window->paneContext());
            menu.fill(entry, view);
            QStringList texts;
            for (QAction* a : qAsConst(menu.actions))
                texts << a->text();
            return texts;
        };
        const QString calc = QStringLiteral("フォルダ容量を計算");
        const auto rowEntry
            = [list](const QString& path) { return entryAt(list, list->listModel()->indexOf(list->folderItem(path))); };
        QVERIFY(entries(rowEntry(small + "/x"), list).contains(calc));
        QVERIFY(!entries(rowEntry(fileRow), list).contains(calc));
        // The folder tree has the toolbar command; its menu stays as it was.
        OrvTreeWidget* tree = r.window->uiViewL()->treeWidget();
        QVERIFY(!entries(entryOf(tree->currentItem()), tree).contains(calc));
    }
};

QTEST_MAIN(TestAnalysisProgress)
#include "tst_analysisprogress.moc"
