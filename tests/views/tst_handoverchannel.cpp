#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QThread>
#include <QTreeWidget>
#include <QtTest>

#include "views/handoverchannel.h"

namespace {
// A row that counts the rows alive: a row freed twice or never shows in the
// count (and the address sanitizer sees the first).
class CountedRow final : public QTreeWidgetItem {
public:
    explicit CountedRow(const QString& text)
        : QTreeWidgetItem(QStringList { text })
    {
        ++alive;
    }
    ~CountedRow() override { --alive; }

    static std::atomic<int> alive;
};
std::atomic<int> CountedRow::alive { 0 };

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

// A pane: a list and its channel (which goes first, as in the panes).
struct Pane {
    QTreeWidget list;
    HandOverChannel channel { &list };

    // Hands rows named after texts over from a task; they go at the end of
    // the list when they are taken.
    void handOver(const HandOverChannel::Task& task, const QStringList& names)
    {
        QList<QTreeWidgetItem*> rows;
        for (const QString& name : names)
            rows.append(new CountedRow(name));
        channel.handOver(task, rows, [this](const QList<QTreeWidgetItem*>& taken) { list.addTopLevelItems(taken); });
    }

    QStringList texts() const
    {
        QStringList result;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            result.append(list.topLevelItem(i)->text(0));
        return result;
    }
};

QList<QTreeWidgetItem*> rowsNamed(const QStringList& names)
{
    QList<QTreeWidgetItem*> rows;
    for (const QString& name : names)
        rows.append(new CountedRow(name));
    return rows;
}
} // namespace

// The one channel the panes' tasks hand what they make through: task
// numbers, stopping, and the items it owns until the pane places them.
class TestHandOverChannel : public QObject {
    Q_OBJECT

private slots:
    void init() { CountedRow::alive = 0; }

    // Batches of the latest task go in, in the order they were handed over.
    void rowsOfTheLatestTaskInOrder()
    {
        Pane pane;
        bool finished = false;
        pane.channel.onFinished([&] { finished = true; });
        pane.channel.start([&pane](const HandOverChannel::Task& task) {
            pane.handOver(task, { "a", "b" });
            pane.handOver(task, { "c" });
            pane.handOver(task, { "d", "e" });
        });
        QTRY_VERIFY(finished);
        QTRY_COMPARE(pane.texts(), QStringList({ "a", "b", "c", "d", "e" }));
        QCOMPARE(pane.channel.heldCount(), 0);
        QCOMPARE(CountedRow::alive.load(), 5);
    }

    // A task overtaken by a newer one: what it hands over afterwards is
    // freed, never placed, and only the newer rows are in the list.
    void overtakenTaskRowsAreFreed()
    {
        Pane pane;
        Gate gate;
        std::atomic<bool> sawStop { false };
        const int first = pane.channel.start([&](const HandOverChannel::Task& task) {
            gate.wait();
            sawStop = task.stop.load();
            pane.handOver(task, { "old1", "old2", "old3" });
        });
        const int second
            = pane.channel.start([&pane](const HandOverChannel::Task& task) { pane.handOver(task, { "new" }); });
        QVERIFY(second > first);
        QVERIFY(!pane.channel.accept(first));
        gate.release();
        pane.channel.waitForAll();
        QVERIFY(sawStop);
        QTRY_COMPARE(pane.channel.heldCount(), 0);
        QCOMPARE(pane.texts(), QStringList({ "new" }));
        QCOMPARE(CountedRow::alive.load(), 1);
    }

    // skip() moves past the running task without starting another: its rows
    // stay out too.
    void skippedTaskRowsAreFreed()
    {
        Pane pane;
        Gate gate;
        pane.channel.start([&](const HandOverChannel::Task& task) {
            gate.wait();
            pane.handOver(task, { "late" });
        });
        pane.channel.skip();
        gate.release();
        pane.channel.waitForAll();
        QTRY_COMPARE(pane.channel.heldCount(), 0);
        QVERIFY(pane.texts().isEmpty());
        QCOMPARE(CountedRow::alive.load(), 0);
    }

    // stop() asks the running task to stop and does not wait for it.
    void stopAsksTheTaskToStop()
    {
        Pane pane;
        std::atomic<bool> started { false };
        std::atomic<bool> ended { false };
        pane.channel.start([&](const HandOverChannel::Task& task) {
            started = true;
            while (!task.stop)
                QThread::msleep(1);
            ended = true;
        });
        QTRY_VERIFY(started);
        QVERIFY(pane.channel.isRunning());
        pane.channel.stop();
        pane.channel.waitForAll();
        QVERIFY(ended);
        QVERIFY(!pane.channel.isRunning());
    }

    // The pane goes while its task still hands rows over: the task is
    // stopped and waited for, and every row on its way is freed once.
    void paneClosedWhileATaskRuns()
    {
        auto pane = std::make_unique<Pane>();
        std::atomic<int> batches { 0 };
        pane->channel.start([&batches, p = pane.get()](const HandOverChannel::Task& task) {
            while (!task.stop) {
                p->handOver(task, { "r" });
                ++batches;
                QThread::msleep(1);
            }
        });
        QTRY_VERIFY(batches >= 3);
        // Some arrive and are placed, the rest are still queued.
        QCoreApplication::processEvents();
        pane.reset();
        QCOMPARE(CountedRow::alive.load(), 0);
        // The hand-overs still queued for the list went with it.
        QCoreApplication::processEvents();
        QCOMPARE(CountedRow::alive.load(), 0);
    }

    // Items held for a pane that never places them are freed with it; those
    // it placed stay its own.
    void heldItemsFreedWithTheChannel()
    {
        auto pane = std::make_unique<Pane>();
        const QList<QTreeWidgetItem*> rows = rowsNamed({ "placed", "loose", "child" });
        QFuture<void> task = pane->channel.run([&](const HandOverChannel::Task&) {
            for (QTreeWidgetItem* row : rows)
                pane->channel.hold(row);
        });
        task.waitForFinished();
        QCOMPARE(pane->channel.heldCount(), 3);
        pane->list.addTopLevelItem(rows.at(0));
        pane->channel.placed(rows.at(0));
        // Under a parent that is in the tree: not the channel's to free.
        rows.at(0)->addChild(rows.at(2));
        QCOMPARE(pane->channel.heldCount(), 2);
        pane->channel.waitForAll();
        QCOMPARE(CountedRow::alive.load(), 3);
        pane.reset();
        QCOMPARE(CountedRow::alive.load(), 0);
    }

    // Tasks started with run() are never overtaken: each one's end is told,
    // in whatever order they end.
    void sideTasksTellTheirEnds()
    {
        Pane pane;
        int ends = 0;
        std::atomic<int> work { 0 };
        for (int i = 0; i < 4; ++i)
            pane.channel.run([&work](const HandOverChannel::Task&) { ++work; }, [&ends] { ++ends; });
        pane.channel.start([](const HandOverChannel::Task&) {});
        QTRY_COMPARE(ends, 4);
        QCOMPARE(work.load(), 4);
        // A task started from the end of another.
        bool again = false;
        pane.channel.run([](const HandOverChannel::Task&) {},
            [&] { pane.channel.run([](const HandOverChannel::Task&) {}, [&again] { again = true; }); });
        QTRY_VERIFY(again);
    }
};

QTEST_MAIN(TestHandOverChannel)
#include "tst_handoverchannel.moc"
