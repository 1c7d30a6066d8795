#include <condition_variable>
#include <mutex>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "views/rowfeed.h"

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

    // Hands rows named after texts over to the GUI thread, where the feed
    // decides whether they go in.
    static void handOver(RowFeed& feed, const RowFeed::Task& task, const QStringList& names, QTreeWidget& list)
    {
        QList<QTreeWidgetItem*> rows;
        for (const QString& name : names)
            rows.append(new QTreeWidgetItem(QStringList { name }));
        const int number = task.number;
        QMetaObject::invokeMethod(
            &list,
            [&feed, rows, number] {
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
    // Rows of a task the list has moved past stay out, even when they arrive
    // after the later task's rows; the later task's end is reported once.
    void rowsOfAnOlderTaskStayOut()
    {
        QTreeWidget list;
        int ended = 0;
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, { nullptr, nullptr, [&ended] { ++ended; } });
        Gate gate;
        const int first = feed.start([&](const RowFeed::Task& task) {
            gate.wait();
            handOver(feed, task, { "old" }, list);
        });
        QVERIFY(feed.isReceiving());
        const int second = feed.start([&](const RowFeed::Task& task) { handOver(feed, task, { "new" }, list); });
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
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
        feed.start([&](const RowFeed::Task& task) { handOver(feed, task, { "queued" }, list); });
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
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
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
        feed.start([&](const RowFeed::Task& task) { handOver(feed, task, { "next" }, list); });
        QTRY_COMPARE(texts(list), QStringList { "next" });
        QVERIFY2(timer.elapsed() < 5000, "the window waited for a hung listing");
        gate.release();
        feed.waitForAll();
        QVERIFY(sawStop);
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
        RowFeed feed(&list, &Config::treeWidgetHeaderSize, {});
        feed.start([&](const RowFeed::Task& task) { handOver(feed, task, { "b", "c", "a" }, list); });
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
