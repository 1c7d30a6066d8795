/*
 * Runs the real UIMainWindow against files made on disk and checks what the user would see, by
 * emitting the window's signals, sending synthetic mouse and key events and reading rows back. One
 * window, built in initTestCase, serves the tests in their declared order, so a test that changes
 * the browse mode or the sort order puts it back. Listings arrive through the event loop: select()
 * waits for a folder to be complete, and the QTRY checks wait for changes that come by themselves.
 * Row pointers are compared on purpose, to tell a reused row from a new one.
 */
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDeadlineTimer>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSet>
#include <QThread>
#include <QToolBar>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "items/iteml.h"
#include "items/itemr.h"
#include "items/itemsymlink.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "views/treeviewfilebrowse.h"
#include "views/treeviewsymlink.h"
#include "views/orvtreewidget.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "testutil.h"
#include "boxanswer.h"
#include "views/contextactions.h"
#include "views/filelist/filelistmodel.h"
#include "views/panecontext.h"

// The right pane in the running main window: the file list following folder
// selections (rows kept, hidden and shown again, renamed, superseded
// listings), the link list built once per drive, browse modes and the
// header states across a restart.
class TestUIViewR : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    // The restart tests destroy this and build another, so no pointer to a list or a row may be
    // kept across such a restart.
    std::unique_ptr<UIMainWindow> window;
    // Shared by the tests for the whole run. A test has to use folder names of its own, or entries
    // left by an earlier test would turn up in its lists.
    QTemporaryDir tmp;

    // Looked up at each call and not stored, because the lists change with the window when a test
    // restarts it.
    TreeViewFileBrowse* files() const { return window->uiViewR()->fileList(); }
    TreeViewSymLink* links() const { return window->uiViewR()->linkList(); }

    void startWindow()
    {
        // The spy has to exist before the window does, or a load that completes during start()
        // would be missed. For the same reason the count is looked at before waiting: wait() only
        // notices signals emitted after it is called.
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(1000, 700);
        window->show();
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        // The end of the load does not mean that the first folder is listed. Without this wait its
        // rows could still arrive during the first test.
        QTRY_VERIFY(!files()->isReceivingRows());
    }

    // Visible rows of a list by their first column, sorted for comparison.
    static QStringList shownTexts(QTreeWidget* list)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            if (!item->isHidden())
                texts << item->text(0);
        }
        texts.sort();
        return texts;
    }
    // Takes a null item, so a failed lookup counts as not shown. The owner is checked too, since a
    // row may be kept for a drive while it is in no tree widget; such a row is not hidden and
    // would otherwise pass as shown.
    static bool isShown(QTreeWidget* list, QTreeWidgetItem* item)
    {
        return item && item->treeWidget() == list && !item->isHidden();
    }
    // The same for the file list, whose rows are its model's.
    static QStringList shownTexts(TreeViewFileBrowse* list)
    {
        QStringList texts;
        // No test for hidden rows is needed here: rowCount() covers the rows on show, while rows
        // kept for other folders are reached through allItems() or folderItem().
        for (int i = 0; i < list->rowCount(); ++i)
            texts << list->rowAt(i)->text(0);
        texts.sort();
        return texts;
    }
    static bool isShown(TreeViewFileBrowse* list, const ItemR* row) { return row && list->isShown(row); }
    // What a committed edit of a row's name in the file list does.
    void commitName(ItemR* row, const QString& name)
    {
        // Goes straight to the model, with no editor and no event loop turn, so callers can check
        // the row's path and the disk right after it. renameInPlaceKeepsTheRow covers the way
        // through the keyboard.
        files()->listModel()->setData(files()->listModel()->indexOf(row, ItemR::NameColumn), name);
    }

    // Waits for the file list and for the folder tree, whose focus on the
    // selected folder comes back as one more (ignored) request for it.
    bool select(const QString& path)
    {
        // Returns false after 20 seconds, so callers wrap it in QVERIFY. Asking for the folder
        // that is already shown returns true at once, without a new listing.
        emit window->signal_selectPath(path);
        return QTest::qWaitFor(
            [this, path] {
                // The cast gives null when the tree has no current item or one of another type,
                // and the wait goes on. Waiting for the list alone would return too early: the
                // tree's own request for this folder could then arrive after the test had selected
                // another one.
                auto* current = dynamic_cast<ItemFileInfo*>(window->uiViewL()->treeWidget()->currentItem());
                return !files()->isReceivingRows() && current && current->fullPath == path;
            },
            20000);
    }

    // What the platform delivers for a double-click on a row.
    static void doubleClick(QTreeWidget* list, QTreeWidgetItem* row) { doubleClickAt(list, list->visualItemRect(row)); }
    static void doubleClick(TreeViewFileBrowse* list, const ItemR* row) { doubleClickAt(list, list->rowRect(row)); }
    static void doubleClickAt(QTreeView* list, const QRect& rect)
    {
        // A row can be wider than the viewport. With a row of 1000 pixels in a viewport of 400,
        // the centre at 500 would miss the widget, so the click goes to 200. Only x is limited:
        // the row itself has to be scrolled into view.
        const QPoint centre(qMin(rect.center().x(), list->viewport()->width() / 2), rect.center().y());
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
    }

    // Makes a folder under the temporary one. An entry ending in a slash becomes a sub-folder, any
    // other a file of 100 bytes for each character of its name: "one.txt" has 7 characters and
    // gets 700 bytes. Tests that check sizes or the order by size count on this.
    QString folder(const QString& name, const QStringList& entries)
    {
        const QString path = testutil::mkdirs(tmp.path(), name);
        for (const QString& entry : entries) {
            if (entry.endsWith(QLatin1Char('/')))
                testutil::mkdirs(path, entry.chopped(1));
            else
                testutil::mkfile(path, entry, entry.size() * 100);
        }
        return path;
    }

    // A link on a made-up drive: its path is relative to the working folder
    // and starts with the drive's letter.
    QString recordLink(const QString& linkName, bool toFolder = true)
    {
        // The first letter of linkName picks the drive, so "Qa" belongs to Q. Recorded links stay
        // in the table for later tests, which is why each test of the link list uses letters no
        // other test uses. With toFolder false the target is a plain file. The target's path is
        // returned so that a caller can remove it.
        const QString target = toFolder ? testutil::mkdirs(work->path(), "targets/" + linkName)
                                        : testutil::mkfile(work->path(), "targets/" + linkName + ".txt", 1);
        testutil::mklink(target, work->path(), linkName);
        FileDB::addLink(linkName, target);
        return target;
    }

private slots:
    void initTestCase()
    {
        // Test mode comes first, so that the standard paths already lead to the test locations
        // when the environment and the configuration are set up. The size basis is set before the
        // window starts, so that its first rows already use it.
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        // The files here are sparse (made by length): their rows are read in length.
        Config::instance().sizeBasis = SizeBasis::Length;
        startWindow();
    }
    void cleanupTestCase()
    {
        // The window goes first, while the working folder it was started in still exists.
        window.reset();
        work.reset();
    }

    void sameFolderTwiceDoesNothing()
    {
        const QString a = folder("same", { "one.txt", "two.txt" });
        QVERIFY(select(a));
        QCOMPARE(shownTexts(files()), QStringList({ "one.txt", "two.txt" }));
        // Made behind the list's back: a second listing of the folder would find it, so its
        // absence shows that the repeated request read nothing.
        testutil::mkfile(a, "three.txt");
        emit window->signal_selectPath(a);
        // Checked straight after the emit, before the event loop can turn, so a listing that had
        // been started could not have finished unnoticed.
        QVERIFY(!files()->isReceivingRows());
        QCoreApplication::processEvents();
        QCOMPARE(shownTexts(files()), QStringList({ "one.txt", "two.txt" }));
        QVERIFY(!files()->folderItem(a + "/three.txt"));
    }

    void newFileAppearsNextToOldRows()
    {
        const QString a = folder("grows", { "old1.txt", "old2.txt", "sub/" });
        const QString b = folder("elsewhere", { "x.txt" });
        QVERIFY(select(a));
        // These two pointers are compared after the folder has been left and entered again. Equal
        // pointers mean that the rows were kept, not built anew.
        ItemR* old1 = files()->folderItem(a + "/old1.txt");
        ItemR* sub = files()->folderItem(a + "/sub");
        QVERIFY(isShown(files(), old1));
        QVERIFY(select(b));
        QCOMPARE(shownTexts(files()), QStringList({ "x.txt" }));
        QVERIFY(!isShown(files(), old1));
        testutil::mkfile(a, "new.txt", 50);
        QVERIFY(select(a));
        QCOMPARE(shownTexts(files()), QStringList({ "new.txt", "old1.txt", "old2.txt", "sub" }));
        QCOMPARE(files()->folderItem(a + "/old1.txt"), old1);
        QCOMPARE(files()->folderItem(a + "/sub"), sub);
        QVERIFY(isShown(files(), old1));
        // The order by size is old1.txt and old2.txt with 800 bytes each, then new.txt with 50,
        // and the folder last, at index 3. The count of 4 shows that the kept rows did not come in
        // twice.
        QCOMPARE(files()->rowCount(), 4);
        // sorted by size, descending: new.txt is the empty file
        QCOMPARE(files()->rowAt(3)->text(0), QStringLiteral("sub"));
    }

    void symlinkToFolderShowsItsTarget()
    {
        const QString target = folder("real", { "inside.txt" });
        const QString link = testutil::mklink(target, tmp.path(), "pointer");
        const QString other = folder("other", { "o.txt" });
        QVERIFY(select(link));
        QCOMPARE(files()->rowCount(), 1);
        // The single row stands for the target, not for an entry of the folder, so it is looked up
        // with linkTargetItem() and its first column holds the whole target path instead of a
        // name.
        ItemR* row = files()->linkTargetItem(target);
        QVERIFY(isShown(files(), row));
        QCOMPARE(row->text(0), target);
        QCOMPARE(row->text(2), QStringLiteral("フォルダ"));

        QVERIFY(select(other));
        QVERIFY(!isShown(files(), row));
        QVERIFY(select(link));
        QCOMPARE(files()->rowCount(), 1);
        QCOMPARE(files()->rowAt(0), row);

        // Set up only now, so the first recorded signal is the one from the double click. More may
        // follow, because the folder tree asks for the same folder again when its focus moves
        // there; hence "at least one".
        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        doubleClick(files(), row);
        QVERIFY(selected.count() >= 1);
        QCOMPARE(selected.first().first().toString(), target);
        QTRY_VERIFY(!files()->isReceivingRows());
        QCOMPARE(shownTexts(files()), QStringList({ "inside.txt" }));
    }

    void deletedEntryStaysHidden_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << "gone.txt";
        QTest::newRow("folder") << "gone";
    }
    void deletedEntryStaysHidden()
    {
        QFETCH(QString, name);
        // The name is part of both folder names, so the two data rows do not share a folder. For
        // "gone" the slash is added here, which makes the entry a folder; the paths below use the
        // name without it.
        const QString a = folder("deleting_" + name, { "keep.txt", name == "gone" ? "gone/" : name });
        const QString b = folder("deleting_b_" + name, { "b.txt" });
        QVERIFY(select(a));
        const QString path = a + "/" + name;
        ItemR* row = files()->folderItem(path);
        QVERIFY(isShown(files(), row));
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
        // The entry is already off the disk when the signal goes out. No event loop turn lies
        // between the emit and the next check, so the row has to be hidden within the emit itself.
        emit window->deleteItem(path);
        QVERIFY(!isShown(files(), row));
        QCOMPARE(shownTexts(files()), QStringList({ "keep.txt" }));
        QVERIFY(select(b));
        QVERIFY(select(a));
        // From here on the old row may have been freed. The check that follows only compares the
        // pointer's value with those in the list and does not read through it.
        QCOMPARE(shownTexts(files()), QStringList({ "keep.txt" }));
        // Listed again without it: its row is freed, not only hidden.
        QVERIFY(!files()->allItems().contains(row));
        QVERIFY(!files()->folderItem(path));
    }

    void renameInPlaceKeepsTheRow()
    {
        const QString a = folder("renaming", { "before.txt", "stay.txt" });
        const QString b = folder("renaming_b", { "b.txt" });
        QVERIFY(select(a));
        ItemR* row = files()->folderItem(a + "/before.txt");
        QVERIFY(isShown(files(), row));

        // F2 edits the current row of the list that gets the key, so both the focus and the
        // current row are set before it is pressed.
        files()->setFocus();
        files()->setCurrentRow(row);
        QTest::keyClick(files(), Qt::Key_F2);
        auto* editor = files()->findChild<QLineEdit*>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        // Selects the whole name including its extension, so that the typed text replaces it
        // instead of being added to it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("after.txt"));
        QTest::keyClick(editor, Qt::Key_Return);

        // The item delegate commits an Enter through the event loop, so the new path is waited
        // for. Once it is there, the rename on disk and the lookup by the new path are checked
        // without waiting.
        QTRY_COMPARE(row->fullPath, a + "/after.txt");
        QVERIFY(isFile(a + "/after.txt"));
        QVERIFY(!isFile(a + "/before.txt"));
        QVERIFY(isShown(files(), row));
        QCOMPARE(files()->folderItem(a + "/after.txt"), row);

        QVERIFY(select(b));
        QVERIFY(select(a));
        QCOMPARE(shownTexts(files()), QStringList({ "after.txt", "stay.txt" }));
        QVERIFY(isShown(files(), row));
    }

    // Guards the lookup by path after a rename. If the old path still led to the renamed row, the
    // new first.txt would be taken for that row and the list would show one file too few.
    void oldNameMadeAgainGetsItsOwnRow()
    {
        const QString a = folder("renamed_again", { "first.txt" });
        const QString b = folder("renamed_again_b", { "b.txt" });
        QVERIFY(select(a));
        ItemR* row = files()->folderItem(a + "/first.txt");
        commitName(row, QStringLiteral("second.txt"));
        QCOMPARE(row->fullPath, a + "/second.txt");
        testutil::mkfile(a, "first.txt", 900);
        QVERIFY(select(b));
        QVERIFY(select(a));
        QCOMPARE(shownTexts(files()), QStringList({ "first.txt", "second.txt" }));
        QCOMPARE(files()->rowCount(), 2);
        ItemR* fresh = files()->folderItem(a + "/first.txt");
        QVERIFY(fresh && fresh != row);
        // The size of the newly made file, which shows that the fresh row was read from the disk
        // and is not a copy of the renamed one.
        QCOMPARE(fresh->size, qint64(900));
    }

    void dragSelectsNothingMoreAndEnterOpens()
    {
        const QString a = folder("dragging", { "d1.txt", "d2.txt", "d3.txt", "sub/" });
        QVERIFY(select(a));
        files()->clearSelection();
        ItemR* first = files()->rowAt(0);
        ItemR* last = files()->rowAt(3);
        // A quarter of the width keeps both points inside the viewport and on the rows, whatever
        // the width of the columns.
        const int x = files()->viewport()->width() / 4;
        const QPoint from(x, files()->rowRect(first).center().y());
        const QPoint to(x, files()->rowRect(last).center().y());
        QTest::mousePress(files()->viewport(), Qt::LeftButton, {}, from);
        // Built by hand so that the left button counts as held during the move: the view takes a
        // move for a drag only when the event's button state says so.
        QMouseEvent move(
            QEvent::MouseMove, to, files()->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(files()->viewport(), &move);
        QTest::mouseRelease(files()->viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(files()->selectedRows(), QList<ItemR*>({ first }));

        // Enter on a folder row opens that folder, as a double click does.
        ItemR* sub = files()->folderItem(a + "/sub");
        files()->setCurrentRow(sub);
        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        QTest::keyClick(files(), Qt::Key_Return);
        // Exactly one, because the count is read right after the key press. The folder tree's own
        // request for the same folder only comes later, through the event loop.
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), a + "/sub");
        QTRY_COMPARE(files()->currentPath(), a + "/sub");
        QTRY_VERIFY(!files()->isReceivingRows());
    }

    // A click on the selected row (often just before the right button) is no
    // edit: names are edited by F2 or "名前の変更" only.
    void editOnlyByKeyOrSecondClick()
    {
        QCOMPARE(files()->editTriggers(), QAbstractItemView::EditKeyPressed);
        // Column 3 is the size, as the header text below confirms. Other tests count on this
        // order, largest first, so a test that sorts by something else has to restore it.
        QCOMPARE(files()->header()->sortIndicatorSection(), 3);
        QCOMPARE(files()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(files()->isSortingEnabled());
        QCOMPARE(links()->header()->sortIndicatorSection(), 0);
        QCOMPARE(links()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(files()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("名前"));
        QCOMPARE(files()->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("サイズ"));
        QCOMPARE(links()->headerItem()->text(2), QStringLiteral("ターゲットパス"));
        QCOMPARE(files()->objectName(), QStringLiteral("treeWidget"));
        QCOMPARE(links()->objectName(), QStringLiteral("treeWidget_2"));
        QVERIFY(!files()->rootIsDecorated());
        QVERIFY(files()->alternatingRowColors());
    }

    // A name refused (taken, or with a separator) does not stay on the row:
    // the list never shows two rows of one name.
    void refusedRenameShowsTheName_data()
    {
        QTest::addColumn<QString>("newName");
        // two.txt exists in the folder. A plain POSIX rename would replace it without asking, so
        // the refusal also keeps that file's contents.
        QTest::newRow("taken") << "two.txt";
        // The folder sub exists, so this name handed on as a path would be a valid move into it.
        // The refusal therefore has to come from looking at the name, not from an error of the
        // file system.
        QTest::newRow("separator") << "sub/one.txt";
    }
    void refusedRenameShowsTheName()
    {
        QFETCH(QString, newName);
        // The data tag makes a folder for each data row, so the second one starts with files the
        // first has not touched.
        const QString a = folder(
            QStringLiteral("refused_") + QLatin1String(QTest::currentDataTag()), { "one.txt", "two.txt", "sub/" });
        QVERIFY(select(a));
        ItemR* row = files()->folderItem(a + "/one.txt");
        QVERIFY(isShown(files(), row));
        commitName(row, newName);
        QCOMPARE(row->text(0), QStringLiteral("one.txt"));
        QCOMPARE(row->fullPath, a + "/one.txt");
        QCOMPARE(shownTexts(files()), QStringList({ "one.txt", "sub", "two.txt" }));
        QVERIFY(isFile(a + "/one.txt"));
    }

    // A name with a backslash is an ordinary name here.
    void backslashInANewName()
    {
        const QString a = folder("backslash", { "plain.txt" });
        QVERIFY(select(a));
        ItemR* row = files()->folderItem(a + "/plain.txt");
        // The doubled backslash is C++ escaping; the file name holds a single one.
        commitName(row, QStringLiteral("back\\slash.txt"));
        QCOMPARE(row->fullPath, a + "/back\\slash.txt");
        QVERIFY(isFile(a + "/back\\slash.txt"));
    }

    // A link whose target is missing is listed with its own bytes, so that it
    // can be seen, renamed and removed.
    void brokenLinkIsListed()
    {
        const QString a = folder("dangling", { "kept.txt" });
        // Nothing named "nowhere" is ever made, so the link is broken from the start.
        const QString link = testutil::mklink(a + "/nowhere", a, "dangling-link");
        QVERIFY(select(a));
        ItemR* row = files()->folderItem(link);
        QVERIFY(isShown(files(), row));
        QCOMPARE(row->text(ItemR::KindColumn), QStringLiteral("リンク切れ"));
        // lstat describes the link itself, and for a symbolic link its size is the length of the
        // target path it holds. Following the link would give nothing to measure.
        QCOMPARE(row->size, testutil::lstatSize(link));
        QCOMPARE(shownTexts(files()), QStringList({ "dangling-link", "kept.txt" }));
        commitName(row, QStringLiteral("renamed-link"));
        // Asked with isSymLink() because exists() follows the link, and would be false here
        // although the rename worked.
        QVERIFY(QFileInfo(a + "/renamed-link").isSymLink());
        QTRY_COMPARE(shownTexts(files()), QStringList({ "kept.txt", "renamed-link" }));
    }

    // Names that are not valid UTF-8 show in the list and in the folder tree
    // (stray bytes as U+FFFD), and the rows reach the entries by their bytes.
    void namesNotUtf8AreShown()
    {
        const QString a = folder("bytes", { "plain.txt" });
        const QByteArray base = QFile::encodeName(a);
        // Made with the system call because the name has to reach the disk as raw bytes. A lone
        // 0xE9 is not valid UTF-8.
        QCOMPARE(::mkdir((base + "/nu\xe9").constData(), 0755), 0);
        // The second escape ends where the "n" begins, since "n" is not a hexadecimal digit. The
        // name is thus "bad", the bytes 0xFF and 0xFE, and "name".
        const QByteArray fileBytes = base + "/bad\xff\xfename";
        {
            const int fd = ::open(fileBytes.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            const QByteArray content(700, 'x');
            QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(700));
            ::close(fd);
        }
        // In a path the stray byte is carried as a lone surrogate, 0xDC00 + 0xE9 = 0xDCE9, so the
        // byte can be recovered from it. U+FFFD is for display only: both stray bytes of the other
        // name turn into it, and a path made of it would find nothing.
        const QString sub = a + "/nu" + QChar(0xDCE9);
        QVERIFY(select(a));
        QCOMPARE(shownTexts(files()),
            QStringList({ QStringLiteral("bad\uFFFD\uFFFDname"), QStringLiteral("nu\uFFFD"), "plain.txt" }));
        ItemR* file = files()->folderItem(fromNativeBytes(fileBytes));
        QVERIFY(isShown(files(), file));
        QCOMPARE(file->size, qint64(700));
        QVERIFY(isShown(files(), files()->folderItem(sub)));

        // The folder tree has the sub-folder, and it can be selected.
        QVERIFY(select(sub));
        ItemL* inTree = window->uiViewL()->findItem(sub);
        QVERIFY(inTree);
        QCOMPARE(inTree->text(0), QStringLiteral("nu\uFFFD"));

        QVERIFY(select(a));
        // The row taken before the visit to the sub-folder is used again here. Finding the 700
        // bytes under the new name shows that the rename reached the entry by its original bytes.
        commitName(file, QStringLiteral("renamed.bin"));
        QCOMPARE(file->fullPath, a + "/renamed.bin");
        QCOMPARE(QFileInfo(a + "/renamed.bin").size(), qint64(700));
        QVERIFY(!QFileInfo::exists(fromNativeBytes(fileBytes)));
    }

    void supersededListingStaysHidden_data()
    {
        QTest::addColumn<bool>("waitForFirstRows");
        QTest::newRow("rows still queued") << false;
        QTest::newRow("rows partly shown") << true;
    }
    // Selects a second folder while 5000 rows of the first are on their way, at two moments: with
    // the rows still waiting in the event queue, and with some of them already on show. In both
    // cases only the second folder may be visible in the end.
    void supersededListingStaysHidden()
    {
        QFETCH(bool, waitForFirstRows);
        const QString tag = waitForFirstRows ? "shown" : "queued";
        QStringList many;
        for (int i = 0; i < 5000; ++i)
            many << QStringLiteral("f%1.dat").arg(i, 4, 10, QLatin1Char('0'));
        const QString big = folder("big_" + tag, many);
        const QString small = folder("small_" + tag, { "s1", "s2", "s3" });

        emit window->signal_selectPath(big);
        if (waitForFirstRows) {
            QTRY_VERIFY(files()->rowCount() > 0);
        } else {
            // Let the slow listing hand over rows without letting them in.
            QDeadlineTimer deadline(20000);
            // This thread only yields and runs no event loop, so rows made by the listing pile up
            // without being shown. Going on at 2500 of the 5000 catches it in the middle; the
            // deadline keeps a stalled listing from hanging the test.
            while (files()->allItems().size() < 2500 && !deadline.hasExpired())
                QThread::yieldCurrentThread();
        }
        const int madeForBig = files()->allItems().size();
        emit window->signal_selectPath(small);
        QVERIFY(QTest::qWaitFor([this] { return !files()->isReceivingRows(); }, 20000));
        // Gives rows of the overtaken listing that are still queued one more chance to slip in
        // before the list is compared.
        QCoreApplication::processEvents();
        QCOMPARE(shownTexts(files()), QStringList({ "s1", "s2", "s3" }));
        QVERIFY(madeForBig > 0);
        int bigRowsMade = 0;
        const QList<ItemR*> all = files()->allItems();
        for (ItemR* item : all) {
            // allItems() holds rows of folders that are not shown as well, so those of the big
            // folder are picked out by their path.
            if (item->fullPath.startsWith(big + "/")) {
                ++bigRowsMade;
                QVERIFY2(!isShown(files(), item), qPrintable(item->fullPath));
            }
        }
        // Without a single such row the loop above would have checked nothing and passed.
        QVERIFY(bigRowsMade > 0);

        // The overtaken folder comes back whole.
        QVERIFY(select(big));
        QCOMPARE(files()->rowCount(), 5000);
    }

    void bigFolderComesInSorted()
    {
        const QString big = testutil::mkdirs(tmp.path(), "big_sorted");
        // The sizes are spread so that creation order is not size order: n1 gets 37 bytes, n27
        // gets 999, and n28 gets 1036 % 1000 = 36. With 4500 files and 1000 possible sizes many
        // are equal, so neighbours are compared with "at least".
        for (int i = 0; i < 4500; ++i)
            testutil::mkfile(big, QStringLiteral("n%1.bin").arg(i), (i * 37) % 1000);
        QVERIFY(select(big));
        QCOMPARE(files()->rowCount(), 4500);
        QVERIFY(files()->isSortingEnabled());
        QCOMPARE(files()->header()->sortIndicatorSection(), 3);
        QCOMPARE(files()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        for (int i = 1; i < 4500; ++i)
            QVERIFY(files()->rowAt(i - 1)->size >= files()->rowAt(i)->size);
        // and the header still sorts, names in natural order
        files()->header()->setSortIndicator(0, Qt::AscendingOrder);
        // Natural order takes digits as numbers: n2.bin comes before n10.bin, where plain text
        // order would put n10.bin first. Row number and file number are therefore the same.
        for (int i = 1; i < 4500; ++i)
            QCOMPARE(files()->rowAt(i - 1)->text(0), QStringLiteral("n%1.bin").arg(i - 1));
        // Back to the order by size, which later tests check.
        files()->sortByColumn(3, Qt::DescendingOrder);
    }

    void browseModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fileListShown");
        QTest::addColumn<bool>("linkListShown");
        QTest::newRow("file view") << 0 << true << false;
        QTest::newRow("link view") << 1 << false << true;
        // A mode that is neither of the two lists hides both.
        QTest::newRow("other") << 2 << false << false;
    }
    void browseModes()
    {
        QFETCH(int, mode);
        QFETCH(bool, fileListShown);
        QFETCH(bool, linkListShown);
        emit window->setBrowseMode(mode);
        QCOMPARE(files()->isVisible(), fileListShown);
        QCOMPARE(links()->isVisible(), linkListShown);
        // The tests that follow expect the file list to be the visible one.
        emit window->setBrowseMode(0);
    }

    void linkRowsFollowTheDrivesTable()
    {
        emit window->setBrowseMode(1);
        recordLink("Qa");
        recordLink("Qb");
        recordLink("Ra");
        emit window->signal_changeDrive(QLatin1Char('Q'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Qa", "Qb" }));
        // Kept as pointers, to see below whether the rows of Q are reused after a visit to another
        // drive.
        const QList<ItemSymLink*> qRows = links()->rowsOfDrive(QLatin1Char('Q'));
        QCOMPARE(qRows.size(), 2);

        emit window->signal_changeDrive(QLatin1Char('R'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Ra" }));
        for (ItemSymLink* row : qRows)
            QVERIFY(!isShown(links(), row));

        // Back to a drive whose table is as it was: the same rows again.
        emit window->signal_changeDrive(QLatin1Char('Q'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Qa", "Qb" }));
        // The same rows in the same order: an unchanged table is not read into new rows.
        QCOMPARE(links()->rowsOfDrive(QLatin1Char('Q')), qRows);
        for (ItemSymLink* row : qRows)
            QVERIFY(isShown(links(), row));

        // A link recorded after the rows were built shows the next time.
        emit window->signal_changeDrive(QLatin1Char('R'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Ra" }));
        // Recorded while R is on show, so nothing on screen changes yet. The rows kept for Q are
        // now out of date, and the next change to Q has to notice that instead of showing them as
        // they were.
        recordLink("Qc");
        emit window->signal_changeDrive(QLatin1Char('Q'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Qa", "Qb", "Qc" }));
        QCOMPARE(links()->rowsOfDrive(QLatin1Char('Q')).size(), 3);
        emit window->setBrowseMode(0);
    }

    // A folder renamed with links inside: the link list shows them under
    // the new path without a restart.
    void linkRowsFollowARename()
    {
        const QString target = testutil::mkdirs(work->path(), "renamed-targets/t");
        const QString holder = testutil::mkdirs(work->path(), "holder");
        const QString link = testutil::mklink(target, holder, "link");
        FileDB::addLink(link, target);
        emit window->setBrowseMode(1);
        // These links are recorded with absolute paths and so belong to the drive "/". Other links
        // may be listed there too, hence the checks with contains() instead of a comparison of the
        // whole list.
        emit window->signal_changeDrive(QLatin1Char('/'));
        QTRY_VERIFY(shownTexts(links()).contains(link));

        const QString renamed = work->path() + "/renamed-holder";
        QVERIFY(QDir().rename(holder, renamed));
        // The folder is renamed on disk first and the stored paths after it. No drive change is
        // sent afterwards, so the open list has to follow the change of the table by itself.
        FileDB::renameEntry(holder, renamed);
        QTRY_VERIFY(shownTexts(links()).contains(renamed + "/link"));
        QVERIFY(!shownTexts(links()).contains(link));
        emit window->setBrowseMode(0);
    }

    void supersededFillNeverMixesDrives()
    {
        emit window->setBrowseMode(1);
        recordLink("Sa");
        recordLink("Sb");
        recordLink("Ta");
        emit window->signal_changeDrive(QLatin1Char('S'));
        // Sent without an event loop turn after the request for S, so that T is asked for before
        // the rows of S can all have been shown.
        emit window->signal_changeDrive(QLatin1Char('T'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Ta" }));
        // Lets rows of S that are still queued arrive; the list must still hold only the link of
        // T.
        QCoreApplication::processEvents();
        QCOMPARE(shownTexts(links()), QStringList({ "Ta" }));
        const QList<ItemSymLink*> sRows = links()->rowsOfDrive(QLatin1Char('S'));
        // The overtaken fill is not lost: both rows of S exist but are not shown, and the next
        // change to S shows these very rows.
        QCOMPARE(sRows.size(), 2);
        for (ItemSymLink* row : sRows)
            QVERIFY(!isShown(links(), row));

        emit window->signal_changeDrive(QLatin1Char('S'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Sa", "Sb" }));
        QCOMPARE(links()->rowsOfDrive(QLatin1Char('S')), sRows);
        emit window->setBrowseMode(0);
    }

    void linksThatAreNoFolderGetNoRow()
    {
        emit window->setBrowseMode(1);
        recordLink("Uok");
        recordLink("Ufile", false);
        // The target is removed only after the link is recorded, so the table still names it.
        // Ufile points to a plain file. Of the three links only the one whose target is an
        // existing folder gets a row.
        const QString gone = recordLink("Ugone");
        QDir(gone).removeRecursively();
        emit window->signal_changeDrive(QLatin1Char('U'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Uok" }));
        QCOMPARE(links()->rowsOfDrive(QLatin1Char('U')).size(), 1);
        emit window->setBrowseMode(0);
    }

    void emptyDriveIsTriedAgain()
    {
        emit window->setBrowseMode(1);
        emit window->signal_changeDrive(QLatin1Char('V'));
        // Counts every row in the widget, hidden ones too, so rows of the drive shown before may
        // not stay behind.
        QTRY_COMPARE(links()->topLevelItemCount(), 0);
        QVERIFY(links()->rowsOfDrive(QLatin1Char('V')).isEmpty());
        recordLink("Va");
        // A visit to W, which has no links either, makes the next request for V a real change of
        // drive. An empty result for V must not be remembered as final, or the link recorded above
        // would never show.
        emit window->signal_changeDrive(QLatin1Char('W'));
        emit window->signal_changeDrive(QLatin1Char('V'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Va" }));
        emit window->setBrowseMode(0);
    }

    void doubleClickOnLinkRowSelectsIt()
    {
        recordLink("Xa");
        emit window->setBrowseMode(1);
        emit window->signal_changeDrive(QLatin1Char('X'));
        QTRY_COMPARE(shownTexts(links()), QStringList({ "Xa" }));
        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        doubleClick(links(), links()->topLevelItem(0));
        QVERIFY(selected.count() >= 1);
        // The path that is selected is that of the link itself, not of its target.
        QCOMPARE(selected.first().first().toString(), QStringLiteral("Xa"));
        emit window->setBrowseMode(0);
    }

    // The shown folder changes under the list: each change shows by itself.
    void watchedFolderChangesShow()
    {
        const QString a = folder("watched", { "stays.txt", "grows.txt", "renamed.txt", "removed.txt" });
        QVERIFY(select(a));
        QVERIFY(files()->watchedPaths().contains(a));
        ItemR* grows = files()->folderItem(a + "/grows.txt");
        QVERIFY(isShown(files(), grows));
        // Nine characters in the name give 900 bytes; the growth below is added to this.
        QCOMPARE(grows->size, qint64(900));

        testutil::mkfile(a, "created.txt", 5000);
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(files()).contains("created.txt"), 5000);

        // Growing changes no folder entry: seen through the file's own watch.
        QFile file(a + "/grows.txt");
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(300 * 1024, 'x'));
        file.close();
        QTRY_COMPARE_WITH_TIMEOUT(grows->size, qint64(900 + 300 * 1024), 5000);
        // 900 + 300 * 1024 = 308100 bytes, which is about 300.9 KB and is shown as 301.
        QCOMPARE(grows->text(3), QStringLiteral("301 KB"));
        QVERIFY(isShown(files(), grows));

        // The rename and the removal follow each other directly, and may come in as one change or
        // as two. Only the final list is compared, so both are right.
        QVERIFY(QFile::rename(a + "/renamed.txt", a + "/renamed-now.txt"));
        QVERIFY(QFile::remove(a + "/removed.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(
            shownTexts(files()), QStringList({ "created.txt", "grows.txt", "renamed-now.txt", "stays.txt" }), 5000);
        // Sorted by size, descending, with the rows that moved in their places.
        QCOMPARE(files()->rowAt(0), grows);
        // created.txt has 5000 bytes, more than the 1100 of the renamed file and the 900 of
        // stays.txt, so it comes second after the grown file.
        QCOMPARE(files()->rowAt(1)->text(0), QStringLiteral("created.txt"));
    }

    // Ten thousand files arriving at once are read in a few listings, not
    // one per change, and all of them show.
    void burstOfChangesIsGathered()
    {
        const QString a = folder("burst", { "first.txt" });
        QVERIFY(select(a));
        // Both signals carry the number of their listing as the second argument: one reports new
        // rows, the other entries that already have a row. The distinct numbers from both together
        // give the count of listings that were run.
        QSignalSpy added(files(), &TreeViewFileBrowse::signal_addTop);
        QSignalSpy known(files(), &TreeViewFileBrowse::setHidden);
        for (int i = 0; i < 10000; ++i)
            testutil::mkfile(a, QStringLiteral("b%1.dat").arg(i));
        // The 10000 new files and first.txt.
        QTRY_COMPARE_WITH_TIMEOUT(files()->rowCount(), 10001, 30000);
        QTRY_VERIFY(!files()->isReceivingRows());
        QSet<int> listings;
        for (const QList<QVariant>& call : qAsConst(added))
            listings.insert(call.at(1).toInt());
        for (const QList<QVariant>& call : qAsConst(known))
            listings.insert(call.at(1).toInt());
        // The bound is on listings, not on signals: one listing may report its rows in many calls,
        // which the set counts once.
        QVERIFY2(listings.size() <= 10, qPrintable(QString::number(listings.size())));
        // Too many files to watch one by one: the folder alone is watched.
        QCOMPARE(files()->watchedPaths(), QStringList({ a }));
    }

    // In a folder of more rows than are watched one by one, a file that grows
    // still shows its new size without F5.
    void growingFileInABigFolder()
    {
        QStringList names;
        for (int i = 0; i < 1100; ++i)
            names << QStringLiteral("f%1.dat").arg(i);
        const QString a = folder("big_growing", names);
        QVERIFY(select(a));
        QCOMPARE(files()->rowCount(), 1100);
        ItemR* row = files()->folderItem(a + "/f7.dat");
        QVERIFY(row);
        // The file exists already with 600 bytes and only changes its length. No entry of the
        // folder is added or removed, so a watch on the folder alone does not report it.
        testutil::mkfile(a, "f7.dat", 777777);
        QTRY_COMPARE_WITH_TIMEOUT(row->size, qint64(777777), 20000);
    }

    // The shown folder removed: the list empties and says so; made again, it
    // shows again. A folder above it renamed is the same to the list.
    void shownFolderGoneAndBack_data()
    {
        QTest::addColumn<bool>("renameParent");
        QTest::newRow("removed") << false;
        QTest::newRow("parent renamed") << true;
    }
    void shownFolderGoneAndBack()
    {
        QFETCH(bool, renameParent);
        const QString parent = testutil::mkdirs(tmp.path(), QStringLiteral("gone_%1").arg(int(renameParent)));
        const QString a = testutil::mkdirs(parent, "shown");
        testutil::mkfile(a, "first.txt", 100);
        QVERIFY(select(a));
        QCOMPARE(shownTexts(files()), QStringList({ "first.txt" }));
        // With the parent renamed, the shown folder and its file are untouched, but its path no
        // longer leads anywhere. The list is expected to treat this like a removal.
        if (renameParent)
            QVERIFY(QDir().rename(parent, parent + "_moved"));
        else
            QVERIFY(QDir(a).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(files()->rowCount(), 0, 10000);
        QVERIFY2(UIStatusBar::instance()->text().contains(QStringLiteral("表示中のフォルダが見つかりません")),
            qPrintable(UIStatusBar::instance()->text()));

        if (renameParent) {
            QVERIFY(QDir().rename(parent + "_moved", parent));
        } else {
            testutil::mkdirs(parent, "shown");
            // The removed folder comes back with another file, so a list that simply showed its
            // old rows again would fail. After the rename back, first.txt is expected, since it
            // was there all along.
            testutil::mkfile(a, "second.txt", 100);
        }
        const QStringList back = renameParent ? QStringList({ "first.txt" }) : QStringList({ "second.txt" });
        QTRY_COMPARE_WITH_TIMEOUT(shownTexts(files()), back, 10000);
        // Watched again: a change in it shows.
        testutil::mkfile(a, "third.txt", 100);
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(files()).contains("third.txt"), 10000);
    }

    // Rows of entries that are gone are freed once the folder is read again:
    // the list holds what the folder holds, not every name it ever had.
    void rowsOfGoneEntriesAreFreed()
    {
        const QString a = folder("freed", { "keep.txt" });
        QVERIFY(select(a));
        for (int i = 0; i < 3000; ++i)
            testutil::mkfile(a, QStringLiteral("n%1.tmp").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(files()->rowCount(), 3001, 30000);
        for (int i = 0; i < 3000; ++i)
            QVERIFY(QFile::remove(a + QStringLiteral("/n%1.tmp").arg(i)));
        QTRY_COMPARE_WITH_TIMEOUT(files()->rowCount(), 1, 30000);
        // Freeing happens when a folder is read again, and the row count can be right before that
        // listing has ended. Counting earlier could still find rows about to be freed.
        QTRY_VERIFY(!files()->isReceivingRows());
        int under = 0;
        for (ItemR* item : files()->allItems())
            under += item->fullPath.startsWith(a + "/");
        QCOMPARE(under, 1);
        QVERIFY(!files()->folderItem(a + "/n5.tmp"));
    }

    // "最新の情報に更新" is on the toolbar and on F5; it reads the shown folder again.
    void refreshActionReadsTheFolderAgain()
    {
        QAction* refresh = window->actionByName("action");
        QVERIFY(window->toolBar()->actions().contains(refresh));
        QCOMPARE(refresh->shortcut(), QKeySequence(Qt::Key_F5));
        const QString a = folder("refreshed", { "one.txt" });
        QVERIFY(select(a));
        // The folder's contents do not change, so the list looks the same before and after. This
        // signal, sent for entries that already have a row, is what shows that the folder was read
        // again.
        QSignalSpy known(files(), &TreeViewFileBrowse::setHidden);
        // The key reaches the action as a shortcut, which needs the window to be active.
        window->activateWindow();
        QTest::keyClick(window.get(), Qt::Key_F5);
        QTRY_VERIFY(known.count() > 0);
        QTRY_VERIFY(!files()->isReceivingRows());
        QCOMPARE(shownTexts(files()), QStringList({ "one.txt" }));
    }

    // A folder whose sub-folders were not all measured shows its total as a
    // lower bound, until they are.
    void partTotalsShowAsLowerBound()
    {
        const QString outer = testutil::mkdirs(tmp.path(), "outer");
        const QString partial = testutil::mkdirs(outer, "partial");
        testutil::mkfile(partial, "x/a.bin", 10 * 1024);
        testutil::mkfile(partial, "y/b.bin", 20 * 1024);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        // Only x is measured. The folder above it then knows 10 KB from x and nothing about y,
        // which makes its total a lower bound.
        FileDB::analize(partial + "/x");
        QVERIFY(done.wait(30000));
        QVERIFY(select(outer));
        ItemR* row = files()->folderItem(partial);
        QVERIFY(isShown(files(), row));
        QVERIFY(row->lowerBound);
        QCOMPARE(row->text(3), QStringLiteral("≥ 10 KB"));

        FileDB::analize(partial);
        QVERIFY(done.wait(30000));
        // 10 KB from x and 20 KB from y. The folder is not selected again, so the row has to
        // follow the finished analysis by itself.
        QTRY_COMPARE(row->text(3), QStringLiteral("30 KB"));
        QVERIFY(!row->lowerBound);
    }

    // A move to the trash and a rename change the stored totals of the
    // folders above, and the rows on screen show it at once.
    void trashAndRenameAdjustTotals()
    {
        const QString top = testutil::mkdirs(tmp.path(), "totals");
        const QString inner = testutil::mkdirs(top, "inner");
        testutil::mkfile(inner, "a.bin", 100 * 1024);
        testutil::mkfile(inner, "sub/b.bin", 28 * 1024);
        testutil::mkfile(top, "loose.bin", 5 * 1024);
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(top);
        QVERIFY(done.wait(30000));
        QVERIFY(select(top));
        ItemR* innerRow = files()->folderItem(inner);
        QVERIFY(isShown(files(), innerRow));
        // a.bin with 100 KB and sub with 28 KB. The 133 KB of the folder above add the 5 KB of
        // loose.bin.
        QCOMPARE(innerRow->text(3), QStringLiteral("128 KB"));
        QCOMPARE(FileDB::sizeInfo(top).total, qint64(133 * 1024));

        // The sub-folder goes to the trash from another view (the folder
        // tree does the same): the row of the folder above it follows.
        QTreeWidget other;
        other.setColumnCount(4);
        auto* subRow = new ItemFileInfo(&other, inner + "/sub");
        other.addTopLevelItem(subRow);
        subRow->setSelected(true);
        {
            // Answers the confirmation box with Yes. The inner block ends the answer with the
            // action it is meant for.
            BoxAnswer yes(QMessageBox::Yes);
            std::unique_ptr<ActionDelete> remove(ActionDelete::create(&other, window->paneContext()));
            QVERIFY(remove);
            remove->trigger();
        }
        QVERIFY(!QFileInfo::exists(inner + "/sub"));
        // The 28 KB of sub leave both folders above it: 128 - 28 = 100 for inner and 133 - 28 =
        // 105 for top. The stored totals are right as soon as the action returns; the row's text
        // is waited for.
        QCOMPARE(FileDB::sizeInfo(inner).total, qint64(100 * 1024));
        QCOMPARE(FileDB::sizeInfo(top).total, qint64(105 * 1024));
        QVERIFY(!FileDB::sizeInfo(inner + "/sub").known);
        QTRY_COMPARE(innerRow->text(3), QStringLiteral("100 KB"));

        // A file of the shown folder goes too.
        QTRY_VERIFY(!files()->isReceivingRows());
        files()->clearSelection();
        files()->setCurrentRow(files()->folderItem(top + "/loose.bin"));
        {
            BoxAnswer yes(QMessageBox::Yes);
            std::unique_ptr<ActionDelete> remove(ActionDelete::create(files(), window->paneContext()));
            remove->trigger();
        }
        QVERIFY(!QFileInfo::exists(top + "/loose.bin"));
        // The lookup may give null if the row is already freed; isShown() counts that as not
        // shown.
        QVERIFY(!isShown(files(), files()->folderItem(top + "/loose.bin")));
        QCOMPARE(FileDB::sizeInfo(top).total, qint64(100 * 1024));
        // loose.bin was the only file directly in this folder. a.bin still exists in inner and
        // makes up the total of 100 KB, so this value leaves out what lies in sub-folders.
        QCOMPARE(FileDB::sizeInfo(top).files, qint64(0));

        // Renamed in place: the stored sizes go with the folder.
        commitName(innerRow, QStringLiteral("renamed"));
        QCOMPARE(innerRow->fullPath, top + "/renamed");
        QVERIFY(!FileDB::sizeInfo(inner).known);
        QCOMPARE(FileDB::sizeInfo(top + "/renamed").total, qint64(100 * 1024));
        QCOMPARE(innerRow->text(3), QStringLiteral("100 KB"));
        QTRY_VERIFY(!files()->isReceivingRows());
        QCOMPARE(files()->folderItem(top + "/renamed"), innerRow);
        // Checked again after the listing: reading the folder anew must neither replace the row
        // nor lose the size that moved with the rename.
        QCOMPARE(innerRow->text(3), QStringLiteral("100 KB"));
    }

    void headerStatesSurviveARestart()
    {
        files()->header()->resizeSection(0, 321);
        links()->header()->resizeSection(0, 234);
        // Closing the window writes the header states to the configuration, where they are read
        // right below, before the window is destroyed.
        window->close();
        Config& config = Config::instance();
        const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]+$"));
        QVERIFY(lowerHex.match(config.treeWidgetHeaderSize).hasMatch());
        QVERIFY(lowerHex.match(config.treeWidget2_HeaderSize).hasMatch());

        // The old window is destroyed first. startWindow() alone would build the new one before
        // letting the old one go, and both would exist for a moment.
        window.reset();
        startWindow();
        QCOMPARE(files()->header()->sectionSize(0), 321);
        QCOMPARE(links()->header()->sectionSize(0), 234);
        QCOMPARE(files()->header()->sortIndicatorSection(), 3);
        QCOMPARE(files()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    // A cache of 5,000 links loaded at start: the list is built when it is
    // first shown (nothing at start), and holds every one of them whatever
    // the timing of the load.
    void linkListAfterRestartWith5000Links()
    {
        const QString target = testutil::mkdirs(tmp.path(), "linktarget");
        const QString base = testutil::mkdirs(tmp.path(), "links5000");
        const QChar drive = driveOf(base);
        DriveCache cache = FileDB::driveCache(drive);
        for (int i = 0; i < 5000; ++i) {
            const QString link = testutil::mklink(target, base, QStringLiteral("l%1").arg(i));
            cache.addLink(link, target);
        }
        // The 5000 links are put into a local cache and saved as a whole, so that the new window
        // finds them when it loads the drive at start.
        saveCache(cache, drive);
        window->close();
        window.reset();
        startWindow();

        // Counts only the links made here. The same drive can hold links recorded by other tests,
        // so the size of the whole list says nothing.
        const auto ours = [this, base] {
            int count = 0;
            for (int i = 0; i < links()->topLevelItemCount(); ++i) {
                if (links()->topLevelItem(i)->text(0).startsWith(base + "/"))
                    ++count;
            }
            return count;
        };
        // Hidden list: no rows made.
        QCOMPARE(links()->topLevelItemCount(), 0);
        QVERIFY(links()->rowsOfDrive(drive).isEmpty());
        emit window->setBrowseMode(1);
        QTRY_VERIFY_WITH_TIMEOUT(!links()->isReceivingRows(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ours(), 5000, 60000);

        // A later analysis records one more link: the list is built again.
        const QString analysed = testutil::mkdirs(tmp.path(), "analysed");
        const QString late = testutil::mklink(target, analysed, "late");
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        // The analysis finds the link on disk and records it; the test does not add it by hand.
        // The open list has to take it up without a change of drive or mode.
        FileDB::analize(analysed);
        QVERIFY(done.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(links()).contains(late), 60000);
        // Still 5000, so the rebuilt list neither lost the earlier links nor shows them twice.
        QCOMPARE(ours(), 5000);
        emit window->setBrowseMode(0);
    }

    // "他 N 件…" of a link button: the link list with only the links to
    // that folder; the toolbar's "シンボリックリンク" lists them all again.
    void linkListLimitedToOneFolder()
    {
        if (!window)
            startWindow();
        const QString a = testutil::mkdirs(tmp.path(), QStringLiteral("limited/a"));
        const QString b = testutil::mkdirs(tmp.path(), QStringLiteral("limited/b"));
        for (int i = 0; i < 3; ++i)
            FileDB::addLink(testutil::mklink(a, tmp.path(), QStringLiteral("limited/to-a-%1").arg(i)), a);
        FileDB::addLink(testutil::mklink(b, tmp.path(), QStringLiteral("limited/to-b")), b);
        // Gives the target of every visible row in list order, repeats included: three links to
        // one folder give its path three times.
        const auto targets = [this] {
            QStringList list;
            for (int i = 0; i < links()->topLevelItemCount(); ++i) {
                auto* row = dynamic_cast<ItemSymLink*>(links()->topLevelItem(i));
                if (row && !row->isHidden())
                    list << row->targetPath;
            }
            return list;
        };
        // A background re-check of earlier trees would write its progress
        // over the status line this test reads.
        FileDB::stopRecheck();
        // The stop is a request; the re-check may still be running when the call returns.
        QTRY_VERIFY(!FileDB::isRechecking());
        emit window->signal_showLinksTo(a);
        QVERIFY(window->actionByName(QStringLiteral("action_symbolicLink"))->isChecked());
        QVERIFY(links()->isVisible());
        QCOMPARE(links()->linkTargetFilter(), a);
        // The end of the fill and the contents are checked together, so a list that is right only
        // for a moment while rows still arrive does not pass.
        QTRY_VERIFY(!links()->isReceivingRows() && targets() == QStringList({ a, a, a }));
        QVERIFY(UIStatusBar::instance()->text().contains(a));

        // The action is already checked at this point and the link list already visible, so the
        // click changes no view. It still has to clear the filter and bring back the links to
        // other folders.
        window->actionByName(QStringLiteral("action_symbolicLink"))->trigger();
        QCOMPARE(links()->linkTargetFilter(), QString());
        QTRY_VERIFY(!links()->isReceivingRows() && targets().count(a) == 3 && targets().contains(b));
    }
};

// Creates the application object and runs the private slots in the order they are declared, which
// is why the restart tests near the end can replace the window the earlier ones used.
QTEST_MAIN(TestUIViewR)
#include "tst_uiviewr.moc"
