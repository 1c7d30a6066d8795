/*
 * Drives one status bar through its static functions and reads the result from the object itself.
 * A fresh, visible bar is made before each test and destroyed after it, so no message, busy text
 * or timer carries over. What must happen is polled with a time limit; what must not happen is
 * checked after a fixed wait that outlasts the moment it would have come. The later tests cover
 * calls from worker threads, the line telling the age of the sizes, and the log view.
 */
#include <QtTest>

#include "support/report.h"
#include "support/workertask.h"
#include "window/orvlogview.h"
#include "window/uistatusbar.h"

// The status bar's states: timed messages, the busy text with its turning
// character, and the hand-over from worker threads.
class TestUIStatusBar : public QObject {
    Q_OBJECT

    std::unique_ptr<UIStatusBar> bar;

private slots:
    // QtTest also runs this before each data row, so info, warning and error each get their own
    // bar.
    void init()
    {
        bar = std::make_unique<UIStatusBar>();
        bar->show();
    }
    void cleanup() { bar.reset(); }

    void startsIdleAndFixedHeight()
    {
        QVERIFY(!bar->isShowingText());
        QVERIFY(!bar->isShowingIcon());
        QCOMPARE(bar->minimumHeight(), 24);
        QCOMPARE(bar->maximumHeight(), 24);
        QCOMPARE(UIStatusBar::instance(), bar.get());
    }

    void messages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("info") << 0;
        QTest::newRow("warning") << 1;
        QTest::newRow("error") << 2;
    }
    void messages()
    {
        QFETCH(int, kind);
        const auto show = [kind](const QString& t, int ms) {
            if (kind == 0)
                UIStatusBar::showInfo(t, ms);
            else if (kind == 1)
                UIStatusBar::showWarning(t, ms);
            else
                UIStatusBar::showError(t, ms);
        };
        show(QStringLiteral("メッセージ"), 100);
        QVERIFY(bar->isShowingIcon());
        QCOMPARE(bar->text(), QStringLiteral("メッセージ"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isShowingText(), 2000);
        // Not polled: the icon has to be gone at the moment the text is.
        QVERIFY(!bar->isShowingIcon());
    }

    // A later message replaces the earlier one and gets its full time.
    void laterMessageReplaces()
    {
        // 150 ms against a wait of 400: if the first message's timer were still running, it would
        // clear the error while the test waits.
        UIStatusBar::showInfo(QStringLiteral("info"), 150);
        UIStatusBar::showError(QStringLiteral("error"), 5000);
        QCOMPARE(bar->text(), QStringLiteral("error"));
        QTest::qWait(400); // past the first message's time
        QVERIFY(bar->isShowingText());
        QCOMPARE(bar->text(), QStringLiteral("error"));
    }

    void busyTurns()
    {
        UIStatusBar::showBusy(QStringLiteral("T"));
        QCOMPARE(bar->text(), QStringLiteral("T"));
        QVERIFY(!bar->isShowingIcon());
        for (const char* c : { "|", "/", "-", "\\", "|" })
            QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("T") + QLatin1String(c), 1000);
        // A second busy text starts again at the first character.
        UIStatusBar::showBusy(QStringLiteral("U"));
        QCOMPARE(bar->text(), QStringLiteral("U"));
        QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("U|"), 1000);
    }

    void busyKeepsIconOfShowingMessage()
    {
        UIStatusBar::showWarning(QStringLiteral("w"), 5000);
        UIStatusBar::showBusy(QStringLiteral("B"));
        QCOMPARE(bar->text(), QStringLiteral("B"));
        QVERIFY(bar->isShowingIcon());
        QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QStringLiteral("B|"), 1000);
        // Checked again after the first tick, which rewrites the text and must leave the icon
        // alone.
        QVERIFY(bar->isShowingIcon());
    }

    void stopBusyEndsWithinATick()
    {
        UIStatusBar::showBusy(QStringLiteral("B"));
        UIStatusBar::stopBusy();
        // Polled because the text may stay until the next tick after stopBusy.
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isShowingText(), 1000);
    }

    // A busy text that is stopped may still have a tick to come. That tick must not clear a
    // message shown in the meantime.
    void stopBusyThenInfoDoesNotFlicker()
    {
        UIStatusBar::showBusy(QStringLiteral("B"));
        UIStatusBar::stopBusy();
        UIStatusBar::showInfo(QStringLiteral("done"), 5000);
        QCOMPARE(bar->text(), QStringLiteral("done"));
        QTest::qWait(450); // two busy ticks would have passed
        QVERIFY(bar->isShowingText());
        QCOMPARE(bar->text(), QStringLiteral("done"));
    }

    void reportsFromWorkerArriveOnGuiThread()
    {
        // waitForFinished blocks the GUI thread until the worker is done, so the text can appear
        // only afterwards, through the event loop. A call that waited for the GUI thread would
        // hang here.
        startTask([] { UIStatusBar::showError(QStringLiteral("from worker"), 5000); }).waitForFinished();
        QTRY_COMPARE(bar->text(), QStringLiteral("from worker"));
        startTask([] { reportWarning(QStringLiteral("reported")); }).waitForFinished();
        QTRY_COMPARE(bar->text(), QStringLiteral("reported"));
    }

    // The age line is written again on a timer while it shows, and the
    // timer stops when no folder is shown (the line hidden).
    void sizeAgeMovesOnWhileShown()
    {
        int refreshed = 0;
        UIStatusBar::setSizeAgeRefresh(
            [&refreshed] {
                ++refreshed;
                UIStatusBar::showSizeAge(QStringLiteral("サイズ: %1 分前に計測").arg(refreshed + 3));
            },
            20);
        // Setting the refresh alone starts nothing; the timer needs a line to show.
        QVERIFY(!bar->isSizeAgeTicking());
        UIStatusBar::showSizeAge(QStringLiteral("サイズ: 3 分前に計測"));
        QVERIFY(bar->isSizeAgeTicking());
        QTRY_VERIFY(refreshed >= 2);
        // The event loop does not run between the poll and this line, so counter and text belong
        // together: after two refreshes the line says 5 minutes.
        QCOMPARE(bar->sizeAgeText(), QStringLiteral("サイズ: %1 分前に計測").arg(refreshed + 3));
        UIStatusBar::showSizeAge(QString());
        QVERIFY(!bar->isSizeAgeTicking());
        const int before = refreshed;
        QCoreApplication::processEvents();
        QCOMPARE(refreshed, before);
        QCOMPARE(bar->sizeAgeText(), QString());
        // The refresh refers to a local counter, so it is taken away before the test returns.
        UIStatusBar::setSizeAgeRefresh(nullptr);
    }

    // Without a refresh there is nothing to run.
    void sizeAgeWithoutRefreshDoesNotTick()
    {
        UIStatusBar::showSizeAge(QStringLiteral("サイズ: 最新"));
        QVERIFY(!bar->isSizeAgeTicking());
    }

    void logTextWithAndWithoutView()
    {
        logText(QStringLiteral("dropped")); // no view: nothing happens
        OrvLogView view;
        OrvLogView::setRegistered(&view);
        QSignalSpy spy(&view, &OrvLogView::signal_addLog);
        logText(QStringLiteral("line"));
        // Done before the checks, because a failing QCOMPARE returns at once and would leave a
        // pointer to the destroyed view registered.
        OrvLogView::setRegistered(nullptr);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("line"));
        // One item only: the line logged before there was a view was not kept for later.
        QCOMPARE(view.topLevelItemCount(), 1);
    }
};

QTEST_MAIN(TestUIStatusBar)
#include "tst_uistatusbar.moc"
