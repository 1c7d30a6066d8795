#include <condition_variable>
#include <mutex>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "support/foregroundwork.h"
#include "support/workertask.h"
#include "views/rowfeed.h"

// Stands for a list's own signal that carries rows from a task.
class RowSender : public QObject {
    Q_OBJECT

signals:
    void rows(const QList<QTreeWidgetItem*>& rows, int number);
};

// The rows both lists of the right pane receive, on a plain tree widget
// without a window: tasks hand rows over queued, as the lists' own signals do.
class TestRowFeed : public QObject {
    Q_OBJECT

    // A gate a task waits at until the test opens it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;

        void wait()
        {
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [this] { return open; });
        }
        void release()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };

    static QStringList texts(const QTreeWidget& list)
    {
        QStringList result;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            result.append(list.topLevelItem(i)->text(0));
        return result;
    }

    // Hands rows named after texts over to the GUI thread through a queued
    // signal, as the lists do; there the feed decides whether they go in.
    static void handOver(const RowFeed::Task& task, const QStringList& names, RowSender& sender)
    {
        QList<QTreeWidgetItem*> rows;
        for (const QString& name : names)
            rows.append(new QTreeWidgetItem(QStringList { name }));
        handOverEmit(task.token, [&] { emit sender.rows(rows, task.number); });
    }

    // Connects sender to list through feed, as a list connects its own
    // signals; queued also when a wait runs a task on this thread.
    static void receive(RowSender& sender, RowFeed& feed)
    {
        QObject::connect(
            &sender, &RowSender::rows, &sender,
            [&feed](const QList<QTreeWidgetItem*>& rows, int number) {
                if (feed.accept(number))
                    feed.addNewRows(rows);
                // Rows the feed left out belong to nobody else here.
                for (QTreeWidgetItem* row : rows) {
                    if (!row->treeWidget())
                        delete row;
                }
            },
            Qt::QueuedConnection);
    }

private slots:
    void initTestCase() { qRegisterMetaType<QList<QTreeWidgetItem*>>("QList<QTreeWidgetItem*>"); }

    // Rows of a task the list has moved past stay out, even when they arrive
    // after the later task's rows; the later task's end is reported once.
    void rowsOfAnOlderTaskStayOut()
    {
        QTreeWidget list;
        int ended = 0;
        RowSender sender;
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, { nullptr, nullptr, [&ended] { ++ended; } });
        receive(sender, feed);
        Gate gate;
        const int first = feed.start([&](const RowFeed::Task& task) {
            gate.wait();
            handOver(task, { "old" }, sender);
        });
        QVERIFY(feed.isReceiving());
        const int second = feed.start([&](const RowFeed::Task& task) { handOver(task, { "new" }, sender); });
        QVERIFY(second > first);
        QTRY_COMPARE(texts(list), QStringList { "new" });
        gate.release();
        feed.waitForAll();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(texts(list), QStringList { "new" });
        QTRY_COMPARE(ended, 1);
        QCOMPARE(feed.number(), second);
    }

    // skip() drops rows still on their way without a task of its own.
    void skipLeavesQueuedRowsOut()
    {
        QTreeWidget list;
        RowSender sender;
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
        receive(sender, feed);
        feed.start([&](const RowFeed::Task& task) { handOver(task, { "queued" }, sender); });
        feed.waitForAll();
        feed.skip();
        QTest::qWait(50);
        QCOMPARE(list.topLevelItemCount(), 0);
    }

    // A task on a hung mount: starting the next one and stopping do not
    // wait for it; it sees its stop flag; only waitForAll waits.
    void stoppedTaskIsNotWaitedFor()
    {
        QTreeWidget list;
        RowSender sender;
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
        receive(sender, feed);
        Gate gate;
        std::atomic<bool> sawStop { false };
        std::atomic<bool> started { false };
        feed.start([&](const RowFeed::Task& task) {
            started = true;
            gate.wait();
            sawStop = task.stop.load();
        });
        QTRY_VERIFY(started);
        QElapsedTimer timer;
        timer.start();
        feed.stop();
        feed.start([&](const RowFeed::Task& task) { handOver(task, { "next" }, sender); });
        QTRY_COMPARE(texts(list), QStringList { "next" });
        QVERIFY2(timer.elapsed() < 5000, "the window waited for a hung listing");
        gate.release();
        feed.waitForAll();
        QVERIFY(sawStop);
    }

    // While a task lists, the user waits for it: background walks hold back
    // (they are told at once), and go on when it ends.
    void listingHoldsBackgroundWorkBack()
    {
        QTreeWidget list;
        RowSender sender;
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
        receive(sender, feed);
        std::mutex mutex;
        QVector<bool> heard;
        const int id = ForegroundWork::subscribe([&](bool busy) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.append(busy);
        });
        Gate gate;
        std::atomic<bool> started { false };
        std::atomic<bool> busyInside { false };
        feed.start([&](const RowFeed::Task& task) {
            started = true;
            busyInside = ForegroundWork::isBusy();
            gate.wait();
            handOver(task, { "row" }, sender);
        });
        QTRY_VERIFY(started);
        QVERIFY(busyInside);
        QVERIFY(ForegroundWork::isBusy());
        gate.release();
        feed.waitForAll();
        QTRY_COMPARE(texts(list), QStringList { "row" });
        QVERIFY(!ForegroundWork::isBusy());
        ForegroundWork::unsubscribe(id);
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(heard, (QVector<bool> { false, true, false }));
    }

    void sortingComesBackOn_data()
    {
        QTest::addColumn<bool>("rowsInOrder");
        QTest::addColumn<QStringList>("expected");
        // Rows said to be in order are left as they came: no second sort.
        QTest::newRow("rows in order") << true << QStringList { "b", "c", "a" };
        QTest::newRow("rows in any order") << false << QStringList { "c", "b", "a" };
    }

    void sortingComesBackOn()
    {
        QFETCH(bool, rowsInOrder);
        QFETCH(QStringList, expected);
        QTreeWidget list;
        list.setSortingEnabled(true);
        list.sortByColumn(0, Qt::DescendingOrder);
        QSignalSpy indicator(list.header(), &QHeaderView::sortIndicatorChanged);
        RowSender sender;
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
        receive(sender, feed);
        feed.start([&](const RowFeed::Task& task) { handOver(task, { "b", "c", "a" }, sender); });
        feed.waitForAll();
        QTRY_COMPARE(list.topLevelItemCount(), 3);
        QVERIFY(feed.isReceiving());
        QVERIFY(!list.isSortingEnabled());
        if (rowsInOrder)
            feed.resumeSortingOfSortedRows();
        else
            feed.resumeSorting();
        QVERIFY(!feed.isReceiving());
        QVERIFY(list.isSortingEnabled());
        QCOMPARE(texts(list), expected);
        QCOMPARE(list.header()->sortIndicatorSection(), 0);
        QCOMPARE(list.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        // Nobody is told of a column change that did not happen.
        QCOMPARE(indicator.count(), 0);
    }
};

QTEST_MAIN(TestRowFeed)
#include "tst_rowfeed.moc"
