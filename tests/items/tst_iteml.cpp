/*
 * Tests the folder tree's items on a main window that is built but not started. The items read
 * real folders below T, register with the view and announce new children through signal_addChild;
 * as no receiver places them here, a test reads the signals from a spy or adds the children
 * itself. The second half tests the row with the link button: when an item gets one, how it is
 * laid out, and what its menu shows and sends. Worker threads are used in two tests, where
 * registration and status messages must hold up outside the GUI thread.
 */
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <thread>

#include "testutil.h"
#include "windowfixture.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/iteml.h"
#include "items/orvflatpushbutton.h"
#include "items/uirowlinkitem.h"
#include "support/drive.h"
#include "support/shell.h"
#include "views/orvtreewidget.h"
#include "views/uiviewl.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"

namespace {
// A main window that is built but not started: the folder tree pane takes
// registrations, and its signals reach only the spies of a test.
struct Pane : WindowFixture {
    // Reads what the bar shows now. Tests that expect a message twice, or later, first put "-"
    // there so that an old message can't pass for a new one.
    QString status() const { return UIStatusBar::instance()->text(); }
};

QStringList childNames(const ItemL* item)
{
    QStringList names;
    const QList<ItemL*> children = item->childItems();
    for (ItemL* child : children)
        names.append(child->text(0));
    // Folders are read in no promised order, so names are sorted before they are compared.
    names.sort();
    return names;
}

// (parent path, child path) of every signal_addChild in the spy, in order.
QList<QPair<QString, QString>> announced(const QSignalSpy& spy)
{
    // Reads the paths through the item pointers held by the spy, so the items must still be alive
    // when this is called.
    QList<QPair<QString, QString>> result;
    for (const QList<QVariant>& args : spy)
        result.append({ args.at(0).value<ItemL*>()->fullPath, args.at(1).value<ItemL*>()->fullPath });
    return result;
}
} // namespace

// The folder tree's items and their link button.
class TestItemL : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString T;

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard settings and data locations to test folders of their own, away from
        // the user's files.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(tmp.isValid());
        T = tmp.path();
    }

    // Runs before each test function: T is emptied and made again, so folders from the test before
    // are not found by a populate.
    void init()
    {
        QDir(T).removeRecursively();
        QDir().mkpath(T);
    }

    void driveRootAndFolderTexts()
    {
        Pane p;
        // Items made on the stack are declared after the pane and so are destroyed before the tree
        // and view they refer to. Keep that order in new tests.
        ItemL root(p.tree, QStringLiteral("/"), p.view);
        QCOMPARE(root.text(0), driveRootText(volumeLabel(QStringLiteral("/")), QLatin1Char('/')));
        QCOMPARE(root.text(0), volumeLabel(QStringLiteral("/")) + QStringLiteral(" (/)"));
        QCOMPARE(root.type(), int(QTreeWidgetItem::Type));
        QCOMPARE(root.columnCount(), 1);
        QVERIFY(root.parent() == nullptr);
        // The item has not been placed in the tree, yet it already knows the tree it belongs to.
        QCOMPARE(root.ownerView, static_cast<QTreeWidget*>(p.tree));

        const QString folder = testutil::mkdirs(T, QStringLiteral("Some Folder"));
        ItemL item(p.tree, folder, p.view);
        QCOMPARE(item.text(0), QStringLiteral("Some Folder"));
        QCOMPARE(item.fullPath, folder);
        // The constructor has registered the item under its full path; the view finds it although
        // it was never added to the tree.
        QCOMPARE(p.view->findItem(folder), &item);
        QCOMPARE(p.view->findItem(QStringLiteral("/")), &root);
    }

    void linkShowsTheFolderPicture()
    {
        Pane p;
        const QString folder = testutil::mkdirs(T, QStringLiteral("f"));
        const QString link = testutil::mklink(folder, T, QStringLiteral("l"));
        ItemL linkItem(p.tree, link, p.view);
        ItemL folderItem(p.tree, folder, p.view);
        const QImage folderPng = QIcon(QStringLiteral(":/res/icon/folder.png")).pixmap(16, 16).toImage();
        // Two null images compare equal, so without this check a missing resource could let the
        // next comparison pass.
        QVERIFY(!folderPng.isNull());
        QCOMPARE(linkItem.icon(0).pixmap(16, 16).toImage(), folderPng);
        // An ordinary folder gets the icon that fileIcon gives for its path, unlike the link,
        // which gets the fixed picture.
        QCOMPARE(folderItem.icon(0).pixmap(16, 16).toImage(), fileIcon(folder).pixmap(16, 16).toImage());
    }

    void childrenByTypeAndName()
    {
        Pane p;
        ItemL parent(p.tree, testutil::mkdirs(T, QStringLiteral("p")), p.view);
        auto* a = new ItemL(p.tree, testutil::mkdirs(T, QStringLiteral("p/Abc")), p.view);
        auto* other = new QTreeWidgetItem(QStringList({ QStringLiteral("notAnItemL") }));
        auto* b = new ItemL(p.tree, testutil::mkdirs(T, QStringLiteral("p/abc")), p.view);
        // addChild hands the child to parent, which deletes it later; this is why the children are
        // on the heap while parent is on the stack.
        parent.addChild(a);
        parent.addChild(other);
        parent.addChild(b);
        // A plain QTreeWidgetItem among the children is left out here, and childByName does not
        // find it either.
        QCOMPARE(parent.childItems(), QList<ItemL*>({ a, b }));
        QCOMPARE(parent.childByName(QStringLiteral("abc")), b);
        QCOMPARE(parent.childByName(QStringLiteral("Abc")), a);
        // Names are compared with their case, since "Abc" and "abc" are two folders on this file
        // system.
        QVERIFY(parent.childByName(QStringLiteral("ABC")) == nullptr);
        QVERIFY(parent.childByName(QStringLiteral("notAnItemL")) == nullptr);
    }

    void populateAnnouncesTwoLevelsInOrder()
    {
        testutil::mkdirs(T, QStringLiteral("a/a1"));
        testutil::mkdirs(T, QStringLiteral("a/a2/deep"));
        testutil::mkdirs(T, QStringLiteral(".h/h1"));
        testutil::mkfile(T, QStringLiteral("file.txt"), 3);
        testutil::mklink(T + QStringLiteral("/a"), T, QStringLiteral("ln"));
        Pane p;
        ItemL top(p.tree, T, p.view);
        QSignalSpy added(p.view, &UIViewL::signal_addChild);
        // In these tests the first flag makes populate go one level further down, and the second
        // makes it place the children itself in place of sending signals.
        top.populate(true, false);
        const auto pairs = announced(added);
        QStringList children;
        for (const auto& pair : pairs) {
            if (pair.first == T)
                children.append(pair.second);
        }
        children.sort();
        // The hidden folder and the link are announced like other folders; file.txt is not.
        QCOMPARE(
            children, QStringList({ T + QStringLiteral("/.h"), T + QStringLiteral("/a"), T + QStringLiteral("/ln") }));
        // Every child is announced before its own children; links are not entered.
        for (int i = 0; i < pairs.size(); ++i) {
            if (pairs.at(i).first == T)
                continue;
            // Looks back through the earlier pairs for the one that announced this pair's parent
            // as a child. -1 remains when there is none, which would mean that a receiver got a
            // child before its parent.
            int parentAt = -1;
            for (int j = 0; j < i; ++j) {
                if (pairs.at(j).second == pairs.at(i).first)
                    parentAt = j;
            }
            QVERIFY2(parentAt >= 0, qPrintable(pairs.at(i).second));
            QVERIFY(!pairs.at(i).first.endsWith(QStringLiteral("/ln")));
        }
        QCOMPARE(pairs.size(), 3 + 3); // .h/h1, a/a1, a/a2; not a2/deep
        for (const QList<QVariant>& args : added)
            QCOMPARE(args.at(2).toBool(), false);
        QVERIFY(p.view->findItem(T + QStringLiteral("/a/a2")));
        QVERIFY(!p.view->findItem(T + QStringLiteral("/a/a2/deep")));
        QVERIFY(!p.view->findItem(T + QStringLiteral("/file.txt")));

        // Known folders get no second item.
        added.clear();
        // The items are still not placed in the tree, so the second call can recognise these
        // folders only by their registration in the view.
        top.populate(true, false);
        QCOMPARE(added.count(), 0);
    }

    void populateCollectsWithoutSignals()
    {
        testutil::mkdirs(T, QStringLiteral("x"));
        testutil::mkdirs(T, QStringLiteral("y/z"));
        Pane p;
        ItemL top(p.tree, T, p.view);
        QSignalSpy added(p.view, &UIViewL::signal_addChild);
        top.populate(false, true);
        QCOMPARE(added.count(), 0);
        // No signal was sent and still both names are children of top: with this flag populate
        // adds them itself. y/z shows that it stays on one level.
        QCOMPARE(childNames(&top), QStringList({ QStringLiteral("x"), QStringLiteral("y") }));
        QVERIFY(!p.view->findItem(T + QStringLiteral("/y/z")));
        testutil::mkdirs(T, QStringLiteral("w"));
        // Calling it again adds the new folder w and leaves one item each for x and y.
        top.populate(false, true);
        QCOMPARE(childNames(&top), QStringList({ QStringLiteral("w"), QStringLiteral("x"), QStringLiteral("y") }));
    }

    void populateNeverFillsLinksOrFiles()
    {
        testutil::mkdirs(T, QStringLiteral("real/sub"));
        const QString link = testutil::mklink(T + QStringLiteral("/real"), T, QStringLiteral("link"));
        testutil::mkfile(T, QStringLiteral("onlyfiles/f1"), 1);
        Pane p;
        QSignalSpy added(p.view, &UIViewL::signal_addChild);
        ItemL linkItem(p.tree, link, p.view);
        linkItem.populate(true, false);
        linkItem.populate(false, true);
        ItemL filesOnly(p.tree, T + QStringLiteral("/onlyfiles"));
        filesOnly.populate(true, false);
        QCOMPARE(added.count(), 0);
        QCOMPARE(linkItem.childCount(), 0);
        // The path exists on disk, because real/sub can be reached through the link; so the item
        // is missing because links are not entered, not because there was nothing to find.
        QVERIFY(!p.view->findItem(link + QStringLiteral("/sub")));
    }

    // Two tasks reading one folder at once (the select task and the expand
    // task): each makes its items outside the tree's lock, and every
    // sub-folder still gets one item, registered and announced once; the
    // items of the task that came second are freed.
    void twoTasksMakeOneItemPerFolder()
    {
        constexpr int folders = 60;
        for (int i = 0; i < folders; ++i)
            testutil::mkdirs(T, QStringLiteral("c/s%1").arg(i));
        Pane p;
        ItemL folder(p.tree, T + QStringLiteral("/c"), p.view);
        // Both threads call populate on the same item, and sixty folders give their reads room to
        // overlap.
        std::thread first([&folder] { folder.populate(false, false); });
        std::thread second([&folder] { folder.populate(false, false); });
        first.join();
        second.join();
        // The threads are joined, so no lock is needed to read. The count is 60 and not 120: of
        // two items made for one folder, one is kept.
        QCOMPARE(p.view->unplacedCount(), folders);
        QSet<ItemL*> items;
        for (int i = 0; i < folders; ++i) {
            ItemL* item = p.view->findItem(T + QStringLiteral("/c/s%1").arg(i));
            QVERIFY(item);
            items.insert(item);
        }
        // The set holds pointers, so one item registered under two paths would make it smaller
        // than the number of folders.
        QCOMPARE(items.size(), folders);
    }

    void expandToPathBuildsTheChain()
    {
        testutil::mkdirs(T, QStringLiteral("a/b/c"));
        Pane p;
        ItemL root(p.tree, QStringLiteral("/"), p.view);
        QSignalSpy added(p.view, &UIViewL::signal_addChild);
        // For T = /tmp/x the root has an item already, and tmp, x, a and b each get one, four
        // signals in all. The walk ends at "missing", so the c behind it is not tried.
        root.expandToPath(T + QStringLiteral("/a/b/missing/c"));
        // Every ancestor from the drive root down, then stop at the missing part.
        const QStringList parts = pathPartsKeepDrive(T + QStringLiteral("/a/b"));
        QString current = parts.first();
        QTreeWidgetItem* parent = &root;
        QCOMPARE(added.count(), parts.size() - 1);
        for (int i = 1; i < parts.size(); ++i) {
            current += QLatin1Char('/') + parts.at(i);
            const QList<QVariant>& args = added.at(i - 1);
            // The parent of each signal has to be the item announced just before it, starting with
            // the root; together the signals form one chain.
            QCOMPARE(args.at(0).value<ItemL*>(), parent);
            QCOMPARE(args.at(1).value<ItemL*>()->fullPath, current);
            QCOMPARE(p.view->findItem(current), args.at(1).value<ItemL*>());
            parent = args.at(1).value<ItemL*>();
        }
        QVERIFY(!p.view->findItem(T + QStringLiteral("/a/b/missing")));
        // A second walk finds every item and makes none.
        added.clear();
        root.expandToPath(T + QStringLiteral("/a/b"));
        QCOMPARE(added.count(), 0);
        // The path is known down to b, so the one signal is for c, with the existing item of b as
        // its parent.
        root.expandToPath(T + QStringLiteral("/a/b/c"));
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).value<ItemL*>(), p.view->findItem(T + QStringLiteral("/a/b")));
    }

    void notARootRefuses()
    {
        testutil::mkdirs(T, QStringLiteral("a/b"));
        Pane p;
        ItemL folder(p.tree, T, p.view);
        QSignalSpy added(p.view, &UIViewL::signal_addChild);
        folder.expandToPath(T + QStringLiteral("/a/b"));
        QCOMPARE(p.status(), QStringLiteral("ルートではない"));
        QCOMPARE(added.count(), 0);
        // Overwrites the first message; without it the last check would pass even if
        // hideItemAtPath reported nothing.
        UIStatusBar::showInfo(QStringLiteral("-"), 5000);
        folder.hideItemAtPath(T + QStringLiteral("/a"));
        QCOMPARE(p.status(), QStringLiteral("ルートではない"));
    }

    void errorsFromAWorkerReachTheStatusBar()
    {
        Pane p;
        ItemL folder(p.tree, T, p.view);
        UIStatusBar::showInfo(QStringLiteral("-"), 5000);
        std::thread task([&folder, this] { folder.expandToPath(T); });
        task.join();
        // join handles no events, so a message queued for the GUI thread can't have arrived yet.
        // QTRY_COMPARE runs the event loop, and there it is delivered.
        QCOMPARE(p.status(), QStringLiteral("-")); // not touched from the worker
        QTRY_COMPARE(p.status(), QStringLiteral("ルートではない"));
    }

    void hideItemAtPathFollowsNames()
    {
        testutil::mkdirs(T, QStringLiteral("a/b"));
        Pane p;
        auto* root = new ItemL(p.tree, QStringLiteral("/"), p.view);
        p.tree->addTopLevelItem(root);
        QSignalSpy added(p.view, &UIViewL::signal_addChild);
        root->expandToPath(T + QStringLiteral("/a/b"));
        // Does the work of the missing receiver. The signals come with parents before children, so
        // placing them in spy order builds the whole branch below root.
        for (const QList<QVariant>& args : added)
            args.at(0).value<ItemL*>()->addChild(args.at(1).value<ItemL*>());
        ItemL* b = p.view->findItem(T + QStringLiteral("/a/b"));
        ItemL* a = p.view->findItem(T + QStringLiteral("/a"));
        root->hideItemAtPath(T + QStringLiteral("/a/b"));
        QVERIFY(b->isHidden());
        QVERIFY(!a->isHidden());

        // The closing slash leaves an empty last name, which no child has, so nothing is hidden
        // and the message repeats the path as it was given.
        root->hideItemAtPath(T + QStringLiteral("/a/"));
        QCOMPARE(p.status(), QStringLiteral("指定されたアイテムが見つからない: ") + T + QStringLiteral("/a/"));
        root->hideItemAtPath(T + QStringLiteral("/nope/b"));
        // The message ends at the first name that was not found: /nope, without the b that was
        // asked for below it.
        QCOMPARE(p.status(), QStringLiteral("指定されたアイテムが見つからない: ") + T + QStringLiteral("/nope"));
        QVERIFY(!a->isHidden());
        root->hideItemAtPath(T + QStringLiteral("/a"));
        QVERIFY(a->isHidden());
    }

    void linkRowOnlyWhereLinksPoint()
    {
        const QString target = testutil::mkdirs(T, QStringLiteral("target"));
        const QString plain = testutil::mkdirs(T, QStringLiteral("plain"));
        Pane p;
        auto* withLinks = new ItemL(p.tree, target, p.view);
        auto* without = new ItemL(p.tree, plain, p.view);
        p.tree->addTopLevelItem(withLinks);
        p.tree->addTopLevelItem(without);
        const QString l1 = T + QStringLiteral("/x/l1");
        const QString l2 = T + QStringLiteral("/y/l2");
        // The links are only recorded, not made on disk; attachLinkRow goes by these records for
        // the item's path.
        FileDB::addLink(l1, target);
        FileDB::addLink(l2, target);
        withLinks->attachLinkRow();
        without->attachLinkRow();
        QVERIFY(p.tree->itemWidget(without, 0) == nullptr);
        auto* row = qobject_cast<UIRowLinkItem*>(p.tree->itemWidget(withLinks, 0));
        QVERIFY(row);
        QStringList texts;
        const QList<QAction*> entries = row->linkMenu()->actions();
        for (QAction* action : entries)
            texts.append(action->text());
        texts.sort();
        QCOMPARE(texts, QStringList({ l1, l2 }));

        // A new row replaces the old one.
        QPointer<UIRowLinkItem> old(row);
        withLinks->attachLinkRow();
        // The old row may be deleted later from the event loop, so the test waits; the QPointer
        // turns null when the widget is gone.
        QTRY_VERIFY(old.isNull());
        QVERIFY(qobject_cast<UIRowLinkItem*>(p.tree->itemWidget(withLinks, 0)));

        // An item not yet in the tree gets no stray widget.
        auto* loose = new ItemL(p.tree, target + QStringLiteral("/../target"), p.view);
        // The link is recorded for exactly this item's path, so the one thing that keeps the row
        // away is that the item is not in the tree.
        FileDB::addLink(T + QStringLiteral("/z"), loose->fullPath);
        const int widgets = p.tree->findChildren<UIRowLinkItem*>().size();
        loose->attachLinkRow();
        QCOMPARE(p.tree->findChildren<UIRowLinkItem*>().size(), widgets);
        // Never placed, so the tree does not own it and the test has to delete it.
        delete loose;
    }

    void linkRowForm()
    {
        Pane p;
        UIRowLinkItem row(nullptr, { T + QStringLiteral("/l") });
        QCOMPARE(row.objectName(), QStringLiteral("UIRowLinkItem"));
        QCOMPARE(row.size(), QSize(329, 30));
        QCOMPARE(row.windowTitle(), QStringLiteral("Form"));
        auto* layout = qobject_cast<QHBoxLayout*>(row.layout());
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QStringLiteral("horizontalLayout"));
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(layout->count(), 2);
        // The expanding spacer comes first and takes the free width, which pushes the button to
        // the right end of the row.
        QSpacerItem* spacer = layout->itemAt(0)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(300, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        OrvFlatPushButton* button = row.pushButton();
        QCOMPARE(layout->itemAt(1)->widget(), static_cast<QWidget*>(button));
        QCOMPARE(button->objectName(), QStringLiteral("pushButton"));
        QCOMPARE(button->text(), QString());
        QCOMPARE(button->iconSize(), QSize(14, 14));
        QCOMPARE(button->icon().pixmap(14, 14).toImage(),
            QIcon(QStringLiteral(":/res/icon/link.png")).pixmap(14, 14).toImage());
        QVERIFY(button->isFlat());
        QVERIFY(row.linkMenu()->parent() == nullptr);
    }

    void linkButtonOpensTheMenuBelowAndSelects()
    {
        Pane p;
        // Short texts of their own: entries as long as a deep temporary folder
        // make the menu too wide for the screen, and Qt moves it left to fit.
        const QString first = QStringLiteral("/one");
        const QString second = QStringLiteral("/two");
        QWidget host;
        host.resize(400, 60);
        auto* row = new UIRowLinkItem(&host, { first, second });
        row->move(10, 10);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy selected(row, &UIRowLinkItem::signal_linkChosen);

        QPoint shownAt;
        QStringList entries;
        // click() does not return while the menu is open, so the timer is set beforehand and fires
        // inside the menu's event loop. The lambda has to close the menu, or the test would hang
        // in click().
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            shownAt = menu->pos();
            for (QAction* action : menu->actions())
                entries.append(action->text());
            menu->actions().at(1)->trigger();
            menu->close();
        });
        // Sent straight to the button, so the test does not depend on where the real mouse pointer
        // is. Hovering raises the button, which is flat otherwise.
        QEvent enter(QEvent::HoverEnter);
        QApplication::sendEvent(row->pushButton(), &enter);
        QVERIFY(!row->pushButton()->isFlat());
        row->pushButton()->click();
        QCOMPARE(entries, QStringList({ first, second }));
        // The menu's corner lies at the button's left edge, 20 pixels below its top.
        QCOMPARE(shownAt, row->pushButton()->mapToGlobal(QPoint(0, 20)));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), second);
        QVERIFY(row->pushButton()->isFlat()); // flat again after the menu, though still hovered
    }

    // Past twenty links the menu names the first twenty by name, quickly,
    // and a last entry asks for the link list limited to the folder.
    void linkMenuOfManyLinks_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("twenty: all named") << 20;
        QTest::newRow("twenty-five") << 25;
        QTest::newRow("a hundred thousand") << 100000;
    }

    void linkMenuOfManyLinks()
    {
        QFETCH(int, count);
        // The number of links left over, written in the way of the default locale: 25 links give
        // 5, and 20 links give no such entry, so more is empty.
        const QString more = count > 20 ? QStringLiteral("他 %1 件…").arg(QLocale().toString(count - 20)) : QString();
        Pane p;
        const QString folder = T + QStringLiteral("/target");
        // Given in reverse order of their names.
        QStringList links;
        // Padding to six digits makes the order by name the same as the order by number: 5 becomes
        // l000005 and sorts before l000010. The reversed input shows that the menu sorts by
        // itself.
        for (int i = count - 1; i >= 0; --i)
            links << QStringLiteral("/links/l%1").arg(i, 6, 10, QLatin1Char('0'));
        UIRowLinkItem row(nullptr, links, folder);
        QSignalSpy limited(&row, &UIRowLinkItem::signal_allLinksAsked);
        QStringList named;
        QAction* last = nullptr;
        for (QAction* action : row.linkMenu()->actions()) {
            // A separator has no text and would spoil the count of 21, twenty names and the
            // closing entry.
            if (action->isSeparator())
                continue;
            named << action->text();
            last = action;
        }
        QStringList expected;
        for (int i = 0; i < std::min(count, 20); ++i)
            expected << QStringLiteral("/links/l%1").arg(i, 6, 10, QLatin1Char('0'));
        if (more.isEmpty()) {
            // Twenty is the edge: all the links are named and no further entry follows.
            QCOMPARE(named, expected);
            return;
        }
        QCOMPARE(named.mid(0, 20), expected);
        QCOMPARE(named.size(), 21);
        QCOMPARE(named.last(), more);
        last->trigger();
        QCOMPARE(limited.count(), 1);
        // The signal carries the folder given to the constructor, which the link list needs as its
        // limit.
        QCOMPARE(limited.at(0).at(0).toString(), folder);
    }
};

// Widgets, icons and menus need a QApplication, so this test can't use the guiless main.
QTEST_MAIN(TestItemL)
#include "tst_iteml.moc"
