#include <QSignalSpy>
#include <QtTest>

#include <thread>

#include "testutil.h"
#include "window/selectihistory.h"

// The record of selected folders.
class TestSelectiHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void oneInstanceWithoutParent()
    {
        QVERIFY(SelectiHistory::instance() != nullptr);
        QCOMPARE(SelectiHistory::instance(), SelectiHistory::instance());
        QVERIFY(SelectiHistory::instance()->parent() == nullptr);
    }

    void recordsEverySelectionInOrder()
    {
        SelectiHistory* history = SelectiHistory::instance();
        const int before = history->paths().size();
        QSignalSpy updated(history, &SelectiHistory::historyUpdated);
        SelectiHistory::add(QStringLiteral("/a"));
        SelectiHistory::add(QStringLiteral("/b"));
        SelectiHistory::add(QStringLiteral("/a"));
        SelectiHistory::add(QStringLiteral("/a"));
        QCOMPARE(updated.count(), 4);
        QCOMPARE(history->paths().mid(before),
                 QStringList({ QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/a") }));
    }

    void addFromAnotherThreadIsSeenAfterIt()
    {
        SelectiHistory* history = SelectiHistory::instance();
        const int before = history->paths().size();
        QSignalSpy updated(history, &SelectiHistory::historyUpdated);
        std::thread task([] { SelectiHistory::add(QStringLiteral("/from/pool")); });
        task.join();
        QCOMPARE(updated.count(), 1);
        QVERIFY(updated.at(0).isEmpty());
        QCOMPARE(history->paths().mid(before), QStringList({ QStringLiteral("/from/pool") }));
    }
};

QTEST_MAIN(TestSelectiHistory)
#include "tst_selectihistory.moc"
