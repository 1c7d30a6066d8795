// The background re-check of sizes is stopped from the status bar's "中止"
// as by Esc: it ends at once, says it was stopped, and keeps what it had
// confirmed; its button shows only while it runs.

#include <QAbstractButton>
#include <QSignalSpy>
#include <QtTest>

#include "filedb/filedb.h"
#include "filedb/livetotals.h"
#include "filedb/recheck.h"
#include "support/foregroundwork.h"
#include "testutil.h"
#include "window/uistatusbar.h"

namespace {

constexpr int waitMs = 30000;

bool initAndWait()
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
    FileDB::init();
    return completed.wait(waitMs) && completed.count() == 1;
}

bool analyseAndWait(const QString& path)
{
    QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
    FileDB::analize(path);
    return completed.wait(waitMs * 2);
}

} // namespace

class TestRecheckStop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void stops_data()
    {
        QTest::addColumn<bool>("button");
        QTest::newRow("stop button") << true;
        QTest::newRow("Esc") << false;
    }
    void stops()
    {
        QFETCH(bool, button);
        testutil::WorkDir work;
        QTemporaryDir base;
        const QString top = QFileInfo(base.path()).canonicalFilePath() + QStringLiteral("/top");
        for (int i = 0; i < 20; ++i)
            testutil::mkfilled(top, QStringLiteral("f%1/x").arg(i), 100);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        testutil::mkfilled(top, QStringLiteral("f3/later"), 4444);
        QVERIFY(initAndWait());
        const SizeInfo before = FileDB::sizeInfo(top);
        UIStatusBar bar;
        bar.show();
        QAbstractButton* stop = bar.recheckStopButton();
        QVERIFY(stop);
        QVERIFY(stop->isHidden());
        QSignalSpy started(FileDB::instance(), &FileDB::signal_recheckStarted);
        QSignalSpy ended(FileDB::instance(), &FileDB::signal_recheckEnded);
        {
            // The user lists a folder meanwhile: the walk is taken up and
            // waits at its first folder, so it is running when stopped.
            const ForegroundWork::Scope listing;
            FileDB::startLiveTotals(-1, 0);
            QVERIFY(started.wait(waitMs));
            QVERIFY(FileDB::isRechecking());
            QVERIFY(!stop->isHidden());
            if (button)
                stop->click();
            else
                FileDB::stopAnalysis(); // what Esc runs
            QVERIFY(ended.wait(waitMs));
        }
        QCOMPARE(ended.at(0).at(0).toBool(), true);
        QVERIFY(!FileDB::isRechecking());
        QVERIFY(stop->isHidden());
        QCOMPARE(FileDB::liveTotals()->recheck().foldersDone(), qint64(0));
        QCOMPARE(FileDB::sizeInfo(top).total, before.total);
        QCOMPARE(FileDB::sizeInfo(top).confirmed, before.confirmed);
    }
};

QTEST_MAIN(TestRecheckStop)
#include "tst_recheckstop.moc"
