#include <memory>

#include <QAction>
#include <QApplication>
#include <QClipboard>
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
#include "support/sizeformat.h"
#include "support/treemaplayout.h"
#include "items/itemr.h"
#include "views/contextmenu.h"
#include "views/kindcolours.h"
#include "views/treemaplegend.h"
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
    // A point of a block away from its label and frame.
    static QPoint spot(const QRect& r) { return r.topLeft() + QPoint(3, 3); }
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
        const double area = treemap()->pictureSize().width() * treemap()->pictureSize().height();
        QVERIFY(std::abs(big.width() * big.height() / area - 0.6) < 0.01);
        QVERIFY(std::abs(small.width() * small.height() / area - 0.1) < 0.01);
        QVERIFY(std::abs(own.width() * own.height() / area - 0.3) < 0.01);
        // A file of no bytes gets no block.
        QCOMPARE(find(root + QStringLiteral("/zero.txt"), Kind::File), -1);
        // Levels below: the sub-folder from the records, and each file of
        // the deeper folders as a block of its own.
        QVERIFY(find(root + QStringLiteral("/big/deep"), Kind::Folder) >= 0);
        QCOMPARE(find(root + QStringLiteral("/big"), Kind::Files), -1);
        QVERIFY(find(root + QStringLiteral("/big/one.bin"), Kind::File) >= 0);
        QVERIFY(find(root + QStringLiteral("/big/two.png"), Kind::File) >= 0);
        QVERIFY(find(root + QStringLiteral("/big/deep/three.txt"), Kind::File) >= 0);
        QVERIFY(find(root + QStringLiteral("/small/four.mp3"), Kind::File) >= 0);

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
        // On its frame: its files fill the inside.
        const QPoint frame = big.topLeft() + QPoint(1, 1);
        QHelpEvent help(QEvent::ToolTip, frame, treemap()->mapToGlobal(frame));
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

    // The menu is built from the block's path: no hidden row stands for it,
    // and its entries act on the file or folder of the block right-clicked.
    void menuActsOnTheBlocksPath()
    {
        QVERIFY(show(root));
        QVERIFY(treemap()->findChildren<QTreeWidget*>().isEmpty());
        const auto copiedBy = [](ContextMenu* menu) {
            if (!menu)
                return QStringLiteral("(no menu)");
            QGuiApplication::clipboard()->clear();
            for (QAction* a : qAsConst(menu->actions)) {
                if (a->text() == QStringLiteral("フルパスをクリップボードにコピー"))
                    a->trigger();
            }
            return QGuiApplication::clipboard()->text();
        };
        const QString file = root + QStringLiteral("/own.txt");
        QCOMPARE(copiedBy(treemap()->menuAt(rectOf(file, Kind::File).center())), file);
        const QString folder = root + QStringLiteral("/big");
        QCOMPARE(copiedBy(treemap()->menuAt(rectOf(folder, Kind::Folder).topLeft())), folder);
        QVERIFY(!treemap()->menuAt(QPoint(-10, -10)));
    }

    // A file's tip names it with both of its measures, as the list's tip does.
    void fileTipGivesBothMeasures()
    {
        QVERIFY(show(root));
        const QRect two = rectOf(root + QStringLiteral("/big/two.png"), Kind::File);
        QVERIFY(!two.isEmpty());
        const QString tip = treemap()->toolTipAt(two.center());
        QVERIFY2(tip.startsWith(QStringLiteral("two.png\n")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("ファイルサイズ: ")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("(200,000 バイト) / ディスク上: ")), qPrintable(tip));
        const QString share = QStringLiteral("割合 ") + shareText(200000.0 / double(treemap()->shownTotal()));
        QVERIFY2(tip.endsWith(share), qPrintable(tip));
    }

    // A click on a file of a deeper folder shows that folder in the file
    // list and selects the file's row there.
    void clickSelectsTheFileInTheList()
    {
        QVERIFY(show(root));
        const QString file = root + QStringLiteral("/big/two.png");
        const QRect two = rectOf(file, Kind::File);
        QVERIFY(!two.isEmpty());
        QTest::mouseClick(treemap(), Qt::LeftButton, {}, two.center());
        TreeViewFileBrowse* list = window->uiViewR()->fileList();
        QTRY_COMPARE(list->currentPath(), root + QStringLiteral("/big"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                ItemR* current = list->currentRow();
                return current && current->fullPath == file && list->selectedRows().contains(current);
            }(),
            20000);
        QCOMPARE(list->selectedRows().size(), 1);
        // The shown folder's own file: the list stays where it is.
        QVERIFY(show(root + QStringLiteral("/big")));
        const QString one = root + QStringLiteral("/big/one.bin");
        QTest::mouseClick(treemap(), Qt::LeftButton, {}, rectOf(one, Kind::File).center());
        QTRY_VERIFY([&] {
            ItemR* current = list->currentRow();
            return current && current->fullPath == one;
        }());
        QCOMPARE(treemap()->currentPath(), root + QStringLiteral("/big"));
    }

    // A kind chosen on the bus stands out: the same picture is drawn again
    // (no folder is listed again), other files faded.
    void highlightKindRepaints()
    {
        const QString folder = tmp.path() + QStringLiteral("/kinds");
        testutil::mkfile(folder, QStringLiteral("a.png"), 300000);
        testutil::mkfile(folder, QStringLiteral("b.txt"), 200000);
        testutil::mkfile(folder, QStringLiteral("c"), 100000);
        // Not analysed: the one listing of the shown folder draws its files.
        QVERIFY(show(folder));
        QVERIFY(treemap()->highlight().isNull());
        const QImage plain = treemap()->grab().toImage();
        const QRect txt = rectOf(folder + QStringLiteral("/b.txt"), Kind::File);
        // The very same layout is drawn again: nothing is listed or laid out
        // anew. Records that change meanwhile (the live totals of folders
        // analysed before) do make a new picture: then look again.
        bool sameLayout = false;
        const QStringList kinds { QStringLiteral("txt"), QStringLiteral("mp3"), QStringLiteral("png") };
        for (const QString& kind : kinds) {
            QTRY_VERIFY(!treemap()->isBusy());
            const QVector<Block> before = treemap()->layout().blocks();
            QSignalSpy sizes(FileDB::instance(), &FileDB::signal_sizesChanged);
            QSignalSpy merged(FileDB::instance(), &FileDB::signal_recordsMerged);
            QSignalSpy analysed(FileDB::instance(), &FileDB::signal_completeAnalize);
            QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
            emit window->signal_highlightKind(kind);
            QTRY_COMPARE(treemap()->highlight(), kind);
            QTRY_VERIFY(!treemap()->isBusy());
            if (sizes.count() + merged.count() + analysed.count() + loaded.count() == 0)
                sameLayout = sameLayout || treemap()->layout().blocks().constData() == before.constData();
        }
        QVERIFY(sameLayout);
        const QImage lit = treemap()->grab().toImage();
        // The text file faded, the image kept its colour.
        QVERIFY(lit.pixelColor(spot(txt)) != plain.pixelColor(spot(txt)));
        QVERIFY(lit.pixelColor(spot(txt)).saturation() < plain.pixelColor(spot(txt)).saturation());
        const QRect png = rectOf(folder + QStringLiteral("/a.png"), Kind::File);
        QCOMPARE(lit.pixelColor(spot(png)), plain.pixelColor(spot(png)));
        // Files without an extension ("") are a kind of their own; null ends it.
        emit window->signal_highlightKind(QStringLiteral(""));
        QTRY_VERIFY(!treemap()->highlight().isNull() && treemap()->highlight().isEmpty());
        emit window->signal_highlightKind(QString());
        QTRY_VERIFY(treemap()->highlight().isNull());
        QTRY_VERIFY(!treemap()->isBusy());
        QCOMPARE(treemap()->grab().toImage().pixelColor(spot(txt)), plain.pixelColor(spot(txt)));
    }

    // The legend under the picture names every colour, readable in a small window.
    void legendUnderThePicture()
    {
        QVERIFY(show(root));
        const QSize old = window->size();
        window->resize(800, 600);
        QTRY_VERIFY(!treemap()->isBusy());
        QVERIFY(show(root));
        TreemapLegend* legend = treemap()->legend();
        QVERIFY(legend->isVisible());
        QCOMPARE(legend->entries().size(), KindColours::legend().size());
        for (int i = 0; i < legend->entries().size(); ++i) {
            QCOMPARE(legend->entries().at(i).label, KindColours::legend().at(i).label);
            QCOMPARE(legend->entries().at(i).colour, KindColours::legend().at(i).colour);
        }
        QCOMPARE(legend->geometry().bottom(), treemap()->height() - 1);
        QCOMPARE(treemap()->pictureSize().height() + legend->height(), treemap()->height());
        const QRect inside = legend->rect();
        for (const QRect& r : legend->entryRects())
            QVERIFY2(inside.contains(r), qPrintable(QStringLiteral("%1 in %2").arg(r.right()).arg(inside.width())));
        // The picture takes the rest.
        int lowest = 0;
        for (const Block& b : treemap()->layout().blocks())
            lowest = std::max(lowest, b.rect.bottom());
        QVERIFY(lowest < legend->geometry().top());
        window->resize(old);
        QTRY_VERIFY(!treemap()->isBusy());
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
