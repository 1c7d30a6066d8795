/*
 * Runs the context menu and its single actions against real files in a temporary folder, with a
 * real main window behind them. Each slot puts a row into a bare tree, builds a menu or an action
 * on that tree and triggers it, then looks at the traces: status bar text, window signals,
 * clipboard, caught URLs and the disk. Window, tree, configuration and folders are rebuilt for
 * each test, while the URL handler and the test-mode paths are set once and hold for all. Dialogs
 * and menus block the trigger, so whatever answers them must be in place beforehand.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <unistd.h>

#include "testutil.h"
#include "boxanswer.h"
#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "items/itemfileinfo.h"
#include "items/iteml.h"
#include "items/itemr.h"
#include "items/itemsymlink.h"
#include "support/fileutil.h"
#include "support/shell.h"
#include "views/contextactions.h"
#include "views/contextmenu.h"
#include "views/orvtreewidget.h"
#include "views/panecontext.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"

namespace {
// Stands for a separator in the lists of expected entries, so that one string list can describe a
// whole menu.
const QString sep = QStringLiteral("-");

// Receives what the program hands to the desktop instead of a real program.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    // Must be invokable, since QDesktopServices calls it by name. It only records, so no program
    // starts and the order of the calls can be compared.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

// Flattens a menu into its texts in display order. Separators are included, which makes their
// number and place part of the comparison.
QStringList entries(const QMenu& menu)
{
    QStringList texts;
    const QList<QAction*> all = menu.QWidget::actions();
    for (QAction* action : all)
        texts.append(action->isSeparator() ? sep : action->text());
    return texts;
}

} // namespace

// The context menu of the three trees and its actions, on real files.
// A row of a file or folder that is edited in place, in a tree of its own
// (the menu's entries work on any view's rows by their entries).
class FileRow : public ItemFileInfo {
public:
    // The text is what a rename starts from, and the editable flag is what lets the view open an
    // editor on the row. The rename test relies on both.
    FileRow(QTreeWidget* view, const QString& path, bool)
        : ItemFileInfo(view, path)
    {
        setText(0, fileName(path));
        setFlags(flags() | Qt::ItemIsEditable);
    }
};

class TestContextMenu : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString T;
    QString sendTo;
    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    std::unique_ptr<OrvTreeWidget> tree;
    UrlCatcher catcher;

    // The status bar is a single instance that keeps its last message, so a check is only
    // meaningful because init() overwrites the text first.
    QString status() const { return UIStatusBar::instance()->text(); }
    // What the window hands its panes: the actions tell the user and the
    // panes through it.
    const PaneContext& panes() const { return window->paneContext(); }

    // Builds a row of the given type with the tree as first constructor argument. The tree owns
    // the row, so the returned pointer is valid until cleanup(). The new row becomes the current
    // one, and actions built or triggered afterwards therefore see it instead of an earlier row.
    template <class Item, class... Args> Item* addRow(Args... args)
    {
        auto* item = new Item(tree.get(), args...);
        tree->addTopLevelItem(item);
        tree->setCurrentItem(item);
        return item;
    }

    // Writes a shell script that leaves two lines in out.txt beside itself: the folder it was
    // started in and its first argument. Both programs live in progs and so share that one output
    // file. Without the execute bit set at the end the script would be no program.
    QString makeProgram(const QString& name)
    {
        const QString path = testutil::mkfile(T, QStringLiteral("progs/") + name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(
            "#!/bin/sh\npwd > \"$(dirname \"$0\")/out.txt\"\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/out.txt\"\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return path;
    }

    // Two programs in the send-to folder, plus entries that are no programs.
    QStringList makeSendTo()
    {
        QDir().mkpath(sendTo);
        const QString alpha = makeProgram(QStringLiteral("alpha.sh"));
        const QString beta = makeProgram(QStringLiteral("beta"));
        // The link names differ from the program names on purpose: the menu must show "alpha" and
        // "beta", taken from the targets without suffix, and not "Alpha" and "Beta". The hidden
        // link and the plain file must not appear at all.
        testutil::mklink(alpha, sendTo, QStringLiteral("Alpha"));
        testutil::mklink(beta, sendTo, QStringLiteral("Beta"));
        testutil::mklink(beta, sendTo, QStringLiteral(".hidden"));
        testutil::mkfile(sendTo, QStringLiteral("plain.txt"), 1);
        return { alpha, beta };
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before any standard path is asked for, because it redirects them below a .qttest
        // folder in the home. Later tests rely on that for the send-to folder and the trash.
        QStandardPaths::setTestModeEnabled(true);
        // As the program does at start outside a desktop session.
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        QVERIFY(tmp.isValid());
        T = tmp.path();
        const QString apps = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation).first();
        // Two levels up from the applications folder: .qttest/share/applications leads to .qttest,
        // giving .qttest/SendTo.
        sendTo = parentPath(parentPath(apps)) + QStringLiteral("/SendTo");
        // init() and cleanup() delete this folder with all its contents, so the run must stop here
        // if the path were the user's real one. A failure in initTestCase() keeps the test slots
        // from running.
        QVERIFY(sendTo.contains(QStringLiteral(".qttest")));
        // From here on file URLs go to the catcher. The handler is global to the process and holds
        // a plain pointer to this object's member, hence the unset in cleanupTestCase().
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Gives each test an empty folder and fresh objects. The folder T itself goes with
    // removeRecursively() and is made again. The configuration is reset and loaded before the
    // window is built, and the window comes before the tree because panes() needs it.
    void init()
    {
        QDir(T).removeRecursively();
        QDir().mkpath(T);
        QDir(sendTo).removeRecursively();
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        Config::instance().load();
        window = std::make_unique<UIMainWindow>();
        tree = std::make_unique<OrvTreeWidget>();
        catcher.urls.clear();
        // A neutral text, so that a message left by the previous test cannot satisfy a status
        // check in the next one.
        UIStatusBar::showInfo(QStringLiteral("-"), 5000);
    }

    // Takes things down in the reverse order of their making: tree, window, then the work folder.
    void cleanup()
    {
        tree.reset();
        window.reset();
        work.reset();
        QDir(sendTo).removeRecursively();
    }

    void entriesOfEachKindOfRow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected"); // "*" stands for the send-to block
        QTest::newRow("file") << QStringLiteral("file")
                              << QStringList({ "開く", "ファイルの場所を開く", "-",
                                     "ファイル名をクリップボードにコピー", "フルパスをクリップボードにコピー", "-", "*",
                                     "-", "削除", "名前の変更", "-", "プロパティ" });
        // Differences between the kinds: only a file has the plain open entry, only a link row can
        // select its target, and a drive root has no delete entry.
        QTest::newRow("folder") << QStringLiteral("folder")
                                << QStringList({ "フォルダの場所を開く", "-", "フォルダ名をクリップボードにコピー",
                                       "フルパスをクリップボードにコピー", "-", "*", "-", "削除", "名前の変更", "-",
                                       "プロパティ" });
        QTest::newRow("link row") << QStringLiteral("link")
                                  << QStringList({ "フォルダの場所を開く", "-", "フォルダ名をクリップボードにコピー",
                                         "フルパスをクリップボードにコピー", "ターゲットパスのアイテムを選択", "-", "*",
                                         "-", "削除", "名前の変更", "-", "プロパティ" });
        QTest::newRow("drive root") << QStringLiteral("root")
                                    << QStringList({ "フォルダの場所を開く", "-", "フォルダ名をクリップボードにコピー",
                                           "フルパスをクリップボードにコピー", "-", "*", "-", "名前の変更", "-",
                                           "プロパティ" });
        QTest::newRow("folder tree row") << QStringLiteral("treefolder")
                                         << QStringList(
                                                { "フォルダの場所を開く", "-", "フォルダ名をクリップボードにコピー",
                                                    "フルパスをクリップボードにコピー", "-", "*", "-", "削除",
                                                    "名前の変更", "-", "プロパティ" });
    }

    // Fills a menu for one kind of row and compares its whole layout. The two send-to entries are
    // cut out, checked on their own and replaced by "*", so the expected lists need not fix their
    // order.
    void entriesOfEachKindOfRow()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        const QStringList programs = makeSendTo();
        const QString folder = testutil::mkdirs(T, QStringLiteral("dir"));
        QTreeWidgetItem* row = nullptr;
        // The row type matters as much as the path: the same folder is shown once as a FileRow and
        // once as an ItemL. A kind not named here ends up as the folder tree row.
        if (kind == QLatin1String("file"))
            row = addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 5), false);
        else if (kind == QLatin1String("folder"))
            row = addRow<FileRow>(folder, false);
        else if (kind == QLatin1String("link"))
            row = addRow<ItemSymLink>(testutil::mklink(folder, T, QStringLiteral("ln")), folder);
        else if (kind == QLatin1String("root"))
            row = addRow<ItemL>(QStringLiteral("/"));
        else
            row = addRow<ItemL>(folder);

        ContextMenu menu(panes());
        menu.fill(row, tree.get());
        QStringList got = entries(menu);
        // The send-to block stands between the second and third separators.
        const int start = expected.indexOf(QStringLiteral("*"));
        // With "*" at index 6 of the file list, this takes entries 6 and 7. Sorting removes any
        // dependence on the order in which the folder was read.
        QStringList sendToEntries = got.mid(start, programs.size());
        sendToEntries.sort();
        QCOMPARE(sendToEntries, QStringList({ baseName(programs.at(0)), baseName(programs.at(1)) }));
        QCOMPARE(sendToEntries, QStringList({ "alpha", "beta" }));
        got.erase(got.begin() + start, got.begin() + start + programs.size());
        got.insert(start, QStringLiteral("*"));
        QCOMPARE(got, expected);
        // menu.actions holds no separators. For a file the expected list has 12 items, of which 4
        // are separators and 1 is the "*": 12 - 4 - 1 + 2 programs makes 9 actions.
        QCOMPARE(menu.actions.size(), expected.size() - expected.count(sep) - 1 + programs.size());
    }

    void iconsOfTheEntries()
    {
        const QStringList programs = makeSendTo();
        addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 5), false);
        ContextMenu menu(panes());
        menu.fill(tree->currentItem(), tree.get());
        // QIcon has no comparison of its own, so icons are rendered at one size and compared by
        // pixels.
        const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
        for (QAction* action : qAsConst(menu.actions)) {
            const QString text = action->text();
            if (text == QStringLiteral("開く")) {
                // Without this check a missing icon theme would go unnoticed, since two null icons
                // render to equal null images.
                QVERIFY(!action->icon().isNull());
                QCOMPARE(image(action->icon()), image(QIcon::fromTheme(QStringLiteral("document-open"))));
            } else if (text == QStringLiteral("削除")) {
                QCOMPARE(image(action->icon()), image(QIcon(QStringLiteral(":/res/icon/garbageCan.png"))));
            } else if (text == QLatin1String("alpha")) {
                // The icon has to be that of the program itself, which is what the send-to link
                // points to.
                QCOMPARE(image(action->icon()), image(fileIcon(programs.at(0))));
            } else if (text == QLatin1String("beta")) {
                QCOMPARE(image(action->icon()), image(fileIcon(programs.at(1))));
            } else {
                // All remaining entries must be without an icon; the text is passed along to name
                // the offender.
                QVERIFY2(action->icon().isNull(), qPrintable(text));
            }
        }
    }

    // init() has removed the send-to folder, so the block between its two separators is empty.
    // Both separators remain in the menu, and the collapsing of neighbours by QMenu is what makes
    // them look like one line.
    void emptySendToShowsOneLine()
    {
        addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 5), false);
        ContextMenu menu(panes());
        menu.fill(tree->currentItem(), tree.get());
        // ContextMenu has a member named actions that hides the inherited function. The qualified
        // call is needed to get the separators as well.
        const QList<QAction*> all = menu.QWidget::actions();
        int adjacent = -1;
        // Finds the second of two neighbouring separators. For a file row without programs the
        // separators stand at 2, 5, 6 and 9, so adjacent becomes 6; it stays -1 if there is no
        // such pair.
        for (int i = 1; i < all.size(); ++i) {
            if (all.at(i)->isSeparator() && all.at(i - 1)->isSeparator())
                adjacent = i;
        }
        QVERIFY(adjacent > 0);
        QVERIFY(menu.separatorsCollapsible());
        // Geometry exists only once the menu is laid out. popup() shows it without blocking,
        // unlike exec(), so the test can go on and measure.
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(menu.isVisible());
        // The first separator of the pair takes up space, the second is collapsed to an empty
        // rectangle.
        QVERIFY(!menu.actionGeometry(all.at(adjacent - 1)).isEmpty());
        QVERIFY(menu.actionGeometry(all.at(adjacent)).isEmpty());
        menu.close();
    }

    void copyNameAndFullPath_data()
    {
        QTest::addColumn<bool>("file");
        QTest::newRow("file") << true;
        QTest::newRow("folder") << false;
    }

    void copyNameAndFullPath()
    {
        QFETCH(bool, file);
        // Both names contain a blank, and both must reach the clipboard as they are, without
        // quotes or escapes.
        const QString path = file ? testutil::mkfile(T, QStringLiteral("dir/a name.txt"), 1)
                                  : testutil::mkdirs(T, QStringLiteral("dir/sub folder"));
        addRow<FileRow>(path, false);
        ActionCopyPathName name(tree.get(), panes());
        ActionCopyFullPathName full(tree.get(), panes());
        QCOMPARE(name.text(),
            file ? QStringLiteral("ファイル名をクリップボードにコピー")
                 : QStringLiteral("フォルダ名をクリップボードにコピー"));
        QCOMPARE(full.text(), QStringLiteral("フルパスをクリップボードにコピー"));
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A known text beforehand, so that an action which copies nothing is noticed.
        clipboard->setText(QStringLiteral("before"), QClipboard::Clipboard);
        name.trigger();
        QCOMPARE(clipboard->text(QClipboard::Clipboard), fileName(path));
        // Repeats the check with literal names, so that an error in fileName() shared by test and
        // program cannot hide.
        QCOMPARE(
            clipboard->text(QClipboard::Clipboard), file ? QStringLiteral("a name.txt") : QStringLiteral("sub folder"));
        full.trigger();
        QCOMPARE(clipboard->text(QClipboard::Clipboard), path);
        QVERIFY(!clipboard->text(QClipboard::Clipboard).contains(QLatin1Char('\\')));
    }

    void nothingSelectedIsAnError_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* name : { "open", "location", "name", "full", "target", "send", "delete", "rename", "props" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Each action is built while a row is current and triggered after the selection is gone, as
    // can happen when the tree changes under an open menu. It must then report the error and leave
    // files, clipboard, panes and desktop alone.
    void nothingSelectedIsAnError()
    {
        QFETCH(QString, action);
        const QString file = testutil::mkfile(T, QStringLiteral("a.txt"), 1);
        auto* row = addRow<FileRow>(file, false);
        std::unique_ptr<QAction> a;
        if (action == QLatin1String("open"))
            a = std::make_unique<ActionOpenFile>(tree.get(), panes());
        else if (action == QLatin1String("location"))
            a = std::make_unique<ActionShowInExplorer>(tree.get(), panes());
        else if (action == QLatin1String("name"))
            a = std::make_unique<ActionCopyPathName>(tree.get(), panes());
        else if (action == QLatin1String("full"))
            a = std::make_unique<ActionCopyFullPathName>(tree.get(), panes());
        else if (action == QLatin1String("target"))
            a = std::make_unique<Action_ShowTargetPath>(tree.get(), panes());
        else if (action == QLatin1String("send"))
            a = std::make_unique<Action_LnkFile>(tree.get(), panes(), QStringLiteral("/bin/true"));
        else if (action == QLatin1String("delete"))
            a.reset(ActionDelete::create(tree.get(), panes()));
        else if (action == QLatin1String("rename"))
            a = std::make_unique<ActionRename>(tree.get(), panes());
        else
            a = std::make_unique<ActionShowProperty>(tree.get(), panes());
        // ActionDelete::create() may return null, which is also why the row must exist before the
        // actions are made.
        QVERIFY(a);
        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        QSignalSpy deleted(window.get(), &UIMainWindow::deleteItem);
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        // Selection and current item are separate states in Qt, so both are cleared before the
        // trigger.
        row->setSelected(false);
        tree->setCurrentItem(nullptr);
        QVERIFY(tree->selectedItems().isEmpty());
        // No BoxAnswer is set up here: the delete action must report its error before it asks
        // anything, otherwise a dialog would wait for an answer.
        a->trigger();
        QCOMPARE(status(), QStringLiteral("選択アイテムエラー"));
        QCOMPARE(selected.count(), 0);
        QCOMPARE(deleted.count(), 0);
        QVERIFY(catcher.urls.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        QVERIFY(QFileInfo::exists(file));
    }

    void targetOfALinkRowIsSelected()
    {
        const QString folder = testutil::mkdirs(T, QStringLiteral("dir"));
        const QString link = testutil::mklink(folder, T, QStringLiteral("ln"));
        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        // First a row that is no link. The action can be built on it, but triggering it is an
        // error and selects nothing.
        addRow<FileRow>(folder, false);
        Action_ShowTargetPath onOther(tree.get(), panes());
        onOther.trigger();
        QCOMPARE(status(), QStringLiteral("選択アイテムエラー"));
        QCOMPARE(selected.count(), 0);

        // The path recorded in the row deliberately differs from where the link on disk leads. The
        // signal must carry the recorded one, which shows that the link is not read again.
        addRow<ItemSymLink>(link, QStringLiteral("/recorded/target"));
        Action_ShowTargetPath onLink(tree.get(), panes());
        QCOMPARE(onLink.text(), QStringLiteral("ターゲットパスのアイテムを選択"));
        onLink.trigger();
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("/recorded/target"));
    }

    void openAndShowLocation()
    {
        const QString file = testutil::mkfile(T, QStringLiteral("dir/a.txt"), 1);
        const QString folder = T + QStringLiteral("/dir");
        addRow<FileRow>(file, false);
        ActionOpenFile open(tree.get(), panes());
        ActionShowInExplorer location(tree.get(), panes());
        QCOMPARE(location.text(), QStringLiteral("ファイルの場所を開く"));
        open.trigger();
        location.trigger();
        // Opening a file hands over the file, and showing its location hands over the folder that
        // contains it. The list also fixes the order of the two calls.
        QCOMPARE(catcher.urls, QList<QUrl>({ QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder) }));

        catcher.urls.clear();
        addRow<FileRow>(folder, false);
        ActionShowInExplorer folderLocation(tree.get(), panes());
        QCOMPARE(folderLocation.text(), QStringLiteral("フォルダの場所を開く"));
        folderLocation.trigger();
        // For a folder the location is the folder itself, T/dir, and not its parent.
        QCOMPARE(catcher.urls, QList<QUrl>({ QUrl::fromLocalFile(folder) }));

        // Gone meanwhile: the item reports it, nothing is opened.
        catcher.urls.clear();
        addRow<FileRow>(file, false);
        QFile::remove(file);
        ActionOpenFile openGone(tree.get(), panes());
        openGone.trigger();
        QVERIFY(catcher.urls.isEmpty());
        QCOMPARE(status(), QStringLiteral("見つからないため、開けませんでした: ") + file);
    }

    // The file disappears between building the action and triggering it. The action has to find
    // that out by itself and name the path, without a question and without telling the panes that
    // something was deleted.
    void deleteOfAVanishedEntry()
    {
        const QString file = testutil::mkfile(T, QStringLiteral("gone.txt"), 1);
        addRow<FileRow>(file, false);
        std::unique_ptr<ActionDelete> remove(ActionDelete::create(tree.get(), panes()));
        QVERIFY(remove);
        QCOMPARE(remove->text(), QStringLiteral("削除"));
        QSignalSpy deleted(window.get(), &UIMainWindow::deleteItem);
        QFile::remove(file);
        remove->trigger();
        QCOMPARE(status(), QStringLiteral("見つからないため、ごみ箱に移動できませんでした: ") + file);
        QCOMPARE(deleted.count(), 0);
    }

    void deleteAsksThenMovesToTheTrash_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void deleteAsksThenMovesToTheTrash()
    {
        QFETCH(bool, yes);
        // On the home file system, so the trash is the test-mode one.
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/dirkeep-contextmenu");
        // This folder lies outside T, so init() does not clear it. Remains of a run that stopped
        // at a failed check are removed here.
        QDir(base).removeRecursively();
        const QString file = testutil::mkfile(base, QStringLiteral("victim.txt"), 3);
        addRow<FileRow>(file, false);
        std::unique_ptr<ActionDelete> remove(ActionDelete::create(tree.get(), panes()));
        QSignalSpy deleted(window.get(), &UIMainWindow::deleteItem);
        // Must exist before the trigger, which does not return until the question is answered. Its
        // counter then shows that exactly one box came up.
        BoxAnswer answer(yes ? QMessageBox::Yes : QMessageBox::No);
        remove->trigger();
        QCOMPARE(answer.seen, 1);
        if (yes) {
            QVERIFY(!QFileInfo::exists(file));
            QCOMPARE(deleted.count(), 1);
            // The panes learn of the deletion by this path, and only after a yes.
            QCOMPARE(deleted.at(0).at(0).toString(), file);
            QCOMPARE(status(), QStringLiteral("ごみ箱に移動しました: ") + file);
        } else {
            QVERIFY(QFileInfo::exists(file));
            QCOMPARE(deleted.count(), 0);
            // Declining is no failure: a calm note naming the file.
            QCOMPARE(status(), QStringLiteral("ごみ箱への移動をやめました: ") + file);
        }
        QDir(base).removeRecursively();
    }

    // A move to the trash takes off the totals what the analysis counted of
    // the entry, never what the disk says of it now, and the cache file
    // keeps that: a file made or grown since, a second name of a file
    // counted under its first, a link's own bytes, a folder never measured.
    void trashMovesTotalsByWhatWasCounted_data()
    {
        QTest::addColumn<QString>("change"); // made before or after the analysis
        QTest::addColumn<QString>("trashed");
        // aFiles counts the files directly in a, aTotal adds its subfolders, and treeTotal is all
        // of top. Untouched, these are 5000, 5000 + 1000 = 6000 and 6000 + 100 = 6100.
        QTest::addColumn<qint64>("aFiles");
        QTest::addColumn<qint64>("aTotal");
        QTest::addColumn<qint64>("treeTotal");
        // Before: a/old.bin 5000, a/b/inner.bin 1000, top.bin 100.
        QTest::newRow("file made since") << "new"
                                         << "a/new.bin" << qint64(5000) << qint64(6000) << qint64(6100);
        // The file is 350000 bytes when it is trashed, but 5000 were counted, so 5000 come off: a
        // falls from 6000 to 1000 and top from 6100 to 1100.
        QTest::newRow("file grown since") << "grow"
                                          << "a/old.bin" << qint64(0) << qint64(1000) << qint64(1100);
        QTest::newRow("second name of a file") << "hardlink"
                                               << "c/hl.bin" << qint64(5000) << qint64(6000) << qint64(6100);
        // The 5000 bytes go with the name they were counted under, although c/hl.bin still holds
        // the data. The check on c expects 0, so they are not moved to the other name.
        QTest::newRow("counted name of a file") << "hardlink"
                                                << "a/old.bin" << qint64(0) << qint64(1000) << qint64(1100);
        QTest::newRow("symbolic link") << "symlink"
                                       << "a/ln" << qint64(5000) << qint64(6000) << qint64(6100);
        QTest::newRow("file in a folder made since") << "newfolder"
                                                     << "n/f.bin" << qint64(5000) << qint64(6000) << qint64(6100);
    }

    void trashMovesTotalsByWhatWasCounted()
    {
        QFETCH(QString, change);
        QFETCH(QString, trashed);
        QFETCH(qint64, aFiles);
        QFETCH(qint64, aTotal);
        QFETCH(qint64, treeTotal);
        // On the home file system, so the trash is the test-mode one.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // canonicalFilePath() returns an empty string for a path that does not exist, so the
        // folder is made first. The canonical form is used throughout because sizes are looked up
        // by path.
        QDir().mkpath(data);
        const QString base = QFileInfo(data).canonicalFilePath() + QStringLiteral("/dirkeep-trash-totals");
        QDir(base).removeRecursively();
        const QString top = base + QStringLiteral("/top");
        testutil::mkfile(top, QStringLiteral("top.bin"), 100);
        testutil::mkfile(top, QStringLiteral("a/old.bin"), 5000);
        testutil::mkfile(top, QStringLiteral("a/b/inner.bin"), 1000);
        testutil::mkdirs(top, QStringLiteral("c"));
        // The second name must exist before the analysis, which then meets the same file twice. c
        // therefore starts with a total of 0 although it shows a 5000-byte file.
        if (change == QLatin1String("hardlink")) {
            // Counted once, under the name whose path sorts first: a/old.bin.
            QCOMPARE(::link(QFile::encodeName(top + QStringLiteral("/a/old.bin")).constData(),
                         QFile::encodeName(top + QStringLiteral("/c/hl.bin")).constData()),
                0);
        }
        // A link counts with its own length, not that of its target. It is added to the totals
        // expected before the trash, and the expected totals afterwards are back at the round
        // numbers.
        qint64 linkBytes = 0;
        if (change == QLatin1String("symlink"))
            linkBytes = testutil::lstatSize(testutil::mklink(QStringLiteral("old.bin"), top, QStringLiteral("a/ln")));

        // The spy is connected before the analysis starts, so that its completion cannot be
        // missed.
        QSignalSpy analysed(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(top);
        QVERIFY(analysed.wait(30000));
        QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/a")).files, 5000 + linkBytes);
        QCOMPARE(FileDB::sizeInfo(top).total, 6100 + linkBytes);
        QCOMPARE(FileDB::sizeInfo(top + QStringLiteral("/c")).total, 0);
        // base lies above the analysed folder and holds nothing but top, so it must show the same
        // total.
        const qint64 baseBefore = FileDB::sizeInfo(base).total;
        QCOMPARE(baseBefore, 6100 + linkBytes);

        // These changes come after the analysis and are deliberately not measured. Their large
        // sizes would show up at once if the program took the size from the disk when trashing.
        // The link cases need no change here.
        if (change == QLatin1String("new"))
            testutil::mkfile(top, QStringLiteral("a/new.bin"), 350000);
        else if (change == QLatin1String("grow"))
            testutil::mkfile(top, QStringLiteral("a/old.bin"), 350000);
        else if (change == QLatin1String("newfolder"))
            testutil::mkfile(top, QStringLiteral("n/f.bin"), 2000);

        const QString path = top + QLatin1Char('/') + trashed;
        addRow<FileRow>(path, false);
        std::unique_ptr<ActionDelete> remove(ActionDelete::create(tree.get(), panes()));
        // The totals are adjusted apart from the move itself, so the test listens before the
        // trigger and waits for the signal before it compares.
        QSignalSpy moved(FileDB::instance(), &FileDB::signal_sizesChanged);
        BoxAnswer answer(QMessageBox::Yes);
        remove->trigger();
        QCOMPARE(status(), QStringLiteral("ごみ箱に移動しました: ") + path);
        // exists() follows links and is false for a dangling one, so a link left behind needs the
        // second test.
        QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        QVERIFY(moved.wait(20000));

        // Used twice, on the cache in memory and on the one read back from its file, so both have
        // to agree with the same numbers.
        const auto check = [&](const DriveCache& cache) {
            QCOMPARE(cache.sizeOf(top + QStringLiteral("/a")).files, aFiles);
            QCOMPARE(cache.sizeOf(top + QStringLiteral("/a")).total, aTotal);
            QCOMPARE(cache.sizeOf(top + QStringLiteral("/a/b")).total, qint64(1000));
            QCOMPARE(cache.sizeOf(top + QStringLiteral("/c")).total, qint64(0));
            QCOMPARE(cache.sizeOf(top).total, treeTotal);
            // The folders above move by as much.
            QCOMPARE(cache.sizeOf(base).total, treeTotal);
            // A folder that was never measured must not gain an entry, not even one of zero or
            // below, through the trashing of a file inside it.
            QVERIFY(!cache.sizes.contains(top + QStringLiteral("/n")));
        };
        check(FileDB::driveCache(driveOf(top)));
        // A failed QCOMPARE inside the lambda only leaves the lambda, so the test has to ask for
        // the failure and stop itself.
        if (QTest::currentTestFailed())
            return;
        // Quitting writes what is still to be written.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        DriveCache saved;
        // The cache file is named after the drive and written to the work folder. It is loaded
        // into a fresh object, so nothing from memory can leak into the second check.
        loadCache(saved, work->path() + QLatin1Char('/') + cacheFileName(driveOf(top)));
        check(saved);
        QDir(base).removeRecursively();
    }

    // The trash cannot be used (the home is a file): nothing moves, the row
    // stays, and the error names the file and the reason.
    void deleteThatCannotReachTheTrash()
    {
        const QString file = testutil::mkfile(T, QStringLiteral("stays.txt"), 3);
        const QString badHome = testutil::mkfile(T, QStringLiteral("home-is-a-file"), 1);
        addRow<FileRow>(file, false);
        std::unique_ptr<ActionDelete> remove(ActionDelete::create(tree.get(), panes()));
        QSignalSpy deleted(window.get(), &UIMainWindow::deleteItem);
        const QByteArray home = qgetenv("HOME");
        // The environment is changed for the trigger alone and put back before the first check,
        // because a failing check returns at once and would leave the wrong home to the following
        // tests.
        qputenv("HOME", QFile::encodeName(badHome));
        BoxAnswer answer(QMessageBox::Yes);
        remove->trigger();
        qputenv("HOME", home);
        QCOMPARE(answer.seen, 1);
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(deleted.count(), 0);
        // Only the start of the message is compared, up to the opening of the reason; what follows
        // is left open.
        QVERIFY2(status().startsWith(
                     QStringLiteral("ごみ箱に移動できませんでした: %1 (ごみ箱のフォルダを作れません: ").arg(file)),
            qPrintable(status()));
        QVERIFY(UIStatusBar::instance()->isShowingIcon());
    }

    void noDeleteForADriveRootOrNothing()
    {
        // create() returns null where deletion is not offered: with no row at all and for the root
        // of a drive. Otherwise the caller owns the action, hence the unique_ptr.
        QVERIFY(ActionDelete::create(tree.get(), panes()) == nullptr);
        addRow<ItemL>(QStringLiteral("/"));
        QVERIFY(ActionDelete::create(tree.get(), panes()) == nullptr);
        addRow<ItemL>(testutil::mkdirs(T, QStringLiteral("f")));
        std::unique_ptr<ActionDelete> remove(ActionDelete::create(tree.get(), panes()));
        QVERIFY(remove);
    }

    void renameEditsOnlyEditableRows()
    {
        // An editor opens inside the view, so the tree is shown and exposed before anything is
        // triggered.
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        addRow<ItemL>(testutil::mkdirs(T, QStringLiteral("f")));
        ActionRename onFolder(tree.get(), panes());
        QCOMPARE(onFolder.text(), QStringLiteral("名前の変更"));
        onFolder.trigger();
        // The ItemL row is not editable, so the trigger must pass without opening an editor.
        QVERIFY(tree->findChild<QLineEdit*>() == nullptr);

        auto* row = addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 1), false);
        ActionRename onFile(tree.get(), panes());
        onFile.trigger();
        // The editor is a child widget of the view. The check retries for a while instead of
        // expecting it at once.
        QTRY_VERIFY(tree->findChild<QLineEdit*>() != nullptr);
        QCOMPARE(tree->findChild<QLineEdit*>()->text(), row->text(0));
    }

    void sendToStartsTheProgramInTheEntrysFolder()
    {
        const QStringList programs = makeSendTo();
        // Blank, quote and dollar sign would all be changed or split if the path went through a
        // shell. The last line of the test expects it unaltered.
        const QString entry = testutil::mkfile(T, QStringLiteral("some dir/it's $x.txt"), 1);
        addRow<FileRow>(entry, false);
        const QString before = QDir::currentPath();
        Action_LnkFile send(tree.get(), panes(), programs.at(1));
        QCOMPARE(send.text(), QStringLiteral("beta"));
        send.trigger();
        // The program is started in the entry's folder without this process changing its own,
        // since a changed current folder would affect everything else that runs here.
        QCOMPARE(QDir::currentPath(), before);
        const QString out = T + QStringLiteral("/progs/out.txt");
        // The program runs on its own and writes its two lines one after the other. Waiting for
        // two line ends avoids reading between them, and the size test keeps a file not yet there
        // from being read.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0 && testutil::readBytes(out).count('\n') == 2, 10000);
        const QStringList lines = QString::fromUtf8(testutil::readBytes(out)).split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), T + QStringLiteral("/some dir"));
        QCOMPARE(lines.at(1), entry);
    }

    // Checks the label and the absence of an icon; the action is not triggered.
    void propertiesEntry()
    {
        addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 1), false);
        ActionShowProperty props(tree.get(), panes());
        QCOMPARE(props.text(), QStringLiteral("プロパティ"));
        QVERIFY(props.icon().isNull());
    }

    void hookupBuildsAMenuOnlyOnARow()
    {
        std::unique_ptr<ContextMenu> holder;
        tree->resize(300, 300);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        // The holder is filled later, when the tree asks for a menu, so it must outlive every such
        // request. Installing alone creates no menu.
        installContextMenu(holder, tree.get(), panes());
        QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);

        // The tree is still empty here, so the point hits no row and the holder must stay empty.
        emit tree->customContextMenuRequested(QPoint(150, 280));
        QVERIFY(!holder);

        QTreeWidgetItem* row = addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 1), false);
        const QPoint pos = tree->visualItemRect(row).center();
        QStringList shown;
        // The emit below does not return while the menu is open. The timer is set first and fires
        // in the menu's own event loop, where it records the entries and closes the menu so that
        // the test can continue.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            shown = entries(*menu);
            QCOMPARE(menu, static_cast<QMenu*>(holder.get()));
            // The row's rectangle is in viewport coordinates, so the expected place is mapped from
            // the viewport and not from the tree, whose frame and header would shift it.
            QCOMPARE(menu->pos(), tree->viewport()->mapToGlobal(pos));
            menu->close();
        });
        emit tree->customContextMenuRequested(pos);
        // Closing the menu does not destroy it; the holder keeps it until the next request.
        QVERIFY(holder);
        QCOMPARE(shown.value(0), QStringLiteral("開く"));

        // The next right-click replaces the menu and its actions.
        QPointer<QMenu> first(holder.get());
        // Qt clears a QPointer when its object is deleted, which makes the end of the old menu and
        // its action visible without touching freed memory.
        QPointer<QAction> firstAction(holder->actions.first());
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            QApplication::activePopupWidget()->close();
        });
        emit tree->customContextMenuRequested(pos);
        QVERIFY(first.isNull());
        QVERIFY(firstAction.isNull());
        QVERIFY(holder);
    }

    // The actions have no QObject parent that would delete them, so the menu's destructor is the
    // one place that does. Weak pointers taken before it runs show whether each of them is gone.
    void menuOwnsItsActions()
    {
        addRow<FileRow>(testutil::mkfile(T, QStringLiteral("a.txt"), 1), false);
        auto menu = std::make_unique<ContextMenu>(panes());
        QVERIFY(menu->parent() == nullptr);
        menu->fill(tree->currentItem(), tree.get());
        QList<QPointer<QAction>> owned;
        for (QAction* action : qAsConst(menu->actions)) {
            QVERIFY(action->parent() == nullptr);
            owned.append(action);
        }
        // A file row without send-to programs has 7 actions: open, location, name, full path,
        // delete, rename and properties. The minimum keeps the loop below from passing on an empty
        // list.
        QVERIFY(owned.size() >= 7);
        menu.reset();
        for (const QPointer<QAction>& action : qAsConst(owned))
            QVERIFY(action.isNull());
    }
};

QTEST_MAIN(TestContextMenu)
#include "tst_contextmenu.moc"
