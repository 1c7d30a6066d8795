#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QSplitter>
#include <QToolBar>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "testutil.h"

// The main window frame: form, toolbar, browse-mode pair, bring-up order,
// geometry and splitter surviving a restart, and the style reload key.
class TestUIMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }
    void init() { Config::instance().reset(); }

    void frame()
    {
        testutil::WorkDir wd;
        Config::instance().load();
        UIMainWindow w;
        QCOMPARE(UIMainWindow::instance(), &w);
        w.start();
        // The title names the folder on view: the drive root here.
        QCOMPARE(
            w.windowTitle(), toNativePath(driveRoot(Config::instance().driveLetter)) + QStringLiteral(" - Dirkeep"));
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(w.windowIcon().availableSizes().size() > 1); // the ICO carries several sizes
        QVERIFY(w.progressBar()->isHidden());
        QCOMPARE(w.progressBar()->maximum(), 0);
        QCOMPARE(w.statusBarWidget()->objectName(), QStringLiteral("statusBar"));
        QCOMPARE(w.statusBarWidget()->maximumHeight(), 24);
        QCOMPARE(w.splitter()->handleWidth(), 0);

        QStringList texts;
        const QList<QAction*> actions = w.toolBar()->actions();
        for (QAction* a : actions)
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
        QCOMPARE(texts,
            QStringList({ "戻る", "進む", "上のフォルダへ", "最新の情報に更新", "|", "フォルダ容量を計算", "|",
                "ファイルビュー", "シンボリックリンク", "ツリーマップ", "大きいファイル", "種類別" }));
        // The size basis and unit sit in the drive bar's row.
        auto* sizeBar = w.findChild<QToolBar*>(QStringLiteral("sizeBar"));
        QVERIFY(sizeBar);
        texts.clear();
        for (QAction* a : sizeBar->actions())
            texts << a->text();
        QCOMPARE(
            texts, QStringList({ "サイズの基準", "ディスク上のサイズ / ファイルサイズ", "サイズの単位", "KB / 自動" }));
        // The comparison with earlier analyses sits at the right of the path field.
        auto* comparison = w.findChild<QToolBar*>(QStringLiteral("comparisonBar"));
        QVERIFY(comparison);
        texts.clear();
        for (QAction* a : comparison->actions())
            texts << a->text();
        QCOMPARE(texts, QStringList({ "比較", "比較の基準", "削除されたフォルダを表示", "増減で色分け" }));
        // No action that does nothing hides anywhere in the window.
        QVERIFY(!w.actionByName("actionDebug"));
        // F5 reads the shown folder again; the style sheet reload moved to Ctrl+Shift+F5.
        QCOMPARE(w.actionByName("action")->shortcut(), QKeySequence(Qt::Key_F5));
        QVERIFY(!w.actionByName("actionL")->isEnabled());
        QVERIFY(!w.actionByName("actionR")->isEnabled());
        for (const char* name : { "actionL", "actionR", "action_moveParent", "action_calcFolder", "action_fileView",
                 "action_symbolicLink", "action_treemap", "action" })
            QVERIFY2(!w.actionByName(name)->icon().isNull(), name);
    }

    void startOrder()
    {
        testutil::WorkDir wd;
        Config::instance().load();
        UIMainWindow w;
        QStringList events;
        connect(&w, &UIMainWindow::signal_start, &w, [&events] { events << "start"; });
        connect(&w, &UIMainWindow::signal_selectPath, &w, [&events](const QString& p) { events << p; });
        w.start();
        // The drive bar asks for the root while the panes are still setting
        // up; the request after signal_start is the one that fills them.
        const QString root = driveRoot(Config::instance().driveLetter);
        QCOMPARE(events, QStringList({ root, "start", root }));
    }

    void browseModePair()
    {
        testutil::WorkDir wd;
        Config::instance().load();
        UIMainWindow w;
        w.start();
        QAction* file = w.actionByName("action_fileView");
        QAction* link = w.actionByName("action_symbolicLink");
        QSignalSpy spy(&w, &UIMainWindow::setBrowseMode);
        QVERIFY(file->isChecked());
        link->trigger();
        QVERIFY(link->isChecked());
        QVERIFY(!file->isChecked());
        file->trigger();
        file->trigger(); // the active mode stays checked and is announced again
        QVERIFY(file->isChecked());
        QVERIFY(!link->isChecked());
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QCOMPARE(spy.at(1).at(0).toInt(), 0);
        QCOMPARE(spy.at(2).at(0).toInt(), 0);
    }

    void toolbarActionsEmitRequests()
    {
        testutil::WorkDir wd;
        Config::instance().load();
        UIMainWindow w;
        w.start();
        QSignalSpy parent(&w, &UIMainWindow::signal_moveParent);
        QSignalSpy calc(&w, &UIMainWindow::signal_calcFolder);
        w.actionByName("action_moveParent")->trigger();
        QCOMPARE(parent.count(), 1);
        QCOMPARE(calc.count(), 0);
    }

    // Close, save, load, reopen: geometry and splitter come back.
    void geometrySurvivesRestart()
    {
        testutil::WorkDir wd;
        Config& c = Config::instance();
        c.load();
        QList<int> sizes;
        {
            UIMainWindow w;
            w.start();
            QVERIFY(c.splitterSize.isEmpty());
            w.show();
            w.move(40, 30);
            w.resize(700, 450);
            w.splitter()->setSizes({ 150, 550 });
            sizes = w.splitter()->sizes();
            w.close();
        }
        QVERIFY(!c.splitterSize.isEmpty());
        QCOMPARE(c.splitterSize, c.splitterSize.toLower());
        QCOMPARE(c.size, QSize(700, 450));
        c.save();
        c.reset();
        c.load();
        QCOMPARE(c.size, QSize(700, 450));
        UIMainWindow w2;
        w2.start();
        w2.show();
        QCOMPARE(w2.size(), QSize(700, 450));
        QCOMPARE(w2.splitter()->sizes(), sizes);
        w2.close();
    }

    void styleReload()
    {
        testutil::WorkDir wd;
        Config::instance().load();
        UIMainWindow w;
        QAction* refresh = UIMainWindow::addRefreshShortcut(&w);
        QCOMPARE(refresh->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5));
        qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }"));
        refresh->trigger(); // no development copy here: unstyled
        QCOMPARE(qApp->styleSheet(), QString());
        testutil::mkdirs(wd.path(), "main/src");
        QFile f(wd.path() + "/main/src/style.qss");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("QMainWindow { background-color: #FFF; }");
        f.close();
        refresh->trigger();
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QMainWindow { background-color: #FFF; }"));
        qApp->setStyleSheet(QString());
    }

    void resourceStyleSheet()
    {
        const QString qss = readText(QStringLiteral(":/res/style.qss"), 1);
        QVERIFY(qss.startsWith(QStringLiteral("QWidget"))); // the byte-order mark is not part of the text
        QVERIFY(qss.contains(QStringLiteral("#statusBar")));
    }
};

QTEST_MAIN(TestUIMainWindow)
#include "tst_uimainwindow.moc"
