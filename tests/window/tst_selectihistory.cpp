/*
 * Drives the one shared SelectiHistory through add(), back() and forward(), and reads the result
 * from its list of paths, its cursor and its historyUpdated signal. back() and forward() move the
 * cursor at once and return the path to select; an add() of that path afterwards counts as the
 * arrival there, not as a new selection. Since the instance outlives each test function, a test
 * either measures from the size it finds or calls clear() first.
 */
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
        // With no QObject parent, no other object's destruction deletes the instance.
        QVERIFY(SelectiHistory::instance()->parent() == nullptr);
    }

    void recordsEverySelectionInOrder()
    {
        SelectiHistory* history = SelectiHistory::instance();
        // Entries of earlier test functions may still be in the list, so the new ones are read
        // from this index on.
        const int before = history->paths().size();
        QSignalSpy updated(history, &SelectiHistory::historyUpdated);
        SelectiHistory::add(QStringLiteral("/a"));
        SelectiHistory::add(QStringLiteral("/b"));
        SelectiHistory::add(QStringLiteral("/a"));
        SelectiHistory::add(QStringLiteral("/a"));
        // A repeated path is neither merged nor silent: the second "/a" in a row is an entry with
        // a signal of its own.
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
        // No event loop runs between join() and these checks, so the entry and its signal must be
        // complete when add() returns; a delivery queued to this thread would not be counted yet.
        QCOMPARE(updated.count(), 1);
        // The signal carries no arguments, so a listener has to read the new state from the
        // history.
        QVERIFY(updated.at(0).isEmpty());
        QCOMPARE(history->paths().mid(before), QStringList({ QStringLiteral("/from/pool") }));
    }

    // Going back and forward moves the cursor and gives the entry to select;
    // the select task's add() of that entry adds nothing.
    void backAndForwardMoveTheCursorOnly()
    {
        SelectiHistory* history = SelectiHistory::instance();
        history->clear();
        QVERIFY(!history->canGoBack());
        QVERIFY(!history->canGoForward());
        // With nowhere to go, back() returns an empty string, which a caller must not take for a
        // path to select.
        QCOMPARE(history->back(), QString());
        for (const char* p : { "/a", "/b", "/c" })
            SelectiHistory::add(QString::fromLatin1(p));
        // The cursor is a zero-based index: after three entries it stands on the last one, 2.
        QCOMPARE(history->cursor(), 2);
        QVERIFY(history->canGoBack());
        QVERIFY(!history->canGoForward());

        QSignalSpy updated(history, &SelectiHistory::historyUpdated);
        QCOMPARE(history->back(), QStringLiteral("/b"));
        // Moving the cursor is announced too, although the list itself stays the same.
        QCOMPARE(updated.count(), 1);
        SelectiHistory::add(QStringLiteral("/b")); // the folder tree arriving there
        QCOMPARE(history->back(), QStringLiteral("/a"));
        SelectiHistory::add(QStringLiteral("/a"));
        QCOMPARE(history->paths(), QStringList({ "/a", "/b", "/c" }));
        QCOMPARE(history->cursor(), 0);
        QCOMPARE(history->current(), QStringLiteral("/a"));
        QVERIFY(!history->canGoBack());
        QVERIFY(history->canGoForward());
        // A refused back() leaves the cursor at 0; otherwise the forward() below would not give
        // "/b".
        QCOMPARE(history->back(), QString());

        QCOMPARE(history->forward(), QStringLiteral("/b"));
        SelectiHistory::add(QStringLiteral("/b"));
        QCOMPARE(history->paths(), QStringList({ "/a", "/b", "/c" }));
        QCOMPARE(history->cursor(), 1);
        QVERIFY(history->canGoBack());
        QVERIFY(history->canGoForward());
    }

    // A new selection after going back drops what lay ahead, as in a browser.
    void newSelectionAfterBackDropsTheForwardPart()
    {
        SelectiHistory* history = SelectiHistory::instance();
        history->clear();
        for (const char* p : { "/a", "/b", "/c" })
            SelectiHistory::add(QString::fromLatin1(p));
        QCOMPARE(history->back(), QStringLiteral("/b"));
        // This is the arrival of the trip back, so "/c" is still kept. Only "/d" is a new
        // selection: it drops what follows index 1 and becomes index 2.
        SelectiHistory::add(QStringLiteral("/b"));
        SelectiHistory::add(QStringLiteral("/d"));
        QCOMPARE(history->paths(), QStringList({ "/a", "/b", "/d" }));
        QCOMPARE(history->cursor(), 2);
        QVERIFY(!history->canGoForward());
        QCOMPARE(history->back(), QStringLiteral("/b"));
    }

    // Two trips asked for quickly arrive in order; a trip the tree never made
    // (it was there already) does not swallow a later real selection.
    void tripsArriveInOrderAndStaleOnesAreDropped()
    {
        SelectiHistory* history = SelectiHistory::instance();
        history->clear();
        for (const char* p : { "/a", "/b", "/c" })
            SelectiHistory::add(QString::fromLatin1(p));
        QCOMPARE(history->back(), QStringLiteral("/b"));
        // The second step does not wait for the first arrival: the cursor goes from 2 to 1 to 0,
        // and two arrivals are now awaited.
        QCOMPARE(history->back(), QStringLiteral("/a"));
        SelectiHistory::add(QStringLiteral("/b"));
        SelectiHistory::add(QStringLiteral("/a"));
        QCOMPARE(history->paths(), QStringList({ "/a", "/b", "/c" }));
        QCOMPARE(history->cursor(), 0);

        QCOMPARE(history->forward(), QStringLiteral("/b"));
        // The tree never reports /b; the user picks /x instead.
        SelectiHistory::add(QStringLiteral("/x"));
        // The cursor stood on "/b" at index 1, so "/x" replaces "/c" at index 2.
        QCOMPARE(history->paths(), QStringList({ "/a", "/b", "/x" }));
        // "/x" ended the wait for the trip to "/b", so this "/b" is an ordinary selection and is
        // appended.
        SelectiHistory::add(QStringLiteral("/b"));
        QCOMPARE(history->paths(), QStringList({ "/a", "/b", "/x", "/b" }));
    }

    void keepsTheNewestEntriesOnly()
    {
        SelectiHistory* history = SelectiHistory::instance();
        history->clear();
        // Five entries too many push out "/f0" to "/f4" at the front, so "/f5" becomes the oldest.
        for (int i = 0; i < SelectiHistory::maximumEntries + 5; ++i)
            SelectiHistory::add(QStringLiteral("/f%1").arg(i));
        const QStringList paths = history->paths();
        QCOMPARE(paths.size(), SelectiHistory::maximumEntries);
        QCOMPARE(paths.first(), QStringLiteral("/f5"));
        QCOMPARE(history->current(), QStringLiteral("/f%1").arg(SelectiHistory::maximumEntries + 4));
        // The cursor is an index into the shortened list, so it has to stay at the last valid
        // position while old entries fall out.
        QCOMPARE(history->cursor(), SelectiHistory::maximumEntries - 1);
    }
};

QTEST_MAIN(TestSelectiHistory)
#include "tst_selectihistory.moc"
