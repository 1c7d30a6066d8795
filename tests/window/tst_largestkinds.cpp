#include <memory>

#include <QAction>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "boxanswer.h"
#include "filedb/filedb.h"
#include "filedb/kindtotals.h"
#include "support/fileutil.h"
#include "views/contextmenu.h"
#include "views/kindsmodel.h"
#include "views/kindsview.h"
#include "views/largestfilesmodel.h"
#include "views/largestfilesview.h"
#include "views/uiviewr.h"
#include "items/itemr.h"
#include "views/treeviewfilebrowse.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "windowfixture.h"
#include "testutil.h"

// The right pane's "大きいファイル" and "種類別" modes in the running window,
// on an analysed tree of files of several kinds: what they show against what
// the analysis stored, the keys, and a move to the trash from the list.
class TestLargestKinds : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QString base;
    QString root;

    LargestFilesView* largest() const { return window->uiViewR()->largestFiles(); }
    KindsView* kinds() const { return window->uiViewR()->kinds(); }
    QAction* action(const char* name) const { return window->actionByName(QLatin1String(name)); }

    bool analyse(const QString& folder)
    {
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(folder);
        return done.wait(30000);
    }

    static QStringList paths(const QVector<LargestFile>& files)
    {
        QStringList list;
        for (const LargestFile& f : files)
            list.append(f.path);
        return list;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        window = windowtest::startedWindow(1000, 700);
        QVERIFY(window);
        // On the home file system, so the trash is the test-mode one.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QDir().mkpath(data);
        base = QFileInfo(data).canonicalFilePath() + QStringLiteral("/dirkeep-largest-kinds");
        QDir(base).removeRecursively();
        root = base + QStringLiteral("/tree");
        testutil::mkfilled(root, QStringLiteral("video/a.mp4"), 900 * 1024);
        testutil::mkfilled(root, QStringLiteral("video/b.mp4"), 700 * 1024);
        testutil::mkfilled(root, QStringLiteral("docs/report.pdf"), 300 * 1024);
        testutil::mkfilled(root, QStringLiteral("docs/notes.txt"), 20 * 1024);
        testutil::mkfilled(root, QStringLiteral("docs/deep/old.txt"), 10 * 1024);
        testutil::mkfilled(root, QStringLiteral("pics/p1.png"), 120 * 1024);
        testutil::mkfilled(root, QStringLiteral("pics/p2.png"), 80 * 1024);
        testutil::mkfilled(root, QStringLiteral("Makefile"), 5 * 1024);
        testutil::mkfilled(root, QStringLiteral("trash-me.iso"), 400 * 1024);
        testutil::mkfilled(root, QStringLiteral("old/gone-later.zip"), 250 * 1024);
        QVERIFY(analyse(root));
    }

    // The analysis keeps the largest by either measure, so a sparse file can
    // be kept beside the dense ones; the list shows the largest by the shown
    // measure only and never more than the limit its headline names.
    void largestNeverMoreThanLimit_data()
    {
        QTest::addColumn<int>("basis");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("disk") << int(SizeBasis::Allocated) << QStringList { "dense1.bin", "dense2.bin" };
        QTest::newRow("length") << int(SizeBasis::Length) << QStringList { "sparse.img", "dense1.bin" };
    }

    void largestNeverMoreThanLimit()
    {
        QFETCH(int, basis);
        QFETCH(QStringList, names);
        const QString limited = base + QStringLiteral("/limited");
        if (!QFileInfo::exists(limited)) {
            testutil::mkfile(limited, QStringLiteral("sparse.img"), 64 * 1024 * 1024);
            testutil::mkfilled(limited, QStringLiteral("dense1.bin"), 600 * 1024);
            testutil::mkfilled(limited, QStringLiteral("dense2.bin"), 500 * 1024);
            testutil::mkfilled(limited, QStringLiteral("small.txt"), 4 * 1024);
            FileDB::setLargestFilesLimit(2);
            const bool analysed = analyse(limited);
            FileDB::setLargestFilesLimit(1000);
            QVERIFY(analysed);
            QCOMPARE(FileDB::analysedTreeFor(limited)->files.size(), 3);
        }
        window->setSizeBasis(SizeBasis(basis));
        action("action_largestFiles")->trigger();
        emit window->signal_selectPath(limited);
        QTRY_COMPARE(largest()->folder(), limited);
        QTRY_COMPARE(largest()->model()->rowCount(), 2);
        QStringList shown;
        for (int i = 0; i < largest()->model()->rowCount(); ++i)
            shown.append(largest()->model()->index(i, LargestFilesModel::NameColumn).data().toString());
        // Which files, whatever column the list is sorted by.
        shown.sort();
        names.sort();
        QCOMPARE(shown, names);
        QVERIFY2(largest()->headerText().contains(QStringLiteral("の上位 2 件から 2 件")), qPrintable(largest()->headerText()));
        window->setSizeBasis(SizeBasis::Allocated);
    }

    void cleanupTestCase()
    {
        window.reset();
        QDir(base).removeRecursively();
    }

    // Ctrl+4 and Ctrl+5 choose the modes, their buttons name the keys, and
    // choosing a folder in the tree keeps the mode.
    void modesInTheToolbar()
    {
        QAction* largestMode = action("action_largestFiles");
        QAction* kindsMode = action("action_kinds");
        QVERIFY(largestMode && kindsMode);
        QCOMPARE(largestMode->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_4));
        QCOMPARE(kindsMode->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_5));
        QVERIFY2(largestMode->toolTip().contains(QKeySequence(Qt::CTRL | Qt::Key_4).toString(QKeySequence::NativeText)),
            qPrintable(largestMode->toolTip()));
        QVERIFY(kindsMode->toolTip().contains(QKeySequence(Qt::CTRL | Qt::Key_5).toString(QKeySequence::NativeText)));
        QCOMPARE(largestMode->iconText(), QStringLiteral("大きいファイル"));
        QCOMPARE(kindsMode->iconText(), QStringLiteral("種類別"));
        largestMode->trigger();
        QVERIFY(largestMode->isChecked() && !action("action_fileView")->isChecked());
        QTRY_VERIFY(largest()->isVisible());
        QVERIFY(!window->uiViewR()->fileList()->isVisible());
        kindsMode->trigger();
        QTRY_VERIFY(kinds()->isVisible());
        QVERIFY(!largest()->isVisible());
        emit window->signal_selectPath(root);
        QTRY_COMPARE(kinds()->folder(), root);
        QVERIFY(kindsMode->isChecked() && kinds()->isVisible());
        action("action_fileView")->trigger();
        QVERIFY(!kinds()->isVisible());
    }

    // The list holds the stored files below the chosen folder, the largest
    // first in the shown basis, with the count above it.
    void largestAgainstStored_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("basis");
        QTest::newRow("root, disk") << QString() << int(SizeBasis::Allocated);
        QTest::newRow("root, length") << QString() << int(SizeBasis::Length);
        QTest::newRow("inner folder") << QStringLiteral("docs") << int(SizeBasis::Allocated);
    }

    void largestAgainstStored()
    {
        QFETCH(QString, folder);
        QFETCH(int, basis);
        window->setSizeBasis(SizeBasis(basis));
        const QString path = folder.isEmpty() ? root : root + QLatin1Char('/') + folder;
        action("action_largestFiles")->trigger();
        emit window->signal_selectPath(path);
        QTRY_COMPARE(largest()->folder(), path);
        const std::optional<AnalysedTree> tree = FileDB::analysedTreeFor(path);
        QVERIFY(tree);
        QVector<LargestFile> expected = tree->filesBelow(path);
        LargestFiles::sort(expected, SizeBasis(basis));
        QVERIFY(expected.size() >= 3);
        QTRY_COMPARE(paths(largest()->model()->files()), paths(expected));
        QCOMPARE(largest()->model()->index(0, LargestFilesModel::SizeColumn).data().toString(),
            sizeTextIn(expected.first().length, Config::instance().sizeUnit.load()));
        QCOMPARE(largest()->headerText(),
            QStringLiteral("解析 %1 の上位 1,000 件から %2 件")
                .arg(QDateTime::fromMSecsSinceEpoch(tree->analysed).toString(QStringLiteral("yyyy/MM/dd")))
                .arg(expected.size()));
        // Every file is there, so none is greyed once the check has looked.
        QTRY_VERIFY(!largest()->isChecking());
        for (int i = 0; i < largest()->model()->rowCount(); ++i)
            QCOMPARE(largest()->model()->state(i), LargestFilesModel::State::Same);
        // Sorting by name from the header.
        largest()->list()->sortByColumn(LargestFilesModel::NameColumn, Qt::AscendingOrder);
        QVERIFY(largest()->model()->index(0, 0).data().toString() <= largest()->model()->index(1, 0).data().toString());
        largest()->list()->sortByColumn(SizeBasis(basis) == SizeBasis::Allocated ? LargestFilesModel::AllocatedColumn
                                                                                 : LargestFilesModel::SizeColumn,
            Qt::DescendingOrder);
        window->setSizeBasis(SizeBasis::Allocated);
    }

    // At 800 x 600 the file list's share column takes only the room the
    // other columns leave, so "増減" is seen without scrolling; wider, it
    // comes back to its width.
    void shareColumnFitsTheList()
    {
        action("action_fileView")->trigger();
        emit window->signal_selectPath(root);
        TreeViewFileBrowse* list = window->uiViewR()->fileList();
        QTRY_VERIFY(list->isVisible() && list->currentPath() == root);
        QHeaderView* header = list->header();
        const int wanted = header->sectionSize(ItemR::ShareColumn);
        const auto room = [&] {
            int others = 0;
            for (int i = 0; i < ItemR::ChangeColumn; ++i) {
                if (i != ItemR::ShareColumn)
                    others += header->sectionSize(i);
            }
            return list->viewport()->width() - others - header->sectionSizeHint(ItemR::ChangeColumn);
        };
        window->resize(800, 600);
        QTRY_COMPARE(window->width(), 800);
        QTRY_COMPARE(
            header->sectionSize(ItemR::ShareColumn), std::max(header->minimumSectionSize(), std::min(wanted, room())));
        QVERIFY2(header->sectionSize(ItemR::ShareColumn) < wanted,
            qPrintable(QStringLiteral("%1 of %2").arg(header->sectionSize(ItemR::ShareColumn)).arg(wanted)));
        window->resize(1600, 1000);
        QTRY_COMPARE(header->sectionSize(ItemR::ShareColumn), wanted);
        window->resize(1000, 700);
    }

    // A folder of no analysis says so and offers one.
    void largestOfFolderNeverAnalysed()
    {
        action("action_largestFiles")->trigger();
        emit window->signal_selectPath(base);
        QTRY_COMPARE(largest()->folder(), base);
        QCOMPARE(largest()->model()->rowCount(), 0);
        QVERIFY2(largest()->headerText().contains(QStringLiteral("まだ解析されていません")),
            qPrintable(largest()->headerText()));
        auto* button = largest()->findChild<QPushButton*>(QStringLiteral("largestAnalyse"));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("フォルダ容量を計算"));
        QSignalSpy asked(window.get(), &UIEventBus::signal_calcFolder);
        // Not clicked: that would start an analysis of the whole data folder.
        QVERIFY(asked.isValid());
    }

    // A file that went since the analysis is greyed once the list has looked.
    void goneFilesGreyed()
    {
        action("action_largestFiles")->trigger();
        emit window->signal_selectPath(root);
        QTRY_COMPARE(largest()->folder(), root);
        const QString gone = root + QStringLiteral("/old/gone-later.zip");
        const qint64 rootBefore = FileDB::sizeInfo(root).total;
        QVERIFY(QFile::remove(gone));
        // Watched, the totals drop by the file on their own; the tests after
        // this one start from totals that have taken it off.
        if (FileDB::sizeInfo(root).live)
            QTRY_COMPARE(FileDB::sizeInfo(root).total, rootBefore - 250 * 1024);
        largest()->reload();
        QTRY_VERIFY(!largest()->isChecking());
        const int row = largest()->model()->rowOf(gone);
        QVERIFY(row >= 0);
        QCOMPARE(largest()->model()->state(row), LargestFilesModel::State::Gone);
        QVERIFY(largest()
                    ->model()
                    ->index(row, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("見つかりません")));
        // Opening it says why nothing opens; nothing is lost.
        emit largest()->list()->activated(largest()->model()->index(row, 0));
        QCOMPARE(UIStatusBar::instance()->text(), QStringLiteral("見つからないため、開けませんでした: ") + gone);
        QCOMPARE(largest()->model()->rowOf(gone), row);
    }

    // "削除" from the list's menu moves the file to the trash: the row goes,
    // the stored list and its kind lose it, and the totals above follow.
    void trashFromTheListMovesTotals()
    {
        action("action_largestFiles")->trigger();
        emit window->signal_selectPath(root);
        QTRY_COMPARE(largest()->folder(), root);
        const QString path = root + QStringLiteral("/trash-me.iso");
        QTRY_VERIFY(largest()->model()->rowOf(path) >= 0);
        const LargestFile file = largest()->model()->fileAt(largest()->model()->rowOf(path));
        const qint64 rootBefore = FileDB::sizeInfo(root).total;
        const qint64 baseBefore = FileDB::sizeInfo(base).total;
        ContextMenu* menu = largest()->menuFor(largest()->model()->rowOf(path));
        QVERIFY(menu);
        QAction* remove = nullptr;
        QStringList texts;
        for (QAction* a : qAsConst(menu->actions)) {
            texts.append(a->text());
            if (a->text() == QStringLiteral("削除"))
                remove = a;
        }
        QVERIFY2(remove, qPrintable(texts.join(',')));
        QVERIFY(texts.contains(QStringLiteral("開く")) && texts.contains(QStringLiteral("ファイルの場所を開く"))
            && texts.contains(QStringLiteral("名前の変更")));
        QSignalSpy moved(FileDB::instance(), &FileDB::signal_sizesChanged);
        BoxAnswer answer(QMessageBox::Yes);
        remove->trigger();
        QCOMPARE(UIStatusBar::instance()->text(), QStringLiteral("ごみ箱に移動しました: ") + path);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(largest()->model()->rowOf(path), -1);
        QVERIFY(moved.wait(20000) || !moved.isEmpty());
        QTRY_COMPARE(FileDB::sizeInfo(root).total, rootBefore - file.length);
        QCOMPARE(FileDB::sizeInfo(base).total, baseBefore - file.length);
        const std::optional<AnalysedTree> tree = FileDB::analysedTreeFor(root);
        QVERIFY(tree);
        QVERIFY(!paths(tree->files).contains(path));
        // The kind lost it too, and the kinds view shows what is stored.
        action("action_kinds")->trigger();
        QTRY_VERIFY(kinds()->isVisible());
        const int iso = kinds()->model()->rowOf(QStringLiteral("iso"));
        QVERIFY(iso < 0 || kinds()->model()->kindAt(iso).size.files == 0);
    }

    // A row's menu is built from the row's path (no hidden row holds it):
    // "名前の変更" renames that file, whichever row the list has selected.
    void renameFromTheListMenu()
    {
        action("action_largestFiles")->trigger();
        emit window->signal_selectPath(root);
        QTRY_COMPARE(largest()->folder(), root);
        QVERIFY(largest()->findChildren<QTreeWidget*>().isEmpty());
        const QString path = root + QStringLiteral("/docs/notes.txt");
        QTRY_VERIFY(largest()->model()->rowOf(path) >= 0);
        ContextMenu* menu = largest()->menuFor(largest()->model()->rowOf(path));
        QVERIFY(menu);
        QAction* rename = nullptr;
        for (QAction* a : qAsConst(menu->actions)) {
            if (a->text() == QStringLiteral("名前の変更"))
                rename = a;
        }
        QVERIFY(rename);
        // Another row selected since the menu was built.
        largest()->list()->setCurrentIndex(largest()->model()->index(0, 0));
        QVERIFY(largest()->model()->fileAt(0).path != path);
        QString asked;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QInputDialog*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            asked = box->textValue();
            box->setTextValue(QStringLiteral("renamed-notes.txt"));
            box->accept();
        });
        rename->trigger();
        QCOMPARE(asked, QStringLiteral("notes.txt"));
        QVERIFY(isFile(root + QStringLiteral("/docs/renamed-notes.txt")));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(largest()->model()->fileAt(0).path)); // As it was, for the tests after this one.
        QVERIFY(QDir().rename(root + QStringLiteral("/docs/renamed-notes.txt"), path));
        FileDB::renameEntry(root + QStringLiteral("/docs/renamed-notes.txt"), path);
    }

    // The kinds of the analysed folder, the largest first, with their share;
    // choosing one lists its files and asks the treemap to show it.
    void kindsAgainstStored()
    {
        action("action_kinds")->trigger();
        emit window->signal_selectPath(root);
        QTRY_COMPARE(kinds()->folder(), root);
        const std::optional<AnalysedTree> tree = FileDB::analysedTreeFor(root);
        QVERIFY(tree && tree->root == root);
        QVector<KindTotal> expected = tree->kinds;
        KindTotals::sort(expected, SizeBasis::Allocated);
        QTRY_COMPARE(kinds()->model()->rowCount(), expected.size());
        qint64 files = 0;
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(kinds()->model()->kindAt(i).extension, expected.at(i).extension);
            QCOMPARE(kinds()->model()->kindAt(i).size.allocated, expected.at(i).size.allocated);
            QCOMPARE(kinds()->model()->kindAt(i).size.files, expected.at(i).size.files);
            files += expected.at(i).size.files;
        }
        QCOMPARE(kinds()->model()->kindAt(0).extension, QStringLiteral("mp4"));
        QVERIFY(kinds()->model()->rowOf(QString("")) >= 0); // Makefile
        QVERIFY2(kinds()->headerText().endsWith(QStringLiteral("%1 種類、%2 ファイル").arg(expected.size()).arg(files)),
            qPrintable(kinds()->headerText()));
        QVERIFY(!kinds()->offersAnalysis());
        QVERIFY(!kinds()->files()->isVisible());

        QSignalSpy highlight(window.get(), &UIEventBus::signal_highlightKind);
        QVERIFY(kinds()->selectKind(QStringLiteral("txt")));
        QCOMPARE(highlight.count(), 1);
        QCOMPARE(highlight.first().first().toString(), QStringLiteral("txt"));
        QTRY_VERIFY(kinds()->files()->isVisible());
        const QStringList txt = paths(kinds()->files()->model()->files());
        QCOMPARE(QSet<QString>(txt.begin(), txt.end()),
            QSet<QString>({ root + QStringLiteral("/docs/notes.txt"), root + QStringLiteral("/docs/deep/old.txt") }));
        // Files without an extension are a kind of their own ("").
        QVERIFY(kinds()->selectKind(QString("")));
        QCOMPARE(highlight.last().first().toString(), QString(""));
        QVERIFY(!highlight.last().first().toString().isNull());
        QCOMPARE(paths(kinds()->files()->model()->files()), QStringList { root + QStringLiteral("/Makefile") });
        // Another folder ends the highlight.
        emit window->signal_selectPath(root + QStringLiteral("/docs"));
        QTRY_COMPARE(kinds()->folder(), root + QStringLiteral("/docs"));
        QVERIFY(highlight.last().first().toString().isNull());
    }

    // A folder inside the analysed tree has no kinds of its own: the view
    // says so and offers an analysis of it, and the way to the tree's own.
    void kindsOfAFolderInside()
    {
        action("action_kinds")->trigger();
        const QString docs = root + QStringLiteral("/docs");
        emit window->signal_selectPath(docs);
        QTRY_COMPARE(kinds()->folder(), docs);
        QCOMPARE(kinds()->model()->rowCount(), 0);
        QVERIFY(kinds()->offersAnalysis());
        QVERIFY2(kinds()->headerText().contains(QStringLiteral("種類別の集計はまだありません")),
            qPrintable(kinds()->headerText()));
        auto* toRoot = kinds()->findChild<QPushButton*>(QStringLiteral("kindsToRoot"));
        QVERIFY(toRoot && toRoot->isVisible());
        toRoot->click();
        QTRY_COMPARE(kinds()->folder(), root);
        QVERIFY(kinds()->model()->rowCount() > 0);
        // Analysed itself, it has its own.
        QVERIFY(analyse(docs));
        emit window->signal_selectPath(docs);
        QTRY_COMPARE(kinds()->folder(), docs);
        QTRY_VERIFY(kinds()->model()->rowCount() > 0);
        QVERIFY(!kinds()->offersAnalysis());
        QVERIFY(kinds()->model()->rowOf(QStringLiteral("mp4")) < 0);
    }
};

QTEST_MAIN(TestLargestKinds)
#include "tst_largestkinds.moc"
