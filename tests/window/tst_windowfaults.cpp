#include <memory>

#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "app/savedstatecheck.h"
#include "app/windowplacement.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/replacingfile.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "boxanswer.h"
#include "smalldisk.h"
#include "testutil.h"

// The whole window against bad conditions: hostile settings at start, a
// settings file that cannot be written at close, many broken cache files, a
// second analysis asked for while one runs, and a cache that cannot be saved.
class TestWindowFaults : public QObject {
    Q_OBJECT

private:
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static QByteArray realSplitterState()
    {
        QSplitter splitter;
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        splitter.setHandleWidth(0);
        splitter.setSizes({ 240, 560 });
        return splitter.saveState();
    }

    static QByteArray realHeaderState()
    {
        QTreeWidget tree;
        tree.setColumnCount(4);
        return tree.header()->saveState();
    }

    static void writeSettings(const QByteArray& bytes)
    {
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static QByteArray settingsWith(const QString& key, const QString& value)
    {
        QJsonObject o;
        o.insert(QStringLiteral("pos"), QStringLiteral("10 10"));
        o.insert(QStringLiteral("size"), QStringLiteral("640 480"));
        o.insert(key, value);
        return QJsonDocument(o).toJson();
    }

    static std::unique_ptr<UIMainWindow> bringUp()
    {
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        auto window = std::make_unique<UIMainWindow>();
        window->start();
        window->show();
        if (loaded.isEmpty())
            loaded.wait(10000);
        QCoreApplication::processEvents();
        return window;
    }

private slots:
    void initTestCase()
    {
        testutil::SmallDisk::ownMountNamespace();
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }

    void init() { Config::instance().reset(); }

    // Each of these crashed, hung or hid the window at every start, and was
    // saved back so it came again.
    void hostileSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");

        QTest::newRow("size 100000 100000") << settingsWith("size", "100000 100000");
        QTest::newRow("size 2147483647 2147483647") << settingsWith("size", "2147483647 2147483647");
        QTest::newRow("size -5 -5") << settingsWith("size", "-5 -5");
        QTest::newRow("size 0 0") << settingsWith("size", "0 0");
        QTest::newRow("size 1 1") << settingsWith("size", "1 1");
        QTest::newRow("pos off every screen, right") << settingsWith("pos", "5000 5000");
        QTest::newRow("pos off every screen, left") << settingsWith("pos", "-3000 -3000");
        QTest::newRow("pos above the screen") << settingsWith("pos", "10 -400");
        QTest::newRow("pos 2147483647 2147483647") << settingsWith("pos", "2147483647 2147483647");
        QTest::newRow("pos -2147483648 -2147483648") << settingsWith("pos", "-2147483648 -2147483648");

        const QByteArray splitter = realSplitterState();
        QByteArray hugeCount = splitter;
        hugeCount[8] = '\x7f';
        QTest::newRow("splitter, huge count") << settingsWith("splitterSize", QString::fromLatin1(hugeCount.toHex()));
        QByteArray flipped = splitter;
        flipped[23] = '\x7f'; // one byte of the handle width
        QTest::newRow("splitter, one flipped byte")
            << settingsWith("splitterSize", QString::fromLatin1(flipped.toHex()));
        QByteArray bigSize = splitter;
        bigSize[13] = '\x7f';
        QTest::newRow("splitter, huge size") << settingsWith("splitterSize", QString::fromLatin1(bigSize.toHex()));
        QTest::newRow("splitter, not hex") << settingsWith("splitterSize", "not hex at all");

        const QByteArray header = realHeaderState();
        QByteArray headerCount = header;
        headerCount[21] = '\x7f';
        QTest::newRow("file list header, huge count")
            << settingsWith("treeWidgetHeaderSize", QString::fromLatin1(headerCount.toHex()));
        QTest::newRow("link list header, cut short")
            << settingsWith("treeWidget2_HeaderSize", QString::fromLatin1(header.left(30).toHex()));

        QByteArray cut = settingsWith("splitterSize", QString::fromLatin1(splitter.toHex()));
        cut.chop(cut.size() / 3);
        QTest::newRow("file cut short") << cut;
    }

    void hostileSettings()
    {
        QFETCH(QByteArray, settings);
        testutil::WorkDir wd;
        writeSettings(settings);
        Config::instance().load();
        std::unique_ptr<UIMainWindow> window = bringUp();

        const QRect screen = available();
        const QRect frame = window->frameGeometry();
        QVERIFY2(screen.intersects(frame), "the window is off the screen");
        QVERIFY2(frame.top() >= screen.top(), "the title bar is above the screen");
        QVERIFY(window->width() >= WindowPlacement::minimumUsable().width());
        QVERIFY(window->height() >= WindowPlacement::minimumUsable().height());
        QVERIFY(window->width() <= screen.width());
        QVERIFY(window->height() <= screen.height());
        QVERIFY(window->splitter()->handleWidth() <= 64);
        // It paints.
        QVERIFY(!window->grab().isNull());

        window->close();
        window.reset();
        QVERIFY(Config::instance().save());

        // What went back to the file is valid and starts the same way again.
        Config::instance().reset();
        Config::instance().load();
        const Config& c = Config::instance();
        QVERIFY(c.size.width() >= WindowPlacement::minimumUsable().width() && c.size.width() <= screen.width());
        QVERIFY(c.size.height() >= WindowPlacement::minimumUsable().height() && c.size.height() <= screen.height());
        QVERIFY(screen.intersects(QRect(c.pos, c.size)));
        QVERIFY(SavedStateCheck::splitterState(QByteArray::fromHex(c.splitterSize.toLatin1())));
        QVERIFY(SavedStateCheck::headerState(QByteArray::fromHex(c.treeWidgetHeaderSize.toLatin1())));
        QVERIFY(SavedStateCheck::headerState(QByteArray::fromHex(c.treeWidget2_HeaderSize.toLatin1())));
    }

    // At close the settings file cannot be written: the status bar and, once
    // per run, a box say so, naming the file and the reason.
    void settingsSaveFailsAtClose_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only folder") << true;
    }

    void settingsSaveFailsAtClose()
    {
        QFETCH(bool, readOnly);
        testutil::SmallDisk disk;
        testutil::WorkDir back;
        QDir::setCurrent(disk.path());
        writeSettings(settingsWith("tabIndex", "x"));
        const QByteArray before = testutil::readBytes(Config::filePath());
        Config::instance().load();
        std::unique_ptr<UIMainWindow> window = bringUp();
        if (readOnly)
            disk.makeReadOnly();
        else
            disk.fill();
        if (readOnly && QFile(QStringLiteral("probe")).open(QIODevice::WriteOnly))
            QSKIP("root without a mount namespace writes into any folder");

        const QString expected = QStringLiteral("設定を保存できませんでした: %1 (%2)")
                                     .arg(disk.path() + QLatin1Char('/') + Config::filePath(),
                                         fileErrorText(readOnly ? disk.readOnlyError() : disk.fullError()));
        // Logged when the file cannot even be opened: which file, and why.
        const QString saveJsonWarning
            = QStringLiteral("%1 に保存できませんでした: 書き込み用に開けません (%2)")
                  .arg(disk.path() + QLatin1Char('/') + Config::filePath(), fileErrorText(disk.readOnlyError()));
        {
            BoxAnswer answer(QMessageBox::Ok);
            if (readOnly)
                QTest::ignoreMessage(QtWarningMsg, qPrintable(saveJsonWarning));
            window->close();
            QCOMPARE(answer.seen, 1);
            QCOMPARE(answer.text, expected);
            QCOMPARE(UIStatusBar::instance()->text(), expected);
        }
        // The second close of this run tells the status bar only.
        {
            BoxAnswer answer(QMessageBox::Ok);
            if (readOnly)
                QTest::ignoreMessage(QtWarningMsg, qPrintable(saveJsonWarning));
            window->show();
            window->close();
            QCoreApplication::processEvents();
            QCOMPARE(answer.seen, 0);
            QCOMPARE(UIStatusBar::instance()->text(), expected);
        }
        window.reset();
        disk.unfill();
        QCOMPARE(testutil::readBytes(disk.path() + QLatin1Char('/') + Config::filePath()), before);
        QDir::setCurrent(back.path());
    }

    // 500 broken caches made a box taller than any screen.
    void brokenCacheBoxIsBounded()
    {
        testutil::WorkDir wd;
        for (int i = 0; i < 25; ++i) {
            QFile f(QStringLiteral("broken%1.cache").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a cache");
        }
        Config::instance().load();
        BoxAnswer answer(QMessageBox::Ok);
        std::unique_ptr<UIMainWindow> window = bringUp();
        QTRY_COMPARE(answer.seen, 1);
        QStringList lines = answer.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.takeFirst(), QStringLiteral("キャッシュデータが壊れているため、読み込みを中止しました"));
        QCOMPARE(lines.takeFirst(), QString());
        QCOMPARE(lines.size(), 21);
        QCOMPARE(lines.last(), QStringLiteral("他 5 件"));
        for (int i = 0; i < 20; ++i)
            QVERIFY2(lines.at(i).endsWith(QStringLiteral(".cache")), qPrintable(lines.at(i)));
        QCOMPARE(window->brokenCachePaths().size(), 25);
    }

    // The refusal of a second analysis stays up while the first one runs,
    // instead of being overwritten by its progress within 40 ms.
    void refusalStaysUntilTheAnalysisEnds()
    {
        testutil::WorkDir wd;
        // Enough folders for an analysis of some tenths of a second; on a
        // tmpfs when possible, where they also go away at once.
        testutil::SmallDisk disk(qint64(256) * 1024 * 1024);
        const QString tree = disk.path() + QStringLiteral("/tree");
        for (int i = 0; i < 300; ++i)
            for (int j = 0; j < 150; ++j)
                QDir().mkpath(tree + QStringLiteral("/%1/%2").arg(i).arg(j));
        Config::instance().load();
        std::unique_ptr<UIMainWindow> window = bringUp();

        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        QStringList shown;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &sampler, [&shown] {
            const QString text = UIStatusBar::instance()->text();
            if (shown.isEmpty() || shown.last() != text)
                shown << text;
        });
        FileDB::analize(tree);
        // Running: its progress shows the folders it walks.
        auto* folder = UIStatusBar::instance()->findChild<QLabel*>(QStringLiteral("progressFolder"));
        QVERIFY(folder);
        QTRY_VERIFY(folder->toolTip().startsWith(tree));
        const QString refusal = QStringLiteral("フォルダ容量を計算中です。終わってからもう一度実行してください");
        FileDB::analize(tree);
        QCOMPARE(UIStatusBar::instance()->text(), refusal);
        QElapsedTimer clock;
        clock.start();
        sampler.start(5);
        QVERIFY(done.wait(60000));
        sampler.stop();
        QVERIFY2(clock.elapsed() > 100, "the analysis ended too soon to show anything; make the tree bigger");
        QCOMPARE(shown.first(), refusal);
        shown.removeAll(refusal);
        QVERIFY2(shown.isEmpty()
                || (shown.size() == 1 && shown.first() == QStringLiteral("フォルダ容量を計算が完了しました")),
            qPrintable(shown.join(QLatin1Char('|'))));
        QCOMPARE(UIStatusBar::instance()->text(), QStringLiteral("フォルダ容量を計算が完了しました"));
        window.reset();
    }

    // The cache file of a finished analysis cannot be written: the status
    // bar says so, with the file and the reason, not "completed".
    void failedCacheWriteIsNotCompleted()
    {
        QTemporaryDir tree;
        testutil::mkfile(tree.path(), QStringLiteral("a/x.bin"), 5000);
        testutil::SmallDisk disk;
        testutil::WorkDir back;
        QDir::setCurrent(disk.path());
        Config::instance().load();
        std::unique_ptr<UIMainWindow> window = bringUp();
        disk.fill();
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(tree.path());
        const bool finished = done.wait(30000);
        disk.unfill();
        QVERIFY(finished);
        const QString file = cacheFileName(driveOf(tree.path()));
        QCOMPARE(UIStatusBar::instance()->text(),
            QStringLiteral("キャッシュを保存できませんでした: %1 (%2)").arg(file, fileErrorText(disk.fullError())));
        QCOMPARE(FileDB::cacheSaveError(), UIStatusBar::instance()->text());
        QVERIFY(!QFileInfo::exists(file));
        // The measured sizes are still there for this run.
        QCOMPARE(FileDB::folderSize(tree.path()), qint64(5000));
        window.reset();
        QDir::setCurrent(back.path());
    }
};

QTEST_MAIN(TestWindowFaults)
#include "tst_windowfaults.moc"
