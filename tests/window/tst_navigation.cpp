/*
 * Drives a real main window through folder changes and checks that the folder tree, the file list
 * and the selection history agree afterwards. Each test builds a Running, which starts the window
 * and closes it again when the test ends; most then move with SELECT, keys, mouse clicks or
 * actions. Results arrive through the event loop, so the checks poll with QTRY macros before plain
 * comparisons are made. Config and SelectiHistory are shared by all tests in the process, so they
 * are reset or cleared before a window starts. The folders under T are created once and used by
 * all tests.
 */
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QScrollBar>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "items/iteml.h"
#include "items/itemr.h"
#include "items/orvflatpushbutton.h"
#include "support/drive.h"
#include "views/orvtreewidget.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/selectihistory.h"
#include "window/uidrivebutton.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "testutil.h"

// Selects a folder as a click in the tree would, and waits for it.
#define SELECT(r, path)                                                                                                \
    do {                                                                                                               \
        emit(r).window->signal_selectPath(path);                                                                       \
        QTRY_COMPARE_WITH_TIMEOUT(treePath(*(r).window), path, 10000);                                                 \
        QTRY_COMPARE_WITH_TIMEOUT(SelectiHistory::instance()->current(), path, 10000);                                 \
    } while (false)

namespace {
// Receives what the program hands to the desktop instead of a real program.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Keeps growing across tests, since one catcher serves the whole class; a test that counts
    // entries has to clear it first.
    QList<QUrl> urls;
    // QDesktopServices calls this by its name through the meta-object system, so it has to stay
    // invokable and keep the name "open" that is passed to setUrlHandler.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

// Gives an empty string while the tree has no current item, or one that is not an ItemFileInfo.
// That lets QTRY_COMPARE poll it from the moment the window starts, before anything is selected.
QString treePath(UIMainWindow& window)
{
    auto* current = dynamic_cast<ItemFileInfo*>(window.uiViewL()->treeWidget()->currentItem());
    return current ? current->fullPath : QString();
}

QString listPath(UIMainWindow& window)
{
    return window.uiViewR()->fileList()->currentPath();
}

// A main window in a fresh working folder, brought up like the entry
// function does, shown and active so its keys work.
struct Running {
    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the window still has its working folder while it is torn down.
    testutil::WorkDir work;
    std::unique_ptr<UIMainWindow> window;

    // Pass false for loadSettings when the test has already put values into Config; the reset and
    // load here would otherwise replace them before start() reads them. An empty startPath stands
    // for a start without a folder on the command line.
    explicit Running(const QString& startPath = QString(), bool loadSettings = true)
    {
        if (loadSettings) {
            Config::instance().reset();
            Config::instance().load();
        }
        // Entries left by an earlier test would make "戻る" available right after the start and
        // upset the checks on the number of paths and the cursor.
        SelectiHistory::instance()->clear();
        // The spy has to exist before start(), because the load may finish while the window is
        // still coming up. For the same reason the count is looked at before waiting: wait() only
        // notices a signal that arrives after it is called.
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        window->start(startPath);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
    }
    // Closing comes first, while the window and its working folder both still exist; the members
    // are destroyed after this body.
    ~Running()
    {
        if (window)
            window->close();
    }
    QAction* action(const char* name) const { return window->actionByName(QString::fromLatin1(name)); }
};
} // namespace

// Moving around: the selection history behind "戻る" and "進む", the keys
// and mouse buttons, the folder given on the command line and the last
// folder of the previous run.
class TestNavigation : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // A, B and C are nested (a, a/b, a/b/c), so each is the parent of the next, while D lies
    // beside A. All are full paths below T, and file lies directly in A.
    QString T, A, B, C, D, file;
    UrlCatcher catcher;

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the environment is set up, so that standard locations asked for from
        // then on are the test ones and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        QVERIFY(tmp.isValid());
        // Paths are compared as plain strings throughout, so links in the temporary path are
        // resolved once here and every other path is built from the result.
        T = QDir(tmp.path()).canonicalPath();
        A = testutil::mkdirs(T, "a");
        B = testutil::mkdirs(T, "a/b");
        C = testutil::mkdirs(T, "a/b/c");
        D = testutil::mkdirs(T, "d");
        file = testutil::mkfile(T, "a/readme.txt", 12);
        // From here on a local file handed to QDesktopServices ends up in the catcher. Only the
        // "file" scheme is taken over.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }

    // The handler holds a pointer to the catcher, a member of this object, so it is withdrawn
    // before the object goes away.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void backForwardAndANewBranch()
    {
        Running r;
        QAction* back = r.action("actionL");
        QAction* forward = r.action("actionR");
        // The start selects the drive root by itself. Waiting for that keeps it from arriving
        // after the first SELECT and moving the selection away from A.
        QTRY_COMPARE(treePath(*r.window), driveRoot(defaultDrive()));
        SELECT(r, A);
        SELECT(r, B);
        SELECT(r, C);
        QTRY_VERIFY(back->isEnabled());
        QVERIFY(!forward->isEnabled());
        const QStringList before = SelectiHistory::instance()->paths();
        // Only the last three entries are compared, so what the start itself put in front does not
        // matter here. With the drive root first, the list is root, A, B, C and mid(1) gives A, B,
        // C.
        QCOMPARE(before.mid(before.size() - 3), QStringList({ A, B, C }));

        back->trigger();
        QTRY_COMPARE(treePath(*r.window), B);
        QTRY_COMPARE(listPath(*r.window), B);
        QTRY_VERIFY(forward->isEnabled());
        QVERIFY(back->isEnabled());
        back->trigger();
        QTRY_COMPARE(treePath(*r.window), A);
        // Selecting through the history adds nothing.
        QCOMPARE(SelectiHistory::instance()->paths(), before);

        forward->trigger();
        QTRY_COMPARE(treePath(*r.window), B);
        QCOMPARE(SelectiHistory::instance()->paths(), before);
        QTRY_VERIFY(forward->isEnabled());

        // A new folder from B drops C, which lay ahead.
        SELECT(r, D);
        // Worked through: root, A, B, C with the cursor on B becomes root, A, B, D. C is removed
        // and D takes its place, so the length stays the same.
        QStringList expected = before;
        expected.removeLast();
        expected.append(D);
        QCOMPARE(SelectiHistory::instance()->paths(), expected);
        QTRY_VERIFY(!forward->isEnabled());
        QVERIFY(back->isEnabled());
        // One step back from D has to reach B, the folder it was chosen from, and not the dropped
        // C.
        back->trigger();
        QTRY_COMPARE(treePath(*r.window), B);
    }

    // Back at the first entry "戻る" is off; with nothing ahead "進む" is off.
    void enabledStatesAtTheEnds()
    {
        Running r;
        QAction* back = r.action("actionL");
        QAction* forward = r.action("actionR");
        QTRY_COMPARE(treePath(*r.window), driveRoot(defaultDrive()));
        // The first folder is itself an entry, so the history starts with one path and not empty;
        // that entry has nothing before or after it.
        QTRY_COMPARE(SelectiHistory::instance()->paths().size(), 1);
        QVERIFY(!back->isEnabled());
        QVERIFY(!forward->isEnabled());
        SELECT(r, A);
        QTRY_VERIFY(back->isEnabled());
        back->trigger();
        QTRY_COMPARE(treePath(*r.window), driveRoot(defaultDrive()));
        QTRY_VERIFY(!back->isEnabled());
        QVERIFY(forward->isEnabled());
        // Nowhere to go: the action does nothing.
        r.window->goBack();
        // The cursor counts from zero: it was 1 on A, went to 0 with the step back, and must not
        // fall below that.
        QCOMPARE(SelectiHistory::instance()->cursor(), 0);
    }

    void historyKeysAndMouseButtons_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Alt+Left / Alt+Right") << "keys";
        QTest::newRow("mouse back / forward buttons") << "mouse";
    }

    void historyKeysAndMouseButtons()
    {
        QFETCH(QString, how);
        Running r;
        SELECT(r, A);
        SELECT(r, B);
        const QStringList before = SelectiHistory::instance()->paths();
        OrvTreeWidget* tree = r.window->uiViewL()->treeWidget();
        QWidget* list = r.window->uiViewR()->fileList()->viewport();
        // Back and forward are sent to different widgets on purpose: back goes to the window or
        // the file list, forward to the folder tree. Mouse clicks go to the viewport, because that
        // is the widget of a scroll area that receives them.
        auto goBack = [&] {
            if (how == "keys")
                QTest::keyClick(r.window.get(), Qt::Key_Left, Qt::AltModifier);
            else
                QTest::mouseClick(list, Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
        };
        auto goForward = [&] {
            if (how == "keys")
                QTest::keyClick(tree, Qt::Key_Right, Qt::AltModifier);
            else
                QTest::mouseClick(tree->viewport(), Qt::ForwardButton, Qt::NoModifier, QPoint(5, 5));
        };
        goBack();
        QTRY_COMPARE(treePath(*r.window), A);
        QTRY_COMPARE(listPath(*r.window), A);
        goForward();
        QTRY_COMPARE(treePath(*r.window), B);
        QCOMPARE(SelectiHistory::instance()->paths(), before);
    }

    void parentFolderKeys_data()
    {
        // Key and modifier travel as plain int, a type QFETCH handles without registration, and
        // are turned back into Qt types where the key is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier);
        QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier);
    }

    void parentFolderKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Running r;
        // Starting at C leaves room for two steps up: the key in the tree leads from C to B, the
        // same key in the list from B to A.
        SELECT(r, C);
        // From the folder tree and from the file list alike.
        QTest::keyClick(r.window->uiViewL()->treeWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(treePath(*r.window), B);
        QTRY_COMPARE(listPath(*r.window), B);
        QTest::keyClick(r.window->uiViewR()->fileList(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(treePath(*r.window), A);
    }

    void enterOnFileListRows()
    {
        Running r;
        SELECT(r, A);
        TreeViewFileBrowse* list = r.window->uiViewR()->fileList();
        // Rows arrive after the folder is selected, so the list must have finished and must know
        // both entries before one is made current. folderItem() is used for the file as well as
        // for the folder.
        QTRY_VERIFY(!list->isReceivingRows());
        QTRY_VERIFY(list->folderItem(B) && list->folderItem(file));

        // A file opens with its application.
        catcher.urls.clear();
        list->setFocus();
        list->setCurrentRow(list->folderItem(file));
        QTest::keyClick(list, Qt::Key_Return);
        // Compared without polling: the key event is handled inside keyClick, so the URL has to be
        // there when it returns.
        QCOMPARE(catcher.urls, QList<QUrl>({ QUrl::fromLocalFile(file) }));
        QCOMPARE(treePath(*r.window), A);

        // A folder opens in the tree and the list.
        list->setCurrentRow(list->folderItem(B));
        // Key_Enter with the keypad modifier is the Enter key of the number pad, the file above
        // used the main Return key; both have to open a row.
        QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(treePath(*r.window), B);
        QTRY_COMPARE(listPath(*r.window), B);
        // Still the one URL from the file: opening a folder must not hand it to the desktop as
        // well.
        QCOMPARE(catcher.urls.size(), 1);
    }

    // Each folder chosen is announced to the panes once, wherever it is
    // chosen: the tree does not announce again a folder it was told to show.
    void oneAnnouncementPerChoice_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click in the tree") << QStringLiteral("click");
        QTest::newRow("back") << QStringLiteral("back");
        QTest::newRow("forward") << QStringLiteral("forward");
        QTest::newRow("parent folder") << QStringLiteral("parent");
        QTest::newRow("folder row of the file list") << QStringLiteral("row");
        QTest::newRow("drive button") << QStringLiteral("drive");
    }

    // Brings the window to rest on a known folder, attaches a spy, makes one choice in the way
    // named by the row, and counts the announcements once everything has settled again.
    void oneAnnouncementPerChoice()
    {
        QFETCH(QString, how);
        Running r;
        QTRY_COMPARE(treePath(*r.window), driveRoot(defaultDrive()));
        SELECT(r, A);
        SELECT(r, B);
        TreeViewFileBrowse* list = r.window->uiViewR()->fileList();
        OrvTreeWidget* tree = r.window->uiViewL()->treeWidget();
        // Forward needs something ahead, so this case first steps back from B to A. It happens
        // before the spy is attached and is therefore not counted.
        if (how == QLatin1String("forward")) {
            r.action("actionL")->trigger();
            QTRY_COMPARE(treePath(*r.window), A);
        }
        // List and tree must have finished with the preparation, or a late signal from it could be
        // counted as part of the choice under test.
        QTRY_COMPARE(listPath(*r.window), treePath(*r.window));
        QTRY_VERIFY(!list->isReceivingRows());
        QTRY_VERIFY(!r.window->uiViewL()->isBusy());

        // SELECT emits this very signal, so the spy may only be created after the last SELECT.
        QSignalSpy announced(r.window.get(), &UIMainWindow::signal_selectPath);
        QString expected;
        if (how == QLatin1String("click")) {
            expected = A;
            ItemL* row = r.window->uiViewL()->findItem(A);
            QVERIFY(row);
            // visualItemRect() is in viewport coordinates, which is why the click goes to the
            // viewport and not to the tree.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(row).center());
        } else if (how == QLatin1String("back")) {
            expected = A;
            r.action("actionL")->trigger();
        } else if (how == QLatin1String("forward")) {
            expected = B;
            r.action("actionR")->trigger();
        } else if (how == QLatin1String("parent")) {
            expected = A;
            r.action("action_moveParent")->trigger();
        } else if (how == QLatin1String("row")) {
            expected = C;
            QTRY_VERIFY(list->folderItem(C) && list->isShown(list->folderItem(C)));
            list->setFocus();
            list->setCurrentRow(list->folderItem(C));
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            expected = driveRoot(defaultDrive());
            QTest::mouseClick(r.window->driveBar()->driveButton(defaultDrive()), Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(treePath(*r.window), expected, 10000);
        QTRY_COMPARE(listPath(*r.window), expected);
        QTRY_VERIFY(!r.window->uiViewL()->isBusy());
        QTRY_VERIFY(!list->isReceivingRows());
        // Gives events still queued a chance to run, so that a second announcement sent late is
        // counted too.
        QCoreApplication::processEvents();
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), expected);
    }

    // Enter that ends a rename belongs to the name editor: the row keeps its
    // new name and nothing is opened.
    void enterEndsARenameWithoutOpening()
    {
        // Made for this test alone and removed at its end under its new name, so the shared folder
        // D is left as it was found.
        const QString folder = testutil::mkdirs(T, "d/rename-me");
        Running r;
        SELECT(r, D);
        TreeViewFileBrowse* list = r.window->uiViewR()->fileList();
        QTRY_VERIFY(!list->isReceivingRows());
        QTRY_VERIFY(list->folderItem(folder));
        ItemR* row = list->folderItem(folder);
        list->setFocus();
        list->setCurrentRow(row);
        list->editName(row);
        // The editor is found through the keyboard focus, so the test waits until a line edit has
        // it. Its text is then selected, so typing replaces "rename-me" instead of adding to it.
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("renamed"));
        QTest::keyClick(editor, Qt::Key_Return);
        const QString renamed = D + QStringLiteral("/renamed");
        QTRY_VERIFY(QFileInfo(renamed).isDir());
        QVERIFY(!QFileInfo::exists(folder));
        // The row pointer was taken before the rename: the same item must carry the new path, not
        // a replacement created for it.
        QCOMPARE(row->fullPath, renamed);
        // That nothing opens cannot be polled for, because the paths are right from the beginning.
        // The pause leaves time for an unwanted change of folder to show up.
        QTest::qWait(200);
        QCOMPARE(listPath(*r.window), D);
        QCOMPARE(treePath(*r.window), D);
        QVERIFY(QDir(renamed).removeRecursively());
    }

    void startsOnTheFolderGiven_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("folder") << "a/b/c"
                                << "a/b/c";
        QTest::newRow("file: its folder") << "a/readme.txt"
                                          << "a";
    }

    void startsOnTheFolderGiven()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        Config::instance().reset();
        Config::instance().lastFolder = D; // the command line wins
        // Settings are not loaded here, otherwise the lastFolder set above would be gone and there
        // would be nothing for the command line to win against.
        Running r(T + "/" + given, false);
        QTRY_COMPARE_WITH_TIMEOUT(treePath(*r.window), T + "/" + shown, 10000);
        QTRY_COMPARE(listPath(*r.window), T + "/" + shown);
        // The tree is open down to it.
        auto* item = r.window->uiViewL()->treeWidget()->currentItem();
        // Begins at the parent, since the folder itself may stay closed; each one above it has to
        // be open for it to be visible.
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            QVERIFY(up->isExpanded());
        QVERIFY(r.window->uiViewL()->treeWidget()->selectedItems().contains(item));
    }

    // The start folder is not only selected but in sight, however deep it
    // lies and however many folders come before it at every level.
    void startFolderIsScrolledIntoView_data()
    {
        QTest::addColumn<bool>("asLastFolder");
        QTest::newRow("command line") << false;
        QTest::newRow("last folder") << true;
    }

    void startFolderIsScrolledIntoView()
    {
        QFETCH(bool, asLastFolder);
        QString deep = testutil::mkdirs(T, "many");
        // Each of the five levels gets s00 to s29, every one with a subfolder x, and then one z
        // folder that sorts after them and holds the next level. The target ends up as
        // many/z0/z1/z2/z3/z4, with 30 siblings before it at each level.
        for (int level = 0; level < 5; ++level) {
            for (int i = 0; i < 30; ++i)
                testutil::mkdirs(deep, QStringLiteral("s%1/x").arg(i, 2, 10, QLatin1Char('0')));
            deep = testutil::mkdirs(deep, QStringLiteral("z%1").arg(level));
        }
        Config::instance().reset();
        if (asLastFolder)
            Config::instance().lastFolder = deep;
        // The same folder reaches the window in one of two ways: as the argument, or through
        // lastFolder with an empty argument.
        Running r(asLastFolder ? QString() : deep, false);
        OrvTreeWidget* tree = r.window->uiViewL()->treeWidget();
        QTRY_COMPARE_WITH_TIMEOUT(treePath(*r.window), deep, 10000);
        // Until the tree has taken in everything the start brought.
        QTRY_VERIFY_WITH_TIMEOUT(!r.window->uiViewL()->isBusy(), 10000);
        QTRY_COMPARE(listPath(*r.window), deep);
        const auto inView = [tree] {
            // visualItemRect() gives an empty rectangle for an item that is not visible, for
            // example below a closed parent, so that is ruled out before the edges are compared
            // with the viewport.
            const QRect row = tree->visualItemRect(tree->currentItem());
            return !row.isEmpty() && row.top() >= 0 && row.bottom() <= tree->viewport()->height();
        };
        QTRY_VERIFY(inView());
        // Shows that the tree really had to scroll; in a viewport tall enough for all rows the
        // check above would prove nothing.
        QVERIFY(tree->verticalScrollBar()->value() > 0);
    }

    void missingStartFolderStartsNormallyAndSaysSo()
    {
        const QString missing = T + "/not/there";
        Running r(missing);
        QTRY_COMPARE(treePath(*r.window), driveRoot(defaultDrive()));
        // After the cache load's own message.
        QTRY_COMPARE(UIStatusBar::instance()->text(), QStringLiteral("フォルダが見つかりません: ") + missing);
        QVERIFY(UIStatusBar::instance()->isShowingText());
    }

    void lastFolderIsKeptAndRestored()
    {
        QString settings;
        {
            Running r;
            SELECT(r, B);
            // Closing is what puts the current folder into Config; it has to happen before save(),
            // which writes it to the settings file.
            r.window->close();
            QCOMPARE(Config::instance().lastFolder, B);
            Config::instance().save();
            settings = r.work.path() + "/" + Config::filePath();
            const QJsonObject json = QJsonDocument::fromJson(testutil::readBytes(settings)).object();
            QCOMPARE(json.value("lastFolder").toString(), B);

            // The next start, in the same working folder, reads it back.
            Config::instance().reset();
            // After the reset B is no longer in memory, so finding it again shows that it came
            // from the file.
            Config::instance().load();
            QCOMPARE(Config::instance().lastFolder, B);
            // Destroyed explicitly before the new window is made. Assigning directly would
            // construct the second window while the first still exists, as the old one is only
            // released afterwards.
            r.window.reset();
            SelectiHistory::instance()->clear();
            r.window = std::make_unique<UIMainWindow>();
            r.window->start();
            QTRY_COMPARE_WITH_TIMEOUT(treePath(*r.window), B, 10000);
            QTRY_COMPARE(listPath(*r.window), B);
        }
    }

    void missingLastFolderGivesTheDriveRoot()
    {
        Config::instance().reset();
        // Set after the reset, and kept by passing false to Running; this path is never created.
        Config::instance().lastFolder = T + "/gone";
        Running r(QString(), false);
        QTRY_COMPARE(treePath(*r.window), driveRoot(defaultDrive()));
        QTRY_COMPARE(listPath(*r.window), driveRoot(defaultDrive()));
        // Nothing is said about it: the folder was simply removed since.
        QVERIFY(!UIStatusBar::instance()->text().contains(QStringLiteral("gone")));
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
