#include <memory>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "support/fileutil.h"
#include "support/treemaplayout.h"
#include "views/treeviewfilebrowse.h"
#include "views/treeviewsymlink.h"
#include "views/uitreemap.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "testutil.h"

using Block = TreemapLayout::Block;
using Kind = TreemapLayout::Kind;

namespace {
// Receives what the program hands to the desktop instead of a real program.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};
} // namespace

// The treemap browse mode in the running main window, on an analysed folder.
class TestUITreemap : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;
    UrlCatcher catcher;

    UITreemap* treemap() const { return window->uiViewR()->treemap(); }
    QAction* action(const char* name) const { return window->actionByName(QString::fromLatin1(name)); }

    int find(const QString& path, Kind kind) const
    {
        const QVector<Block>& blocks = treemap()->layout().blocks();
        for (int i = 0; i < blocks.size(); ++i)
            if (blocks.at(i).path == path && blocks.at(i).kind == kind)
                return i;
        return -1;
    }
    QRect rectOf(const QString& path, Kind kind) const
    {
        const int i = find(path, kind);
        return i < 0 ? QRect() : treemap()->layout().blocks().at(i).rect;
    }

    bool analyse(const QString& path)
    {
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(path);
        return done.wait(20000);
    }

    // Shows a folder in the treemap and waits for its picture.
    bool show(const QString& path)
    {
        if (treemap()->currentPath() == path && !treemap()->isBusy() && !treemap()->layout().blocks().isEmpty())
            return true;
        QSignalSpy drawn(treemap(), &UITreemap::signal_drawn);
        emit window->signal_selectPath(path);
        const bool ok = QTest::qWaitFor(
            [&] { return treemap()->currentPath() == path && !treemap()->isBusy() && drawn.count() > 0; }, 20000);
        if (!ok)
            qWarning() << "treemap at" << treemap()->currentPath() << "busy" << treemap()->isBusy() << "drawn"
                       << drawn.count();
        return ok;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        // The files here are sparse (made by length): their rows are read in length.
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));

        root = tmp.path() + QStringLiteral("/tree");
        testutil::mkfile(root, QStringLiteral("big/one.bin"), 300000);
        testutil::mkfile(root, QStringLiteral("big/two.png"), 200000);
        testutil::mkfile(root, QStringLiteral("big/deep/three.txt"), 100000);
        testutil::mkfile(root, QStringLiteral("small/four.mp3"), 100000);
        testutil::mkfile(root, QStringLiteral("own.txt"), 300000);
        testutil::mkfile(root, QStringLiteral("zero.txt"), 0);
        QVERIFY(analyse(root));
    }

    void init()
    {
        if (QTest::currentTestFunction() != QLatin1String("thirdBrowseMode") && !action("action_treemap")->isChecked())
            action("action_treemap")->trigger();
    }

    void cleanupTestCase()
    {
        window.reset();
        work.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void thirdBrowseMode()
    {
        QAction* mode = action("action_treemap");
        QVERIFY(mode);
        QCOMPARE(mode->text(), QStringLiteral("ツリーマップ"));
        QVERIFY(mode->isCheckable());
        QVERIFY(!mode->icon().isNull());
        QSignalSpy modes(window.get(), &UIMainWindow::setBrowseMode);
        mode->trigger();
        QCOMPARE(modes.takeFirst().at(0).toInt(), 2);
        QVERIFY(mode->isChecked());
        QVERIFY(!action("action_fileView")->isChecked());
        QVERIFY(!action("action_symbolicLink")->isChecked());
        QVERIFY(treemap()->isVisible());
        QVERIFY(!window->uiViewR()->fileList()->isVisible());
        // Exclusive like the other two.
        action("action_fileView")->trigger();
        QVERIFY(!mode->isChecked());
        QVERIFY(!treemap()->isVisible());
        mode->trigger();
        QVERIFY(treemap()->isVisible());
    }

    void picturesTheSelectedFolder()
    {
        QVERIFY(show(root));
        QCOMPARE(treemap()->shownTotal(), qint64(1000000));
        const QRect big = rectOf(root + QStringLiteral("/big"), Kind::Folder);
        const QRect small = rectOf(root + QStringLiteral("/small"), Kind::Folder);
        const QRect own = rectOf(root + QStringLiteral("/own.txt"), Kind::File);
        QVERIFY(!big.isEmpty() && !small.isEmpty() && !own.isEmpty());
        // Areas in proportion to the bytes: 600,000 : 100,000 : 300,000.
        const double area = treemap()->width() * treemap()->height();
        QVERIFY(std::abs(big.width() * big.height() / area - 0.6) < 0.01);
        QVERIFY(std::abs(small.width() * small.height() / area - 0.1) < 0.01);
        QVERIFY(std::abs(own.width() * own.height() / area - 0.3) < 0.01);
        // A file of no bytes gets no block.
        QCOMPARE(find(root + QStringLiteral("/zero.txt"), Kind::File), -1);
        // Levels below come from the records: the sub-folder and the files block.
        QVERIFY(find(root + QStringLiteral("/big/deep"), Kind::Folder) >= 0);
        QVERIFY(find(root + QStringLiteral("/big"), Kind::Files) >= 0);

        // The frame of a folder is the folder itself.
        const QString tip = treemap()->toolTipAt(big.topLeft() + QPoint(1, 1));
        QVERIFY2(tip.startsWith(root + QStringLiteral("/big\n")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("割合 60.0 %")), qPrintable(tip));
        const QString ownTip = treemap()->toolTipAt(own.center());
        QVERIFY2(ownTip.contains(QStringLiteral("300,000 バイト")), qPrintable(ownTip));
        QVERIFY2(ownTip.contains(QStringLiteral("割合 30.0 %")), qPrintable(ownTip));
    }

    // A tip shown over the picture goes with the picture: after going to
    // another folder (or back), no tip names a block that is gone.
    void tipGoesWithThePicture()
    {
        QVERIFY(show(root));
        const QRect big = rectOf(root + QStringLiteral("/big"), Kind::Folder);
        QVERIFY(!big.isEmpty());
        QHelpEvent help(QEvent::ToolTip, big.center(), treemap()->mapToGlobal(big.center()));
        QApplication::sendEvent(treemap(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().startsWith(root + QStringLiteral("/big")));
        QVERIFY(show(root + QStringLiteral("/small")));
        QTRY_VERIFY(!QToolTip::isVisible());
        // Going back does the same.
        QHelpEvent again(QEvent::ToolTip, QPoint(5, 5), treemap()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(treemap(), &again);
        QTRY_VERIFY(QToolTip::isVisible());
        window->goBack();
        QTRY_VERIFY(!QToolTip::isVisible());
        QTRY_COMPARE(treemap()->currentPath(), root);
    }

    void unmeasuredFolderIsHatched()
    {
        testutil::mkfile(root, QStringLiteral("later/new.bin"), 50000);
        // Another folder first, so the root is drawn again from a new listing.
        QVERIFY(show(root + QStringLiteral("/small")));
        QVERIFY(show(root));
        const int later = find(root + QStringLiteral("/later"), Kind::Unmeasured);
        QVERIFY(later >= 0);
        const QRect rect = treemap()->layout().blocks().at(later).rect;
        QVERIFY(treemap()->toolTipAt(rect.center()).contains(QStringLiteral("未計算")));

        // The picture follows an analysis when it finishes.
        QSignalSpy drawn(treemap(), &UITreemap::signal_drawn);
        QVERIFY(analyse(root + QStringLiteral("/later")));
        QVERIFY(drawn.wait(20000) || drawn.count() > 0);
        QTRY_VERIFY(!treemap()->isBusy());
        QCOMPARE(find(root + QStringLiteral("/later"), Kind::Unmeasured), -1);
        QVERIFY(find(root + QStringLiteral("/later"), Kind::Folder) >= 0);
        QCOMPARE(treemap()->shownTotal(), qint64(1050000));
    }

    void clickSelectsTheFolder()
    {
        QVERIFY(show(root));
        const QRect small = rectOf(root + QStringLiteral("/small"), Kind::Folder);
        QVERIFY(!small.isEmpty());
        QTest::mouseClick(treemap(), Qt::LeftButton, {}, small.topLeft() + QPoint(1, 1));
        const QString target = root + QStringLiteral("/small");
        QTRY_COMPARE(window->uiViewR()->fileList()->currentPath(), target);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto* current = dynamic_cast<ItemFileInfo*>(window->uiViewL()->treeWidget()->currentItem());
                return current && current->fullPath == target;
            }(),
            20000);
        // The tree's selection keeps the treemap, now showing that folder.
        QVERIFY(action("action_treemap")->isChecked());
        QVERIFY(treemap()->isVisible());
        QTRY_COMPARE(treemap()->currentPath(), target);
        QTRY_VERIFY(find(target + QStringLiteral("/four.mp3"), Kind::File) >= 0);
    }

    void doubleClickOpensAFile()
    {
        QVERIFY(show(root));
        const QString file = root + QStringLiteral("/own.txt");
        const QRect own = rectOf(file, Kind::File);
        catcher.urls.clear();
        // What the platform delivers for a double-click: the first press
        // selects the file's folder, which is the one shown already.
        QTest::mousePress(treemap(), Qt::LeftButton, {}, own.center());
        QTest::mouseRelease(treemap(), Qt::LeftButton, {}, own.center());
        QTest::mouseDClick(treemap(), Qt::LeftButton, {}, own.center());
        QTest::mouseRelease(treemap(), Qt::LeftButton, {}, own.center());
        QCOMPARE(treemap()->currentPath(), root);
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first().toLocalFile(), file);
        // A folder is not opened by a double-click.
        QTest::mouseDClick(
            treemap(), Qt::LeftButton, {}, rectOf(root + QStringLiteral("/big"), Kind::Folder).topLeft());
        QCOMPARE(catcher.urls.size(), 1);
    }

    void contextMenuOnTheBlock()
    {
        QVERIFY(show(root));
        const QRect own = rectOf(root + QStringLiteral("/own.txt"), Kind::File);
        QStringList texts;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* a : menu->QWidget::actions())
                if (!a->isSeparator())
                    texts << a->text();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, own.center(), treemap()->mapToGlobal(own.center()));
        QApplication::sendEvent(treemap(), &event);
        QVERIFY2(texts.contains(QStringLiteral("開く")), qPrintable(texts.join(',')));
        QVERIFY(texts.contains(QStringLiteral("ファイルの場所を開く")));
        QVERIFY(texts.contains(QStringLiteral("削除")));

        // On a folder: the folder's entries, no "開く".
        const QRect big = rectOf(root + QStringLiteral("/big"), Kind::Folder);
        texts.clear();
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            for (QAction* a : menu->QWidget::actions())
                if (!a->isSeparator())
                    texts << a->text();
            menu->close();
        });
        QContextMenuEvent onFolder(QContextMenuEvent::Mouse, big.topLeft(), treemap()->mapToGlobal(big.topLeft()));
        QApplication::sendEvent(treemap(), &onFolder);
        QVERIFY(texts.contains(QStringLiteral("フォルダの場所を開く")));
        QVERIFY(!texts.contains(QStringLiteral("開く")));
    }

    // "名前の変更" on a block asks for the new name and renames the entry.
    void renameFromTheMenu()
    {
        const QString folder = tmp.path() + QStringLiteral("/renaming");
        testutil::mkfile(folder, QStringLiteral("before.bin"), 300000);
        testutil::mkfile(folder, QStringLiteral("other.bin"), 100000);
        QVERIFY(analyse(folder));
        QVERIFY(show(folder));
        const QRect block = rectOf(folder + QStringLiteral("/before.bin"), Kind::File);
        QVERIFY(block.isValid());
        QString asked;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QAction* rename = nullptr;
            for (QAction* a : menu->QWidget::actions())
                if (a->text() == QStringLiteral("名前の変更"))
                    rename = a;
            menu->close();
            QVERIFY(rename);
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY(qobject_cast<QInputDialog*>(QApplication::activeModalWidget()));
                auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                asked = box->textValue();
                box->setTextValue(QStringLiteral("after.bin"));
                box->accept();
            });
            rename->trigger();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, block.center(), treemap()->mapToGlobal(block.center()));
        QApplication::sendEvent(treemap(), &event);
        QCOMPARE(asked, QStringLiteral("before.bin"));
        QVERIFY(isFile(folder + QStringLiteral("/after.bin")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/before.bin")));
    }

    void folderTreeSelectionKeepsOtherModesApart()
    {
        // From the link list, a folder chosen in the tree brings the file list back.
        action("action_symbolicLink")->trigger();
        QVERIFY(window->uiViewR()->linkList()->isVisible());
        emit window->uiViewL()->signal_itemSelectionChanged(nullptr);
        QVERIFY(action("action_fileView")->isChecked());
        QVERIFY(window->uiViewR()->fileList()->isVisible());
        action("action_treemap")->trigger();
        emit window->uiViewL()->signal_itemSelectionChanged(nullptr);
        QVERIFY(action("action_treemap")->isChecked());
        QVERIFY(treemap()->isVisible());
    }
};

QTEST_MAIN(TestUITreemap)
#include "tst_uitreemap.moc"
