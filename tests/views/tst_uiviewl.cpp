/*
 * Drives the folder tree pane inside a complete main window over real temporary folders, and
 * checks which rows exist, which one is current, what the status text says and which signals go
 * out. A typical test makes folders under T, builds an Env, starts it, acts through a window
 * signal or on the tree itself, and calls settle() before it looks at what the tasks delivered.
 * Three tests need no window and work on a bare pane. T is emptied before each test, but the
 * selection history, FileDB and the status bar are shared instances, so several tests note the
 * history's length first and compare just what was added.
 */
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <QMenu>

#include <algorithm>
#include <memory>

#include "testutil.h"
#include "boxanswer.h"
#include "windowfixture.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/iteml.h"
#include "items/uirowlinkitem.h"
#include "support/drive.h"
#include "support/shell.h"
#include "views/orvtreewidget.h"
#include "views/uiviewl.h"
#include "window/selectihistory.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"

// QSignalSpy keeps signal arguments as QVariant, so the item pointer carried by itemClicked needs
// a metatype. The declaration here serves the compiler, and initTestCase() registers the type for
// use at run time.
Q_DECLARE_METATYPE(QTreeWidgetItem*)

namespace {

// A whole main window in a fresh working folder, started like the program.
struct Env : WindowFixture {
    // Takes the window down in an order that leaves no task without its pane.
    ~Env()
    {
        // First the tasks end, then the events they queued are delivered while the tree still
        // exists, and last the window goes. With the window destroyed first, a running task or a
        // queued item would meet a pane that is gone.
        view->dropPendingTasksAndWait();
        QCoreApplication::processEvents();
        window.reset();
    }

    // Until no task runs or waits and every queued item has arrived.
    bool settle()
    {
        // At most 6000 rounds with a wait of 5 ms each, so about 30 seconds of waiting before the
        // caller gets false.
        for (int round = 0; round < 6000; ++round) {
            QCoreApplication::processEvents();
            // Idle has to be seen twice with the events handled in between: an event delivered
            // after the first idle answer may itself start another task.
            if (!view->isBusy()) {
                QCoreApplication::processEvents();
                if (!view->isBusy())
                    return true;
            }
            QTest::qWait(5);
        }
        return false;
    }
    bool start()
    {
        // The spies of a test that wants to see the first selection must exist before this call,
        // since the window sends its signals during the start.
        window->start();
        return settle();
    }
    bool select(const QString& path)
    {
        // False means that the tasks did not come to rest in time, not that the path is missing: a
        // path that does not exist still gives true, as missingPathLeavesNoCurrentItem() relies
        // on.
        emit window->signal_selectPath(path);
        return settle();
    }
    // Null while the path has no row. Rows are made lazily, so a folder can be on the disk and
    // still give null here.
    ItemL* item(const QString& path) const { return view->findItem(path); }
    QString status() const { return UIStatusBar::instance()->text(); }
};

// Takes the direct children in row order, hidden ones included. Tests about order compare the list
// as it is; the others sort it first.
QStringList childNames(QTreeWidgetItem* item)
{
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i)
        names.append(item->child(i)->text(0));
    return names;
}

} // namespace

// The folder tree pane with its folder items, on real folders.
class TestUIViewL : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // Path of tmp without a slash at its end, so an item's path is T plus "/name" and can be
    // compared with fullPath directly.
    QString T;

private Q_SLOTS:
    void initTestCase()
    {
        // Sends Qt's standard locations to test folders, so what is stored through them stays
        // apart from the user's own settings. It has to come before the first window is built.
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<QTreeWidgetItem*>();
        QVERIFY(tmp.isValid());
        T = tmp.path();
    }

    void init()
    {
        // The folder itself goes and is made again under the same path, so T stays valid and tmp
        // still removes it at the end of the run.
        QDir(T).removeRecursively();
        QDir().mkpath(T);
    }

    void formOfThePane()
    {
        UIViewL pane;
        QCOMPARE(pane.objectName(), QStringLiteral("UIViewL"));
        QCOMPARE(pane.size(), QSize(464, 392));
        QCOMPARE(pane.windowTitle(), QStringLiteral("Form"));
        auto* layout = qobject_cast<QVBoxLayout*>(pane.layout());
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(layout->spacing(), 0);
        // Left, top, right, bottom: the pane has no margin on its right side.
        QCOMPARE(layout->contentsMargins(), QMargins(2, 2, 0, 2));
        QCOMPARE(layout->count(), 1);
        OrvTreeWidget* tree = pane.treeWidget();
        // QCOMPARE wants the same type on both sides, hence the cast from the tree to QWidget*.
        QCOMPARE(layout->itemAt(0)->widget(), static_cast<QWidget*>(tree));
        QCOMPARE(tree->objectName(), QStringLiteral("treeWidget"));
        QCOMPARE(tree->columnCount(), 1);
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("名前"));
        QVERIFY(tree->alternatingRowColors());
        QCOMPARE(tree->indentation(), 16);
        QVERIFY(tree->uniformRowHeights());
        // Sorted by name, kept in order by the pane rather than by Qt.
        QVERIFY(tree->header()->isSortIndicatorShown());
        QVERIFY(tree->header()->sectionsClickable());
        QVERIFY(!tree->isHeaderHidden());
        QCOMPARE(tree->header()->minimumSectionSize(), 16);
        QCOMPARE(tree->sortColumn(), 0);
        QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(tree->topLevelItemCount(), 0);
    }

    // A second registration under the same path replaces the first, in contrast to claimItem(),
    // which keeps it.
    void registryInsertsAndReplaces()
    {
        UIViewL pane;
        QVERIFY(pane.findItem(QStringLiteral("/nowhere")) == nullptr);
        // Invented addresses that are compared and not followed. The test therefore also demands
        // that registering, finding and destroying the pane leave the item's contents alone;
        // reading through such a pointer would crash.
        auto* a = reinterpret_cast<ItemL*>(quintptr(0x10));
        auto* b = reinterpret_cast<ItemL*>(quintptr(0x20));
        pane.registerItem(QStringLiteral("/x"), a);
        QCOMPARE(pane.findItem(QStringLiteral("/x")), a);
        pane.registerItem(QStringLiteral("/x"), b);
        QCOMPARE(pane.findItem(QStringLiteral("/x")), b);
    }

    // The item of a folder made by two tasks at once: the first one
    // registered is kept, and the second caller is told so.
    void claimKeepsTheFirstItem()
    {
        UIViewL pane;
        auto* a = reinterpret_cast<ItemL*>(quintptr(0x10));
        auto* b = reinterpret_cast<ItemL*>(quintptr(0x20));
        QCOMPARE(pane.claimItem(QStringLiteral("/y"), a), a);
        // The answer is the item that holds the path. A caller compares it with its own pointer: b
        // came in and a came back, so b lost and must not be put into the tree.
        QCOMPARE(pane.claimItem(QStringLiteral("/y"), b), a);
        QCOMPARE(pane.findItem(QStringLiteral("/y")), a);
    }

    void startShowsTheRootOfTheDrive()
    {
        Env e;
        QCOMPARE(e.view->objectName(), QStringLiteral("viewL"));
        // Both spies and the history length are taken before the start, because the drive change
        // and the first history entry come about during it.
        QSignalSpy changed(e.window.get(), &UIMainWindow::signal_changeDrive);
        QSignalSpy reported(e.view, &UIViewL::signal_itemSelectionChanged);
        const int before = SelectiHistory::instance()->paths().size();
        QVERIFY(e.start());
        QCOMPARE(e.tree->topLevelItemCount(), 1);
        auto* root = dynamic_cast<ItemL*>(e.tree->topLevelItem(0));
        QVERIFY(root);
        QCOMPARE(root->fullPath, QStringLiteral("/"));
        QCOMPARE(e.item(QStringLiteral("/")), root);
        // The expected text is built from the volume label of the machine at hand, so the test
        // fixes only the form, which for this drive ends in " (/)".
        QCOMPARE(root->text(0), driveRootText(volumeLabel(QStringLiteral("/")), QLatin1Char('/')));
        QVERIFY(root->text(0).endsWith(QStringLiteral(" (/)")));
        QVERIFY(root->isExpanded());
        // Two levels are known: the folders of "/" and theirs.
        QVERIFY(root->childCount() > 0);
        QVERIFY(root->childByName(QStringLiteral("tmp")));
        QVERIFY(e.item(QStringLiteral("/tmp")));
        // The temporary folder's first two levels below "/" (/tmp and its
        // sub-folder, or those of a deeper TMPDIR).
        const QStringList parts = T.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // With T as /tmp/tst-abc the parts are "tmp" and "tst-abc", and both /tmp and /tmp/tst-abc
        // must have a row. With fewer than two parts the check below would read past the list.
        QVERIFY(parts.size() >= 2);
        QVERIFY(e.item(QLatin1Char('/') + parts.at(0)));
        QVERIFY(e.item(QLatin1Char('/') + parts.at(0) + QLatin1Char('/') + parts.at(1)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QChar>(), QLatin1Char('/'));
        QCOMPARE(e.tree->currentItem(), root);
        QCOMPARE(reported.count(), 0); // a drive change is not reported
        // The history outlives the window and holds entries of earlier tests; mid(before) cuts
        // those off.
        const QStringList history = SelectiHistory::instance()->paths().mid(before);
        QCOMPARE(history, QStringList({ QStringLiteral("/") }));
    }

    // Follows one branch a/b/c/d down. Selecting T gives rows to a and .hid, opening T adds a/b,
    // a/b2 and .hid/x, and opening a adds a/b/c, so d still has no row at the end.
    void fillsLazilyOneLevelDeeper()
    {
        testutil::mkdirs(T, QStringLiteral("a/b/c/d"));
        testutil::mkdirs(T, QStringLiteral("a/b2"));
        testutil::mkdirs(T, QStringLiteral(".hid/x"));
        testutil::mkfile(T, QStringLiteral("a/file.txt"), 10);
        Env e;
        QVERIFY(e.start());
        QSignalSpy reported(e.view, &UIViewL::signal_itemSelectionChanged);
        QVERIFY(e.select(T));
        ItemL* t = e.item(T);
        QVERIFY(t);
        QCOMPARE(e.tree->currentItem(), t);
        QCOMPARE(reported.count(), 1); // within the drive the selection is reported
        QVERIFY(!t->isExpanded());
        // Its parent was opened to show it, so its own sub-folders are known.
        QVERIFY(e.item(T + QStringLiteral("/a")));
        // Folders whose name starts with a dot get rows like the others.
        QVERIFY(e.item(T + QStringLiteral("/.hid")));
        // The folder is on the disk, but T is still closed, so nothing has asked for the level
        // below its children.
        QVERIFY(!e.item(T + QStringLiteral("/a/b")));

        t->setExpanded(true);
        QVERIFY(e.settle());
        ItemL* a = e.item(T + QStringLiteral("/a"));
        QCOMPARE(a->parent(), static_cast<QTreeWidgetItem*>(t));
        QVERIFY(e.item(T + QStringLiteral("/a/b")));
        QVERIFY(e.item(T + QStringLiteral("/a/b2")));
        QVERIFY(e.item(T + QStringLiteral("/.hid/x")));
        QVERIFY(!e.item(T + QStringLiteral("/a/b/c")));
        // Files get no row, even when their folder has been listed.
        QVERIFY(!e.item(T + QStringLiteral("/a/file.txt")));
        QStringList names = childNames(a);
        // The order of rows is the matter of rowsArriveInNameOrder(), so it is taken out of the
        // comparison here.
        names.sort();
        QCOMPARE(names, QStringList({ QStringLiteral("b"), QStringLiteral("b2") }));
        QCOMPARE(e.item(T + QStringLiteral("/a/b"))->parent(), static_cast<QTreeWidgetItem*>(a));

        a->setExpanded(true);
        QVERIFY(e.settle());
        QVERIFY(e.item(T + QStringLiteral("/a/b/c")));
        QVERIFY(!e.item(T + QStringLiteral("/a/b/c/d")));
    }

    // The first selection changes the drive and is made silently; the
    // folders opened to show it still learn one level more than they show.
    void startFolderAndItsNeighboursCanBeOpened()
    {
        testutil::mkdirs(T, QStringLiteral("start/inner/deeper"));
        testutil::mkdirs(T, QStringLiteral("neighbour/below"));
        const QString start = T + QStringLiteral("/start");
        Env e;
        QSignalSpy reported(e.view, &UIViewL::signal_itemSelectionChanged);
        // Starts straight at a folder below the root, so the drive change and the opening of all
        // the parents happen within one selection.
        e.window->start(start);
        QVERIFY(e.settle());
        ItemL* item = e.item(start);
        QVERIFY(item);
        QCOMPARE(e.tree->currentItem(), item);
        QCOMPARE(reported.count(), 0); // still not reported as a user's selection
        // The started folder shows its mark.
        QTRY_COMPARE(childNames(item), QStringList { QStringLiteral("inner") });
        QVERIFY(e.item(T + QStringLiteral("/neighbour")));
        // Only what is shown plus one level.
        QVERIFY(!e.item(start + QStringLiteral("/inner/deeper")));
    }

    void reopeningAddsOnlyNewFolders()
    {
        testutil::mkdirs(T, QStringLiteral("a/b"));
        testutil::mkdirs(T, QStringLiteral("a/c"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        ItemL* t = e.item(T);
        t->setExpanded(true);
        QVERIFY(e.settle());
        // The marks one level down may come with a later pass over the
        // shown folder; wait for them (they must come).
        QTRY_VERIFY(e.item(T + QStringLiteral("/a")) && e.item(T + QStringLiteral("/a"))->childCount() == 2);
        ItemL* a = e.item(T + QStringLiteral("/a"));

        testutil::mkdirs(T, QStringLiteral("a/new"));
        testutil::mkdirs(T, QStringLiteral("sibling")); // a child of the opened folder itself
        // The folder has to be closed first: expanding an item that is already open does nothing
        // in Qt, so no new listing would begin.
        t->setExpanded(false);
        t->setExpanded(true);
        QVERIFY(e.settle());
        QStringList names = childNames(a);
        names.sort();
        // b and c still appear once each, so a second listing leaves out the folders that already
        // have a row.
        QCOMPARE(names, QStringList({ QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("new") }));
        // Opening lists the children's sub-folders, not the folder's own.
        QVERIFY(!e.item(T + QStringLiteral("/sibling")));
    }

    // Going to another drive hides the root of the old one and keeps its item. The test goes from
    // "/" to x:, back, and to x: again, and there are two root items from the first change on.
    void anotherDriveAndBackKeepsOneRoot()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        Env e;
        QVERIFY(e.start());
        QSignalSpy changed(e.window.get(), &UIMainWindow::signal_changeDrive);
        QSignalSpy reported(e.view, &UIViewL::signal_itemSelectionChanged);
        // The pointer is used right through to the end, which holds because the root item is
        // hidden and shown again instead of being made anew.
        auto* slashRoot = e.tree->topLevelItem(0);

        // On POSIX "x:/..." is a drive whose root is no root folder.
        QVERIFY(e.select(QStringLiteral("x:/nothing")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QChar>(), QLatin1Char('x'));
        QCOMPARE(e.tree->topLevelItemCount(), 2);
        // The position of the new root among the top level items is left open: whichever of the
        // two is not the old root is taken.
        QTreeWidgetItem* xRoot
            = e.tree->topLevelItem(0) == slashRoot ? e.tree->topLevelItem(1) : e.tree->topLevelItem(0);
        QVERIFY(slashRoot->isHidden());
        QVERIFY(!xRoot->isHidden());
        QCOMPARE(xRoot->childCount(), 0);
        QCOMPARE(e.status(), QStringLiteral("ルートではない"));
        QVERIFY(e.tree->currentItem() == nullptr);
        QCOMPARE(reported.count(), 0);

        QVERIFY(e.select(T + QStringLiteral("/a")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(e.tree->topLevelItemCount(), 2);
        QVERIFY(!slashRoot->isHidden());
        QVERIFY(xRoot->isHidden());
        QCOMPARE(e.tree->currentItem(), e.item(T + QStringLiteral("/a")));
        QCOMPARE(reported.count(), 0); // the new selection after a drive change is not reported

        // Another path on the same drive letter: the root made for x: earlier is found again, so
        // the number of top level items stays at two while the drive change is still announced.
        QVERIFY(e.select(QStringLiteral("x:/other")));
        QCOMPARE(e.tree->topLevelItemCount(), 2);
        QVERIFY(slashRoot->isHidden());
        QVERIFY(!xRoot->isHidden());
        QCOMPARE(changed.count(), 3);
    }

    void samePathTwiceStartsOneTask()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        testutil::mkdirs(T, QStringLiteral("b"));
        Env e;
        QVERIFY(e.start());
        QSignalSpy focused(e.view, &UIViewL::signal_focusItem);
        const int before = SelectiHistory::instance()->paths().size();
        const QString a = T + QStringLiteral("/a");
        const QString b = T + QStringLiteral("/b");
        // Both requests go out with no event handling between them, so the second meets the first
        // while it is still pending and must add neither a task nor a history entry.
        emit e.window->signal_selectPath(a);
        emit e.window->signal_selectPath(a);
        QVERIFY(e.settle());
        QCOMPARE(focused.count(), 1);
        QCOMPARE(SelectiHistory::instance()->paths().mid(before), QStringList({ a }));

        // A, B, A: three entries, each selection in order even while one runs.
        emit e.window->signal_selectPath(b);
        emit e.window->signal_selectPath(a);
        QVERIFY(e.settle());
        // Just a repeat of the path asked for last is dropped. The second a comes after b and
        // counts, so the focus signals add up to 1 + 2 = 3.
        QCOMPARE(SelectiHistory::instance()->paths().mid(before), QStringList({ a, b, a }));
        QCOMPARE(focused.count(), 3);
        QCOMPARE(e.tree->currentItem(), e.item(a));
    }

    void aSelectionWaitsForTheRunningOne()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        Env e;
        const int before = SelectiHistory::instance()->paths().size();
        e.window->start(); // its task fills two levels below "/": it is still running
        // Checked before any events are handled; after settle() there would be no running task
        // left to wait for and the test would prove nothing.
        QVERIFY(e.view->isBusy());
        emit e.window->signal_selectPath(T + QStringLiteral("/a"));
        // The text is there as soon as the request is made, before any event is handled. The space
        // at its end belongs to it.
        QCOMPARE(e.status(), QStringLiteral("フォルダを読み込んでいます "));
        QVERIFY(UIStatusBar::instance()->isShowingText());
        QVERIFY(e.settle());
        // The root comes first although the second request arrived while it was still loading, so
        // the waiting selection neither overtakes the running one nor replaces it.
        QCOMPARE(SelectiHistory::instance()->paths().mid(before),
            QStringList({ QStringLiteral("/"), T + QStringLiteral("/a") }));
        QCOMPARE(e.tree->currentItem(), e.item(T + QStringLiteral("/a")));
    }

    void missingPathLeavesNoCurrentItem()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T + QStringLiteral("/a")));
        QVERIFY(e.tree->currentItem());
        // Two levels are missing, and no row may be made for either. The folder that was current
        // before must not stay current, or the tree would show a selection that differs from the
        // path asked for.
        QVERIFY(e.select(T + QStringLiteral("/missing/deeper")));
        QVERIFY(e.item(T));
        QVERIFY(!e.item(T + QStringLiteral("/missing")));
        QVERIFY(!e.item(T + QStringLiteral("/missing/deeper")));
        QVERIFY(e.tree->currentItem() == nullptr);
        QVERIFY(e.tree->selectedItems().isEmpty());
    }

    void linksAreNeverFilled()
    {
        testutil::mkdirs(T, QStringLiteral("a/b/c"));
        // The link leads to a folder that does have a sub-folder, so an empty row for it proves
        // that links are not followed and not merely that there was nothing to list.
        testutil::mklink(T + QStringLiteral("/a"), T, QStringLiteral("link"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        ItemL* t = e.item(T);
        t->setExpanded(true);
        QVERIFY(e.settle());
        ItemL* link = e.item(T + QStringLiteral("/link"));
        QVERIFY(link);
        QVERIFY(e.item(T + QStringLiteral("/a/b")));
        QCOMPARE(link->childCount(), 0);
        QVERIFY(!e.item(T + QStringLiteral("/link/b")));
        // Opening the link by hand is a second way to ask for its contents, and it must list
        // nothing as well.
        link->setExpanded(true);
        QVERIFY(e.settle());
        QCOMPARE(link->childCount(), 0);
        // A link shows the folder picture.
        QCOMPARE(link->icon(0).pixmap(16, 16).toImage(),
            QIcon(QStringLiteral(":/res/icon/folder.png")).pixmap(16, 16).toImage());
    }

    void arrowKeysSelectEachFolder()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        testutil::mkdirs(T, QStringLiteral("b"));
        Env e;
        QVERIFY(e.start());
        // The tree can take the keyboard focus only in a window that is really shown, so the test
        // waits until it is exposed before it sends keys.
        e.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(e.window.get()));
        QVERIFY(e.select(T));
        ItemL* t = e.item(T);
        t->setExpanded(true);
        QVERIFY(e.settle());
        e.tree->setFocus();
        // Leaves the file list on purpose; without this the later check that action_fileView is on
        // could pass with nothing having switched back.
        e.window->selectBrowseMode(e.window->actionByName(QStringLiteral("action_symbolicLink")));
        QSignalSpy selected(e.window.get(), &UIMainWindow::signal_selectPath);
        // Qt itself sends itemClicked for the mouse. Here an arrow key must send it too, and once
        // for the move, because a second one would ask for the folder twice.
        QSignalSpy clicked(e.tree, &QTreeWidget::itemClicked);
        // T is open, so the next row down is its first child, a. As a is closed, the key after
        // that goes to b.
        QTest::keyClick(e.tree, Qt::Key_Down);
        QVERIFY(e.settle());
        QCOMPARE(e.tree->currentItem(), e.item(T + QStringLiteral("/a")));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), T + QStringLiteral("/a"));
        // Choosing a folder brings the file list back.
        QVERIFY(e.window->actionByName(QStringLiteral("action_fileView"))->isChecked());
        QTest::keyClick(e.tree, Qt::Key_Down);
        QVERIFY(e.settle());
        QCOMPARE(e.tree->currentItem(), e.item(T + QStringLiteral("/b")));
        QCOMPARE(selected.last().at(0).toString(), T + QStringLiteral("/b"));
        QCOMPARE(SelectiHistory::instance()->paths().last(), T + QStringLiteral("/b"));
        QTest::keyClick(e.tree, Qt::Key_Up);
        QVERIFY(e.settle());
        QCOMPARE(selected.last().at(0).toString(), T + QStringLiteral("/a"));
    }

    void parentFolderAndDriveRoot()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T + QStringLiteral("/a")));
        QSignalSpy selected(e.window.get(), &UIMainWindow::signal_selectPath);
        emit e.window->signal_moveParent();
        QVERIFY(e.settle());
        QCOMPARE(selected.count(), 1); // the request; the tree does not announce it again
        QCOMPARE(selected.at(0).at(0).toString(), T);
        QCOMPARE(e.tree->currentItem(), e.item(T));

        QVERIFY(e.select(QStringLiteral("/")));
        e.tree->setCurrentItem(e.item(QStringLiteral("/")));
        QVERIFY(e.settle());
        // Selecting "/" went through the same signal, so the spy is emptied and the zero below
        // speaks of the move to the parent alone.
        selected.clear();
        emit e.window->signal_moveParent();
        QVERIFY(e.settle());
        QCOMPARE(selected.count(), 0);
        QCOMPARE(e.tree->currentItem(), e.item(QStringLiteral("/")));

        // With no current item there is no folder to go up from, and the request must pass without
        // a signal.
        e.tree->setCurrentItem(nullptr);
        e.tree->clearSelection();
        emit e.window->signal_moveParent();
        QCOMPARE(selected.count(), 0);
    }

    void folderSizeAsksAndRefusesLinks()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        testutil::mklink(T + QStringLiteral("/a"), T, QStringLiteral("link"));
        Env e;
        QVERIFY(e.start());
        QSignalSpy started(FileDB::instance(), &FileDB::signal_startAnalize);

        QVERIFY(e.select(T));
        // The answer has to be set up before the request: the question is asked and answered
        // within the emit, so seen is already 1 on the line after it.
        BoxAnswer no(QMessageBox::No, BoxAnswer::Once);
        emit e.window->signal_calcFolder();
        QCOMPARE(no.seen, 1);
        QCOMPARE(no.title, QStringLiteral("確認"));
        QCOMPARE(no.text, T + QStringLiteral("以下のフォルダ容量を計算します。\nよろしいですか？"));
        QCOMPARE(started.count(), 0);

        e.item(T)->setExpanded(true);
        QVERIFY(e.settle());
        // The link's own row is made current, since the refusal depends on the selected item being
        // a link and not on where it leads.
        e.tree->setCurrentItem(e.item(T + QStringLiteral("/link")));
        QVERIFY(e.settle());
        BoxAnswer none(QMessageBox::No, BoxAnswer::Once);
        emit e.window->signal_calcFolder();
        QCOMPARE(e.status(), QStringLiteral("選択されたアイテムはシンボリックリンクです"));
        // Gives a box that might open late the time to do so; without the wait a count of zero
        // would say little.
        QTest::qWait(50);
        QCOMPARE(none.seen, 0);
        QCOMPARE(started.count(), 0);
    }

    void folderSizeYesStartsTheAnalysis()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        testutil::mkfile(T, QStringLiteral("a/f.bin"), 4096);
        Env e;
        QVERIFY(e.start());
        QSignalSpy started(FileDB::instance(), &FileDB::signal_startAnalize);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        QVERIFY(e.select(T));
        BoxAnswer yes(QMessageBox::Yes, BoxAnswer::Once);
        emit e.window->signal_calcFolder();
        QCOMPARE(yes.seen, 1);
        // The analysis goes on after the emit has returned, so its end is polled for, up to 20
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 20000);
        QCOMPARE(started.count(), 1);
        // One file of 4096 bytes lies in the folder, and the sum must be exactly that: the
        // folder's own entry on the disk adds nothing.
        QCOMPARE(FileDB::folderSize(T + QStringLiteral("/a")), qint64(4096));
    }

    void deletedFolderIsHidden()
    {
        testutil::mkdirs(T, QStringLiteral("a/b"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        e.item(T)->setExpanded(true);
        QVERIFY(e.settle());
        ItemL* b = e.item(T + QStringLiteral("/a/b"));
        QVERIFY(b && !b->isHidden());
        // The row is hidden by the time the emit returns, so no settle() is needed. The item is
        // kept, which is why b can still be asked afterwards, and the folder above it stays
        // visible.
        emit e.window->deleteItem(T + QStringLiteral("/a/b"));
        QVERIFY(b->isHidden());
        QVERIFY(!e.item(T + QStringLiteral("/a"))->isHidden());
    }

    void deletedPathNotInTheTree_data()
    {
        // rel is put behind T to make the path that is announced as deleted; walked is the part of
        // it that the status text must name, up to the step that failed.
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("walked");
        // The walk ends at the first name without a row, so the text names /zz and not the whole
        // /zz/yy.
        QTest::newRow("missing name") << QStringLiteral("/zz/yy") << QStringLiteral("/zz");
        // The folder a is found, but the slash behind it leaves one more, empty name to look for,
        // and that one fails.
        QTest::newRow("trailing slash") << QStringLiteral("/a/") << QStringLiteral("/a/");
        // Between the two slashes stands an empty name, so the walk ends there before it gets to
        // a.
        QTest::newRow("double slash") << QStringLiteral("//a") << QStringLiteral("/");
    }

    void deletedPathNotInTheTree()
    {
        QFETCH(QString, rel);
        QFETCH(QString, walked);
        testutil::mkdirs(T, QStringLiteral("a"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        emit e.window->deleteItem(T + rel);
        QCOMPARE(e.status(), QStringLiteral("指定されたアイテムが見つからない: ") + T + walked);
        // In the last two rows the path does contain a, and still it must not be hidden when the
        // walk fails.
        QVERIFY(!e.item(T + QStringLiteral("/a"))->isHidden());
    }

    // The selected folder's sub-folders follow the disk: a new one appears,
    // a vanished one goes, and one made again shows again.
    void selectedFolderFollowsTheDisk()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        testutil::mkdirs(T, QStringLiteral("b"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        QVERIFY(e.view->watchedPaths().contains(T));
        ItemL* folder = e.item(T);
        QVERIFY(folder);
        // Leaves out hidden rows, unlike childNames(): a vanished folder keeps its item and is
        // only hidden, so counting all children would not show that it went.
        const auto shownChildren = [folder] {
            QStringList names;
            for (ItemL* child : folder->childItems()) {
                if (!child->isHidden())
                    names.append(child->text(0));
            }
            names.sort();
            return names;
        };
        QCOMPARE(shownChildren(), QStringList({ "a", "b" }));

        testutil::mkdirs(T, QStringLiteral("new/inner"));
        // The news of a change on the disk arrives as an event at some later time, so the rows are
        // polled for instead of being checked after settle().
        QTRY_COMPARE_WITH_TIMEOUT(shownChildren(), QStringList({ "a", "b", "new" }), 5000);
        // One level more is known, for the expand mark.
        QTRY_VERIFY(e.item(T + QStringLiteral("/new/inner")));

        QVERIFY(QDir(T + QStringLiteral("/a")).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(shownChildren(), QStringList({ "b", "new" }), 5000);
        ItemL* a = e.item(T + QStringLiteral("/a"));
        QVERIFY(a && a->isHidden());

        testutil::mkdirs(T, QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(shownChildren(), QStringList({ "a", "b", "new" }), 5000);
        // The same item is shown again, not a new one beside it, so pointers to it stay good and
        // the path keeps one row.
        QCOMPARE(e.item(T + QStringLiteral("/a")), a);
    }

    // Selecting a folder reads its sub-folders again: one made while another
    // folder was selected (and watched) shows without a refresh.
    void selectingReadsTheSubFoldersAgain()
    {
        testutil::mkdirs(T, QStringLiteral("first/old"));
        testutil::mkdirs(T, QStringLiteral("second"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T + QStringLiteral("/first")));
        // Moves the selection, and the watch with it, away from first, so the folder made next is
        // not noticed at the time.
        QVERIFY(e.select(T + QStringLiteral("/second")));
        testutil::mkdirs(T, QStringLiteral("first/made-meanwhile"));
        QVERIFY(e.select(T + QStringLiteral("/first")));
        ItemL* made = e.item(T + QStringLiteral("/first/made-meanwhile"));
        // Checked once and not polled: the new row has to be there when the selection has come to
        // rest.
        QVERIFY(made);
        QVERIFY(!made->isHidden());
        QCOMPARE(made->parent(), static_cast<QTreeWidgetItem*>(e.item(T + QStringLiteral("/first"))));
    }

    // "最新の情報に更新" with a selected folder that is gone selects the
    // nearest folder above it that exists, and says so.
    void vanishedSelectionGoesUpOnRefresh()
    {
        testutil::mkdirs(T, QStringLiteral("top/mid/leaf"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T + QStringLiteral("/top/mid/leaf")));
        ItemL* leaf = e.item(T + QStringLiteral("/top/mid/leaf"));
        QVERIFY(leaf);
        // Takes leaf and mid together, so the way up from leaf passes one more missing folder
        // before it reaches top, which still exists.
        QVERIFY(QDir(T + QStringLiteral("/top/mid")).removeRecursively());
        QSignalSpy selected(e.window.get(), &UIMainWindow::signal_selectPath);
        e.window->actionByName(QStringLiteral("action"))->trigger();
        QVERIFY(e.settle());
        auto* current = dynamic_cast<ItemL*>(e.tree->currentItem());
        QVERIFY(current);
        QCOMPARE(current->fullPath, T + QStringLiteral("/top"));
        // Hiding the row of mid is enough to take leaf out of sight, without leaf being marked as
        // hidden itself, so either state will do.
        QVERIFY(leaf->isHidden() || !leaf->parent() || leaf->parent()->isHidden());
        // The row of mid goes when top has been read again, which may come after the selection has
        // settled.
        QTRY_VERIFY(e.item(T + QStringLiteral("/top/mid"))->isHidden());
        QVERIFY(!selected.isEmpty());
        // Other paths may be announced on the way; what counts is where the selection ends.
        QCOMPARE(selected.last().at(0).toString(), T + QStringLiteral("/top"));
        QVERIFY2(e.status().contains(QStringLiteral("フォルダが見つかりません")), qPrintable(e.status()));
    }

    // A folder deleted through the program and made again shows again when
    // the folder above it is read again, here by "最新の情報に更新".
    void deletedThenMadeAgainShowsAfterRefresh()
    {
        testutil::mkdirs(T, QStringLiteral("p/gone"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T + QStringLiteral("/p")));
        ItemL* gone = e.item(T + QStringLiteral("/p/gone"));
        QVERIFY(gone && !gone->isHidden());
        // The test itself removes nothing from the disk. A hidden row whose folder exists is just
        // the state that a deletion followed by making the folder again leaves behind.
        emit e.window->deleteItem(T + QStringLiteral("/p/gone"));
        QVERIFY(gone->isHidden());
        e.window->actionByName(QStringLiteral("action"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!gone->isHidden(), 5000);
    }

    // A hundred thousand links to one folder cost nothing until its link
    // button is used: the menu's entries are made on first show.
    void linkMenuIsMadeOnFirstShow()
    {
        testutil::mkdirs(T, QStringLiteral("popular"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        for (int i = 0; i < 3000; ++i)
            FileDB::addLink(T + QStringLiteral("/elsewhere/l%1").arg(i), T + QStringLiteral("/popular"));
        // Sent by hand in place of a real load: on this signal the tree looks up the recorded
        // links and gives the folders concerned their button.
        emit FileDB::instance()->signal_completeFileLoad();
        auto* row = qobject_cast<UIRowLinkItem*>(e.tree->itemWidget(e.item(T + QStringLiteral("/popular")), 0));
        QVERIFY(row);
        // Has to stand before the first call of linkMenu(), since asking for the menu is what
        // fills it.
        QVERIFY(!row->isMenuFilled());
        QCOMPARE(row->links().size(), 3000);
        // The first twenty by name, a separator and the entry for the rest.
        const QList<QAction*> entries = row->linkMenu()->actions();
        QCOMPARE(entries.size(), UIRowLinkItem::menuLinks + 2);
        QCOMPARE(entries.at(0)->text(), T + QStringLiteral("/elsewhere/l0"));
        QVERIFY(entries.at(UIRowLinkItem::menuLinks)->isSeparator());
        // 3000 links less the twenty listed leave 2980, written with the digit grouping of the
        // locale, so the expected text has to go through QLocale too.
        QCOMPARE(entries.last()->text(),
            QStringLiteral("他 %1 件…").arg(QLocale().toString(3000 - UIRowLinkItem::menuLinks)));
        QVERIFY(row->isMenuFilled());
        // The last entry asks the window for the link list of the folder.
        QSignalSpy listed(e.window.get(), &UIMainWindow::signal_showLinksTo);
        entries.last()->trigger();
        QCOMPARE(listed.count(), 1);
        QCOMPARE(listed.at(0).at(0).toString(), T + QStringLiteral("/popular"));
    }

    void loadedLinksGetTheLinkButton()
    {
        testutil::mkdirs(T, QStringLiteral("a"));
        testutil::mkdirs(T, QStringLiteral("plain"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        ItemL* a = e.item(T + QStringLiteral("/a"));
        QVERIFY(a);
        QVERIFY(!e.tree->itemWidget(a, 0));
        const QString linkPath = T + QStringLiteral("/elsewhere/link-to-a");
        FileDB::addLink(linkPath, T + QStringLiteral("/a"));
        emit FileDB::instance()->signal_completeFileLoad();
        auto* row = qobject_cast<UIRowLinkItem*>(e.tree->itemWidget(a, 0));
        QVERIFY(row);
        // A single link stands alone in the menu, without the separator and the entry for the rest
        // that a long list gets.
        QCOMPARE(row->linkMenu()->actions().size(), 1);
        QCOMPARE(row->linkMenu()->actions().at(0)->text(), linkPath);
        QVERIFY(!e.tree->itemWidget(e.item(T + QStringLiteral("/plain")), 0));

        QSignalSpy selected(e.window.get(), &UIMainWindow::signal_selectPath);
        row->linkMenu()->actions().at(0)->trigger();
        QCOMPARE(selected.count(), 1);
        // Choosing an entry selects the place of the link itself and not the folder it leads to,
        // which is the row the button sits on.
        QCOMPARE(selected.at(0).at(0).toString(), linkPath);
    }

    // A rename or a move to the trash takes recorded links along: the link
    // buttons follow without a restart.
    void linkButtonFollowsRenameAndTrash()
    {
        testutil::mkdirs(T, QStringLiteral("target"));
        testutil::mkdirs(T, QStringLiteral("holder"));
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        ItemL* target = e.item(T + QStringLiteral("/target"));
        QVERIFY(target);
        FileDB::addLink(T + QStringLiteral("/holder/link"), T + QStringLiteral("/target"));
        emit FileDB::instance()->signal_completeFileLoad();
        // Asks the tree for the button on every call, because an update may replace or remove it
        // and a kept pointer would go stale. Without a button the list is empty.
        const auto shownLinks = [&] {
            QStringList texts;
            if (auto* row = qobject_cast<UIRowLinkItem*>(e.tree->itemWidget(target, 0))) {
                for (QAction* action : row->linkMenu()->actions())
                    texts.append(action->text());
            }
            return texts;
        };
        QCOMPARE(shownLinks(), QStringList { T + QStringLiteral("/holder/link") });

        // The folder that holds the link is renamed, not the link: its recorded path changes from
        // /holder/link to /renamed/link while the target stays. Only the records change here; the
        // folders on the disk are left as they are.
        FileDB::renameEntry(T + QStringLiteral("/holder"), T + QStringLiteral("/renamed"));
        QTRY_COMPARE(shownLinks(), QStringList { T + QStringLiteral("/renamed/link") });

        FileDB::removeEntry(T + QStringLiteral("/renamed"), true);
        // With its only link gone the target loses the button altogether, instead of keeping one
        // with an empty menu.
        QTRY_VERIFY(!e.tree->itemWidget(target, 0));
    }

    void newChildOfALinkedFolderGetsTheButton()
    {
        testutil::mkdirs(T, QStringLiteral("a/target"));
        Env e;
        QVERIFY(e.start());
        // Recorded before the target has a row, and no load signal follows, so the button can come
        // only from the making of the row itself.
        FileDB::addLink(T + QStringLiteral("/l2"), T + QStringLiteral("/a/target"));
        QVERIFY(e.select(T));
        e.item(T)->setExpanded(true);
        QVERIFY(e.settle());
        ItemL* target = e.item(T + QStringLiteral("/a/target"));
        QVERIFY(target);
        QVERIFY(qobject_cast<UIRowLinkItem*>(e.tree->itemWidget(target, 0)));
    }

    void rowsArriveInNameOrder()
    {
        // Upper and lower case, digits, an underscore, an accent and Japanese letters, so that a
        // plain comparison by character code would be likely to give another order.
        const QStringList names({ "b", "B", "a10", "a2", "Zeta", "alpha", "フォルダ", "_x", "ä" });
        for (const QString& name : names)
            testutil::mkdirs(T, QStringLiteral("p/") + name);
        Env e;
        QVERIFY(e.start());
        QVERIFY(e.select(T));
        e.item(T)->setExpanded(true);
        QVERIFY(e.settle());
        ItemL* p = e.item(T + QStringLiteral("/p"));
        QVERIFY(p);
        QStringList expected = names;
        // How such names sort depends on the locale of the machine, so the expected order is
        // worked out with the locale's comparison instead of being written down.
        std::sort(expected.begin(), expected.end(),
            [](const QString& l, const QString& r) { return l.localeAwareCompare(r) < 0; });
        QCOMPARE(childNames(p), expected);

        // A click on the header turns the order round, new rows follow it.
        e.tree->header()->setSortIndicator(0, Qt::DescendingOrder);
        // Turning the list round equals a descending sort as long as no two of the names compare
        // as equal.
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(childNames(p), expected);
        testutil::mkdirs(T, QStringLiteral("p/m"));
        // Closing and opening T has the sub-folders of p listed again. The new m must then take
        // its place among the rows, not the end of the list.
        e.item(T)->setExpanded(false);
        e.item(T)->setExpanded(true);
        QVERIFY(e.settle());
        expected.append(QStringLiteral("m"));
        std::sort(expected.begin(), expected.end(),
            [](const QString& l, const QString& r) { return l.localeAwareCompare(r) > 0; });
        QCOMPARE(childNames(p), expected);
    }

    // Thousands of new sub-folders of the selected folder go in among the
    // rows already there, in the order shown (either way round), each once;
    // the selected row and an open sub-folder stay as they were.
    void manyNewRowsMergeInOrder_data()
    {
        QTest::addColumn<bool>("ascending");
        QTest::newRow("ascending") << true;
        QTest::newRow("descending") << false;
    }

    void manyNewRowsMergeInOrder()
    {
        QFETCH(bool, ascending);
        QStringList names;
        // 7919 shares no factor with 800, so the remainders run through 0 to 799 once each in a
        // mixed order, and doubling makes them even. For i = 1 the remainder is 719 and the name
        // d01438. The five digits keep text order and number order alike.
        for (int i = 0; i < 800; ++i)
            names.append(QStringLiteral("d%1").arg((i * 7919) % 800 * 2, 5, 10, QLatin1Char('0')));
        names << QStringLiteral("Zeta") << QStringLiteral("フォルダ") << QStringLiteral("open");
        for (const QString& name : qAsConst(names))
            testutil::mkdirs(T, QStringLiteral("p/") + name);
        testutil::mkdirs(T, QStringLiteral("p/open/inner"));
        Env e;
        QVERIFY(e.start());
        // Set before p is filled, so the rows go in by the descending order from the start and are
        // not merely turned round later.
        if (!ascending)
            e.tree->header()->setSortIndicator(0, Qt::DescendingOrder);
        const QString p = T + QStringLiteral("/p");
        QVERIFY(e.select(p));
        ItemL* folder = e.item(p);
        QVERIFY(folder);
        // Takes the list by value, so sorting works on a copy and names and added stay as they
        // were made.
        const auto inOrder = [ascending](QStringList list) {
            std::sort(list.begin(), list.end(), [ascending](const QString& l, const QString& r) {
                return ascending ? l.localeAwareCompare(r) < 0 : l.localeAwareCompare(r) > 0;
            });
            return list;
        };
        QCOMPARE(childNames(folder), inOrder(names));
        ItemL* open = e.item(p + QStringLiteral("/open"));
        QVERIFY(open);
        open->setExpanded(true);
        QVERIFY(e.settle());
        QCOMPARE(e.tree->currentItem(), static_cast<QTreeWidgetItem*>(folder));

        // Odd numbers fall between the even ones already shown.
        QStringList added;
        // The same scheme with another multiplier and one added: for i = 1 the remainder is 7 and
        // the name d00015, which belongs between d00014 and d00016. So nearly every new row needs
        // its own place between two old ones.
        for (int i = 0; i < 800; ++i)
            added.append(QStringLiteral("d%1").arg((i * 4007) % 800 * 2 + 1, 5, 10, QLatin1Char('0')));
        // Names from outside the numbered run, and open2 beside the opened folder, whose row must
        // not be disturbed by a close neighbour.
        added << QStringLiteral("A-first") << QStringLiteral("zz-last") << QStringLiteral("open2");
        for (const QString& name : qAsConst(added))
            testutil::mkdirs(T, QStringLiteral("p/") + name);
        e.view->refresh();
        QVERIFY(e.settle());
        // The whole list is compared, 803 old and 803 new names, so a row that is missing, doubled
        // or out of place makes it fail.
        QCOMPARE(childNames(folder), inOrder(names + added));
        QCOMPARE(e.tree->currentItem(), static_cast<QTreeWidgetItem*>(folder));
        QCOMPARE(e.tree->selectedItems(), QList<QTreeWidgetItem*>({ folder }));
        // Taking the rows out and putting them back would also give the right order, but Qt
        // forgets the open state of an item that leaves the tree. This check rules that way out.
        QVERIFY(open->isExpanded());
        QCOMPARE(childNames(open), QStringList({ QStringLiteral("inner") }));
    }

    void sortRequestSortsByName()
    {
        Env e;
        QVERIFY(e.start());
        // Starts from the opposite order, so that the request has something to change.
        e.tree->sortByColumn(0, Qt::DescendingOrder);
        emit e.window->uiViewL_sortItem();
        QCOMPARE(e.tree->sortColumn(), 0);
        QCOMPARE(e.tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    }
};

// Builds the QApplication that widgets need and runs the private slots as tests, with init()
// before each. The moc file has to be included below because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(TestUIViewL)
#include "tst_uiviewl.moc"
