/*
 * Sends key presses to a running window and checks what follows on disk, in the stored totals, in
 * the focus, the title and the status bar. init() gives each test its own window and its own
 * folder tree, with the list already showing the tree's root, so the tests do not depend on each
 * other's deletions. A test that deletes first calls pick() to select the row and focus the list,
 * then creates a BoxAnswer before the key press, because the answer is read as soon as keyClick()
 * returns.
 */
#include <memory>

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolBar>
#include <QWidgetAction>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "support/fileutil.h"
#include "views/orvtreewidget.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "window/uipathbar.h"
#include "window/uistatusbar.h"
#include "boxanswer.h"
#include "testutil.h"
#include "windowfixture.h"

using namespace testutil;

// The window driven from the keyboard alone: Delete and Shift+Delete with
// their questions, Ctrl+Q, Ctrl+R, the path field (F6, Ctrl+L), Tab's round,
// the keys in the tooltips, and the title that follows the folder.
class TestKeys : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;
    // Counted up by init(), so the folders are k1, k2 and so on, and no test meets files or stored
    // sizes left by an earlier one.
    int m_round = 0;
    std::unique_ptr<WindowFixture> m_fixture;

    // Valid only between init() and cleanup(); the fixture pointer is null outside them.
    UIMainWindow* window() const { return m_fixture->window.get(); }
    TreeViewFileBrowse* list() const { return window()->uiViewR()->fileList(); }

    // Shows folder and waits for its rows.
    void show(const QString& folder)
    {
        emit window()->signal_selectPath(folder);
        QTRY_COMPARE(windowtest::treePath(*window()), folder);
        QTRY_VERIFY(!list()->isReceivingRows());
    }
    // Selects the row named name in the file list and puts the keyboard there.
    void pick(const QString& name)
    {
        for (int i = 0; i < list()->rowCount(); ++i) {
            ItemR* row = list()->rowAt(i);
            // The whole text of the first column has to match, and the first such row wins. The
            // rows are walked once without waiting, so they must have arrived before the call.
            if (row->text(0) == name) {
                list()->setCurrentRow(row); // current and selected
                // A question box that closed leaves no window active offscreen.
                QApplication::setActiveWindow(window());
                list()->setFocus();
                QTRY_VERIFY(list()->hasFocus());
                return;
            }
        }
        QFAIL(qPrintable("no row " + name));
    }
    bool rowShown(const QString& name) const
    {
        // sizeShown() answers with this text for a missing row, so anything else means the row is
        // there.
        return windowtest::sizeShown(list(), name) != QStringLiteral("(no row)");
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }
    void init()
    {
        // Cleaned because show() compares the path as a string with the one the tree reports.
        m_root = QDir::cleanPath(m_dir.path()) + QStringLiteral("/k") + QString::number(++m_round);
        mkfile(m_root, "keep.txt", 100);
        mkfile(m_root, "trash-me.txt", 2000);
        // With the two files above and the one below, the tree holds 100 + 2000 + 3000 + 1000 =
        // 6100 bytes, 4000 of them in "gone".
        mkfile(m_root, "gone/inner/deep.bin", 3000);
        mkfile(m_root, "gone/top.bin", 1000);
        m_fixture = std::make_unique<WindowFixture>();
        window()->start();
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QApplication::setActiveWindow(window());
        // Focus and shortcuts work only in an active window, so no key may be sent before this.
        QVERIFY(QTest::qWaitForWindowActive(window()));
        show(m_root);
    }
    // Destroys the window before the next init(). Assigning over the old fixture instead would
    // build the new window while the old one still existed.
    void cleanup() { m_fixture.reset(); }

    void titleFollowsFolder()
    {
        QCOMPARE(window()->windowTitle(), fileName(m_root) + QStringLiteral(" - Dirkeep"));
        show(m_root + "/gone");
        QCOMPARE(window()->windowTitle(), QStringLiteral("gone - Dirkeep"));
    }

    void deleteAsksAndTrashes()
    {
        pick("trash-me.txt");
        {
            // The block ends this answer before the "yes" below is created, so the two never stand
            // ready together.
            BoxAnswer no(QMessageBox::No, BoxAnswer::Once);
            QTest::keyClick(list(), Qt::Key_Delete);
            QCOMPARE(no.seen, 1);
            QCOMPARE(no.title, QStringLiteral("確認"));
        }
        QVERIFY(QFileInfo::exists(m_root + "/trash-me.txt"));
        pick("trash-me.txt");
        BoxAnswer yes(QMessageBox::Yes, BoxAnswer::Once);
        QTest::keyClick(list(), Qt::Key_Delete);
        QCOMPARE(yes.seen, 1);
        QVERIFY(!QFileInfo::exists(m_root + "/trash-me.txt"));
        // The file is gone at once, but the row may leave the list later, so only this check is
        // retried.
        QTRY_VERIFY(!rowShown("trash-me.txt"));
    }

    void shiftDeleteDeletesForGood()
    {
        // Measured first, so the totals have something to lose.
        QSignalSpy analysed(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(m_root);
        QVERIFY(analysed.wait(20000));
        QCOMPARE(FileDB::sizeInfo(m_root).total, qint64(6100));
        // pick() does not wait for rows, so the list has to be complete first.
        QTRY_VERIFY(!list()->isReceivingRows());
        pick("gone");
        {
            BoxAnswer no(QMessageBox::No, BoxAnswer::Once);
            QTest::keyClick(list(), Qt::Key_Delete, Qt::ShiftModifier);
            QCOMPARE(no.title, QStringLiteral("完全に削除"));
        }
        QVERIFY(QFileInfo::exists(m_root + "/gone/inner/deep.bin"));
        pick("gone");
        BoxAnswer yes(QMessageBox::Yes, BoxAnswer::Once);
        QTest::keyClick(list(), Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(yes.seen, 1);
        QCOMPARE(yes.title, QStringLiteral("完全に削除"));
        QVERIFY(!QFileInfo::exists(m_root + "/gone"));
        // 6100 less the 4000 bytes in "gone" leaves 2100. No new analysis is started: the deletion
        // itself has to lower the stored total, which may take a moment.
        QTRY_COMPARE(FileDB::sizeInfo(m_root).total, qint64(2100));
        QTRY_VERIFY(!rowShown("gone"));
        QVERIFY(UIStatusBar::instance()->text().startsWith(QStringLiteral("完全に削除しました")));
    }

    void ctrlRAsksForTheAnalysis()
    {
        QSignalSpy asked(window(), &UIMainWindow::signal_calcFolder);
        // Stands ready in case the key brings up a question. The test is about the request being
        // sent, so it does not check whether a box was seen.
        BoxAnswer no(QMessageBox::No);
        QTest::keyClick(list(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(asked.count(), 1);
        QVERIFY(window()->actionByName("action_calcFolder")->toolTip().contains(QStringLiteral("Ctrl+R")));
    }

    void ctrlQQuitsSaving()
    {
        QTest::keyClick(list(), Qt::Key_Q, Qt::ControlModifier);
        // The fixture still owns the window after it has closed, so it can be asked whether it is
        // visible.
        QTRY_VERIFY(!window()->isVisible());
        QFile settings(Config::filePath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Read back from the file, not from the Config object in memory, to prove that quitting
        // wrote the folder to disk.
        const QJsonObject o = QJsonDocument::fromJson(settings.readAll()).object();
        QCOMPARE(o.value("lastFolder").toString(), m_root);
    }

    void pathField()
    {
        UIPathBar* path = window()->pathBar();
        QCOMPARE(path->text(), toNativePath(m_root));
        QTest::keyClick(list(), Qt::Key_F6);
        QTRY_VERIFY(path->hasFocus());
        // Moves the focus away again; otherwise the field would still have it from F6 and Ctrl+L
        // would pass without doing anything.
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(path->hasFocus());
        // A folder that is not there: said, and the text kept for mending.
        path->selectAll();
        // Typing replaces the selected text. Without the selection the new path would be inserted
        // into the old one.
        QTest::keyClicks(path, m_root + "/nowhere");
        QTest::keyClick(path, Qt::Key_Return);
        QCOMPARE(path->text(), m_root + "/nowhere");
        QVERIFY(UIStatusBar::instance()->text().contains(QStringLiteral("フォルダが見つかりません")));
        QCOMPARE(windowtest::treePath(*window()), m_root);
        // A folder that is: opened.
        path->selectAll();
        QTest::keyClicks(path, m_root + "/gone/inner");
        QTest::keyClick(path, Qt::Key_Return);
        QTRY_COMPARE(windowtest::treePath(*window()), m_root + "/gone/inner");
        QCOMPARE(window()->windowTitle(), QStringLiteral("inner - Dirkeep"));
    }

    void tabGoesRound()
    {
        // Tab goes from the tree to the list, to the path field and back to the tree. Each arrival
        // is waited for before the next key is sent.
        QWidget* tree = window()->uiViewL()->treeWidget();
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        QTest::keyClick(tree, Qt::Key_Tab);
        QTRY_VERIFY(list()->hasFocus());
        QTest::keyClick(list(), Qt::Key_Tab);
        QTRY_VERIFY(window()->pathBar()->hasFocus());
        QTest::keyClick(window()->pathBar(), Qt::Key_Tab);
        QTRY_VERIFY(tree->hasFocus());
        // One step backwards from the tree has to land on the path field, which checks the reverse
        // order across the point where the round closes.
        QTest::keyClick(tree, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(window()->pathBar()->hasFocus());
    }

    // In the default 800 x 600 window every toolbar shows each of its
    // entries whole: nothing hides behind an overflow button.
    void toolbarsWholeAt800()
    {
        window()->resize(800, 600);
        QTRY_COMPARE(window()->width(), 800);
        // Lets pending layout work finish, so the positions read below belong to the new size.
        QCoreApplication::processEvents();
        const QList<QToolBar*> bars = window()->findChildren<QToolBar*>();
        // Keeps the loop from passing because it found too few bars to check.
        QVERIFY(bars.size() >= 3);
        for (QToolBar* bar : bars) {
            QVERIFY2(bar->isVisible(), qPrintable(bar->objectName()));
            // A bar's own position is relative to its parent, so its corner is mapped to window
            // coordinates before the comparison.
            const QRect inWindow(bar->mapTo(window(), QPoint(0, 0)), bar->size());
            QVERIFY2(window()->rect().contains(inWindow), qPrintable(bar->objectName()));
            for (QAction* action : bar->actions()) {
                if (!action->isVisible())
                    continue;
                QWidget* shown = bar->widgetForAction(action);
                QVERIFY2(
                    shown && shown->isVisible(), qPrintable(bar->objectName() + QLatin1Char(' ') + action->text()));
                // An entry's geometry is given relative to the bar, so it is compared with the
                // bar's own rectangle, which starts at (0, 0). An entry cut off at the edge fails
                // here even if it counts as visible.
                QVERIFY2(bar->rect().contains(shown->geometry()), qPrintable(action->text()));
            }
        }
    }

    void everyToolbarTipNamesItsKey()
    {
        const QList<QAction*> actions = window()->toolBar()->actions()
            + window()->findChild<QToolBar*>(QStringLiteral("comparisonBar"))->actions();
        int named = 0;
        for (QAction* action : actions) {
            // Separators, hidden actions and embedded widgets are not expected to have a key.
            if (action->isSeparator() || !action->isVisible() || qobject_cast<QWidgetAction*>(action))
                continue;
            QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
            // NativeText spells the key the way the platform shows it to the user, which is the
            // form the tooltip has to contain.
            QVERIFY2(action->toolTip().contains(action->shortcut().toString(QKeySequence::NativeText)),
                qPrintable(action->toolTip()));
            ++named;
        }
        // If nearly everything were skipped above, the loop would prove nothing, so at least eight
        // actions must have been checked.
        QVERIFY(named >= 8);
    }
};

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
