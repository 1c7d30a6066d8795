// What the main window shows of the folder database's background work: the
// busy text while caches load, the loaded message or the broken-cache box,
// and the progress bar around an analysis.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "testutil.h"

namespace {
// The trailing space is part of the text, which the test compares in full.
const QString busyText = QStringLiteral("キャッシュデータを読み込みんでいます ");
const QString loadedText = QStringLiteral("キャッシュデータを読み込みました");
const QString brokenText = QStringLiteral("キャッシュデータが壊れているため、読み込みを中止しました");

// Writes a valid cache holding one folder, G:/ with 10 bytes, whatever drive letter the file name
// carries. brokenCachesAreListed reads that 10 back.
void writeGoodCache(const QString& path)
{
    DriveCache cache;
    cache.setSize(QStringLiteral("G:/"), 10, 1);
    saveBinary(path, [&cache](QDataStream& stream) { stream << cache; });
}

// A short write counts as a failure too. qFatal ends the program, whereas a QVERIFY here would
// return from this helper alone and let the test go on without its file.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// What the warning box looked like when it came up, before it was closed.
struct SeenBox {
    // Copies taken while the box is open, since the box may be gone by the time the test looks at
    // them.
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QString statusWhileOpen;
    int count = 0;
};

// Watches for the modal box, records it and closes it with its OK button.
void answerBoxes(SeenBox* seen, QObject* context)
{
    // The box blocks its caller in a nested event loop, but timers still fire there, so polling
    // can reach it. The timer belongs to context and stops with it; seen must outlive context.
    auto* timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The timer keeps running after the first box, so a second one would be closed as well and
        // show up in the count.
        ++seen->count;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = box->standardButtons();
        seen->statusWhileOpen = UIStatusBar::instance()->text();
        // Comes last because the click closes the box, after which the status bar text may change.
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
}
} // namespace

class TestFileDBReporting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }
    // Runs before each test function and each data row, so settings do not carry over between
    // windows.
    void init() { Config::instance().reset(); }

    void loadedMessage_data()
    {
        QTest::addColumn<int>("goodFiles");
        QTest::addColumn<QString>("shown");
        // A first start has loaded nothing and says so.
        QTest::newRow("no cache files") << 0 << QStringLiteral("キャッシュデータはまだありません");
        QTest::newRow("two good caches") << 2 << loadedText;
    }

    void loadedMessage()
    {
        QFETCH(int, goodFiles);
        QFETCH(QString, shown);
        testutil::WorkDir wd;
        // Gives G_drive.cache for 0 and H_drive.cache for 1.
        for (int i = 0; i < goodFiles; ++i)
            writeGoodCache(wd.path() + QStringLiteral("/%1_drive.cache").arg(QChar(u'G' + i)));

        // Connected before the window is built, because the constructor already starts the load.
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
        UIMainWindow w;
        // Set during construction, before the window is ever shown.
        QCOMPARE(w.statusBarWidget()->text(), busyText);
        QVERIFY(w.statusBarWidget()->isShowingText());
        QVERIFY(completed.wait(20000));
        QCOMPARE(w.statusBarWidget()->text(), shown);
        QVERIFY(w.statusBarWidget()->isShowingIcon());
        QVERIFY(w.brokenCachePaths().isEmpty());
        // Both good files hold the same folder G:/, so a count of 2 shows that drives are counted
        // by cache file, not by content.
        QCOMPARE(FileDB::cachedDrives().size(), goodFiles);
    }

    void brokenCachesAreListed()
    {
        testutil::WorkDir wd;
        writeGoodCache(wd.path() + QStringLiteral("/G_drive.cache"));
        writeBytes(wd.path() + QStringLiteral("/M_drive.cache"), QByteArray("broken"));
        writeBytes(wd.path() + QStringLiteral("/N_drive.cache"), QByteArray::fromHex("4646444256313939"));

        SeenBox seen;
        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeFileLoad);
        UIMainWindow w;
        // Must be in place before the wait below: the box opens during it, and with nobody to
        // press OK the test would hang.
        answerBoxes(&seen, &w);
        QVERIFY(completed.wait(20000));

        // Two broken files, yet one box that lists both.
        QCOMPARE(seen.count, 1);
        const QStringList broken = w.brokenCachePaths();
        // The order of the paths is not fixed, so a sorted copy is compared. The box text further
        // down is checked against the unsorted list, whose order it follows.
        QStringList sorted = broken;
        sorted.sort();
        QCOMPARE(sorted, (QStringList { QStringLiteral("M_drive.cache"), QStringLiteral("N_drive.cache") }));
        QCOMPARE(seen.title, QStringLiteral("情報"));
        QCOMPARE(seen.text, brokenText + QStringLiteral("\n\n") + broken.join(QLatin1Char('\n')));
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(seen.statusWhileOpen != brokenText);
        // Only after the box is closed does the status bar warn, without the names.
        QCOMPARE(w.statusBarWidget()->text(), brokenText);
        QVERIFY(w.statusBarWidget()->isShowingIcon());
        // The broken neighbours do not keep the good cache from being loaded.
        QCOMPARE(FileDB::folderSize(QStringLiteral("G:/")), 10);
    }

    void progressBarAroundAnalysis()
    {
        testutil::WorkDir wd;
        QTemporaryDir tree;
        const QString top = QFileInfo(tree.path()).canonicalFilePath() + QStringLiteral("/top");
        testutil::mkfile(top, QStringLiteral("a/x"), 40);
        testutil::mkfile(top, QStringLiteral("b/y"), 2);

        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        UIMainWindow w;
        // The load has to end first, so that its messages cannot mix with those of the analysis.
        QVERIFY(loaded.wait(20000));
        // Starts from a hidden bar, so that the check after analize proves the analysis showed it.
        w.progressBar()->hide();

        QSignalSpy completed(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(top);
        // The window is not shown in this test, so isVisible would be false either way; isHidden
        // tells whether the bar itself was hidden.
        QVERIFY(!w.progressBar()->isHidden());
        QVERIFY(completed.wait(60000));
        QVERIFY(w.progressBar()->isHidden());
        QCOMPARE(w.statusBarWidget()->text(), QStringLiteral("フォルダ容量を計算が完了しました"));
        QVERIFY(w.statusBarWidget()->isShowingIcon());
        // The lengths of both files, 40 + 2, summed up into the top folder.
        QCOMPARE(FileDB::folderSize(top), 42);
    }
};

QTEST_MAIN(TestFileDBReporting)
#include "tst_filedbreporting.moc"
