/*
 * Builds rows for real files, folders and links in temporary folders and compares their columns,
 * sizes and icons with what was put on the disk. The setup routes reports into one list and waits
 * until the folder database has loaded; the list is emptied before each test run, so a rename
 * finds just its own messages. Sort tests hand the rows to a list model and read the shown order
 * back, while rename tests look at the row, the disk and the message together. A folder's size
 * stays unknown until an analysis has finished and the row is refreshed.
 */
#include <memory>

#include <QCollator>
#include <QDateTime>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "items/itemsymlink.h"
#include "views/filelist/filelistmodel.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/report.h"
#include "support/shell.h"
#include "support/sizeformat.h"
#include "testutil.h"

namespace {
// Rows shown by the file list's model, owned here.
struct ShownRows {
    // Declared before owned so that it outlives the rows: members are destroyed in reverse order,
    // and the rows go while the model still exists.
    FileListModel model;
    std::vector<std::unique_ptr<ItemR>> owned;

    // Takes ownership of row, so callers pass a fresh new and never delete it. The model gets the
    // same bare pointer, which stays valid when owned grows because just the unique_ptrs move.
    void add(ItemR* row)
    {
        owned.emplace_back(row);
        model.append({ row });
    }
    int count() const { return model.rowCount(); }
    // i counts in the model's current order, which a sort changes; owned keeps the order of
    // adding.
    ItemR* at(int i) const { return model.row(i); }
};
} // namespace

// The rows of the file list and the link list: columns, kinds, link
// recording, the sort rule, renaming and refreshing the size.
class TestItemR : public QObject {
    Q_OBJECT

    struct Message {
        EReportKind kind;
        QString text;
        int ms;
    };
    // Filled by the handler set in initTestCase and emptied by init(), which QtTest calls before
    // each test function and each of its data rows. That is why rename() can expect exactly one
    // message.
    QList<Message> messages;
    QTreeWidget view;
    std::unique_ptr<testutil::WorkDir> work; // the folder database's cache files go here

    // The expected time is read back from the disk, because putting a file into a folder changes
    // that folder's own time and no fixed value would match.
    static QString timeText(const QString& path)
    {
        return QFileInfo(path).lastModified().toString(QStringLiteral("yyyy/MM/dd hh:mm"));
    }

private slots:
    void initTestCase()
    {
        // Comes first, so that a writable location asked of QStandardPaths from here on is a test
        // location and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        // The handler captures this and must not be called after the test object is gone.
        setReportHandler([this](EReportKind kind, const QString& text, int ms) {
            messages.append({ kind, text, ms });
        });
        view.setColumnCount(4);
        // The files here are sparse (made by length): their rows show the length.
        work = std::make_unique<testutil::WorkDir>();
        // The spy exists before init() so that it misses no signal. If loading completes inside
        // init(), count() is already 1, and wait() alone would time out, since it returns true
        // just for a further signal.
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        QVERIFY(loaded.count() == 1 || loaded.wait(10000));
    }
    void cleanupTestCase() { work.reset(); }
    void init() { messages.clear(); }

    void fileRow()
    {
        QTemporaryDir dir;
        const QDateTime when(QDate(2021, 3, 4), QTime(5, 6));
        const QString path = testutil::mkfile(dir.path(), "report.txt", 5000, when);
        // 5000 bytes are 4.88 units of 1024 and show as "5 KB", while the size field keeps the
        // exact 5000 bytes.
        ItemR item(path, false, SizeBasis::Length);
        QCOMPARE(item.text(0), QStringLiteral("report.txt"));
        QCOMPARE(item.text(1), QStringLiteral("2021/03/04 05:06"));
        QCOMPARE(item.text(2), fileTypeName(path));
        QCOMPARE(item.size, qint64(5000));
        QCOMPARE(item.text(3), QStringLiteral("5 KB"));
        QCOMPARE(item.textAlignment(3), int(Qt::AlignRight));
        QVERIFY(item.flags() & Qt::ItemIsEditable);
        QCOMPARE(item.fullPath, path);
        // This row was not appended to a model, so shownBy is still unset.
        QVERIFY(!item.shownBy);
        // QIcon has no equality operator. Equal cache keys mean shared icon data, so this also
        // needs fileIcon to hand out the same icon when asked twice for a path.
        QCOMPARE(item.icon(0).cacheKey(), fileIcon(path).cacheKey());
    }

    void folderRowNeverAnalysed()
    {
        QTemporaryDir dir;
        const QString path = testutil::mkdirs(dir.path(), "sub");
        // One MiB inside the folder shows that the row does not add up the contents by itself: the
        // size below is still -1.
        testutil::mkfile(path, "big.bin", 1 << 20);
        ItemR item(path, false, SizeBasis::Length);
        QCOMPARE(item.text(0), QStringLiteral("sub"));
        QCOMPARE(item.text(2), QStringLiteral("フォルダ"));
        QCOMPARE(item.text(1), timeText(path));
        // Never measured: no number at all, and no "0 KB" that looks measured.
        QCOMPARE(item.size, qint64(-1));
        QCOMPARE(item.text(3), QString());
        QCOMPARE(item.textAlignment(3), int(Qt::AlignRight));
        QVERIFY(item.flags() & Qt::ItemIsEditable);
    }

    void symlinkToFolderIsRecorded()
    {
        QTemporaryDir dir;
        const QString target = testutil::mkdirs(dir.path(), "target");
        const QString link = testutil::mklink(target, dir.path(), "shortcut");
        // Making the row is what records the link. The last two checks read the record from both
        // sides: from link to target in the drive's cache, and from target back to its links.
        ItemR item(link, false, SizeBasis::Length);
        QCOMPARE(item.text(0), QStringLiteral("shortcut (%1)").arg(target));
        QCOMPARE(item.text(2), QStringLiteral("シンボリックリンク"));
        // A link to a folder has neither date nor size text, and -1 stands for the unknown size
        // just as in a folder that was never measured.
        QVERIFY(item.text(1).isEmpty());
        QVERIFY(item.text(3).isEmpty());
        QCOMPARE(item.size, qint64(-1));
        QVERIFY(!item.icon(0).isNull());
        QCOMPARE(FileDB::driveCache(driveOf(link)).links.value(link), target);
        QVERIFY(FileDB::linksTo(target).contains(link));
    }

    // Shown like the file, but with the link's own bytes: the analysis counts
    // those, and the row's share is measured against its total.
    void symlinkToFileLooksLikeTheFile()
    {
        QTemporaryDir dir;
        const QDateTime when(QDate(2019, 12, 31), QTime(23, 59));
        const QString target = testutil::mkfile(dir.path(), "data.csv", 20480, when);
        const QString link = testutil::mklink(target, dir.path(), "data-link.csv");
        ItemR item(link, false, SizeBasis::Length);
        QCOMPARE(item.text(0), QStringLiteral("data-link.csv"));
        // A symbolic link's own length is that of the target path it stores, so it differs from
        // the file's 20480 bytes.
        QCOMPARE(item.size, testutil::lstatSize(link));
        // The date, unlike the size, is the target's: it is the one given to data.csv, not the
        // moment the link was made.
        QCOMPARE(item.text(1), QStringLiteral("2019/12/31 23:59"));
        QCOMPARE(item.text(2), fileTypeName(link));
        QCOMPARE(item.text(3), sizeText(testutil::lstatSize(link)));
        // Just the first line of the tooltip is looked at; it must end with the note that the size
        // is the link's own.
        QVERIFY(item.toolTip(3).section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("(リンク自身)")));
        // Links to files stay out of the links record, which symlinkToFolderIsRecorded fills for a
        // folder.
        QVERIFY(!FileDB::driveCache(driveOf(link)).links.contains(link));
    }

    void fullPathRow()
    {
        QTemporaryDir dir;
        const QString path = testutil::mkdirs(dir.path(), "shown/in/full");
        // The second argument puts the whole path into column 0 in place of the last name; the
        // kind column is not affected.
        ItemR item(path, true, SizeBasis::Length);
        QCOMPARE(item.text(0), path);
        QCOMPARE(item.text(2), QStringLiteral("フォルダ"));
    }

    void sortRule_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        // Names, times and sizes disagree on purpose.
        QTest::newRow("name: natural, case ignored")
            << 0 << QStringList({ "File1.txt", "file2.txt", "FILE3.txt", "file10.txt" });
        QTest::newRow("time") << 1 << QStringList({ "FILE3.txt", "file10.txt", "File1.txt", "file2.txt" });
        // Ascending sizes are 10, 300, 2000 and 4000 bytes. Sizes round up to whole KB, so the
        // first two both show "1 KB", and just a sort by the byte count can tell them apart.
        QTest::newRow("size") << 3 << QStringList({ "file10.txt", "file2.txt", "FILE3.txt", "File1.txt" });
    }
    void sortRule()
    {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        QTemporaryDir dir;
        ShownRows tree;
        const QDateTime base(QDate(2020, 1, 1), QTime(12, 0));
        // The order of adding equals none of the expected orders, so a sort that did nothing would
        // fail in each data row. The minutes are offsets from base: 0, 60, 120 and 180 give the
        // order of the "time" row.
        const struct {
            const char* name;
            qint64 size;
            int minutes;
        } files[] = { { "file10.txt", 10, 60 }, { "File1.txt", 4000, 120 }, { "file2.txt", 300, 180 },
            { "FILE3.txt", 2000, 0 } };
        for (const auto& f : files)
            tree.add(new ItemR(
                testutil::mkfile(dir.path(), f.name, f.size, base.addSecs(60 * f.minutes)), false, SizeBasis::Length));
        tree.model.sort(column, Qt::AscendingOrder);
        QStringList order;
        for (int i = 0; i < tree.count(); ++i)
            order << tree.at(i)->text(0);
        QCOMPARE(order, ascending);
        // There are no ties in any tested column, so the first row of the descending order must be
        // the last of the ascending one.
        tree.model.sort(column, Qt::DescendingOrder);
        QCOMPARE(tree.at(0)->text(0), ascending.last());
    }

    void kindSortsNaturallyIgnoringCase()
    {
        QTemporaryDir dir;
        ShownRows tree;
        for (const char* name : { "a.txt", "b.png", "c.zip", "d.html", "e.pdf", "f.json" })
            tree.add(new ItemR(testutil::mkfile(dir.path(), name, 1), false, SizeBasis::Length));
        tree.add(new ItemR(testutil::mkdirs(dir.path(), "sub"), false, SizeBasis::Length));
        // The kind texts come from fileTypeName and are not written down here, so the test
        // compares neighbours and not a fixed list.
        tree.model.sort(2, Qt::AscendingOrder);
        // An independent collator with the same rule: numbers by value, case ignored.
        QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Starts at 1 because each row is compared with the one before it. Equal kinds are
        // allowed, hence <= 0, and the message prints the pair that is out of order.
        for (int i = 1; i < tree.count(); ++i)
            QVERIFY2(collator.compare(tree.at(i - 1)->text(2), tree.at(i)->text(2)) <= 0,
                qPrintable(tree.at(i - 1)->text(2) + " > " + tree.at(i)->text(2)));
    }

    void foldersNeverMeasuredSortBelowMeasuredSizes()
    {
        QTemporaryDir dir;
        ShownRows tree;
        const QString unknown = testutil::mkdirs(dir.path(), "never");
        testutil::mkfile(unknown, "inside.bin", 1 << 20);
        tree.add(new ItemR(unknown, false, SizeBasis::Length));
        tree.add(new ItemR(testutil::mkfile(dir.path(), "empty.txt"), false, SizeBasis::Length));
        tree.add(new ItemR(testutil::mkfile(dir.path(), "some.txt", 10), false, SizeBasis::Length));
        // The order rests on the numbers 10, 0 and -1. An empty file is measured and shows "0 KB",
        // so it must stay above the folder whose size is unknown, even though that folder holds a
        // MiB.
        tree.model.sort(3, Qt::DescendingOrder);
        QCOMPARE(tree.at(0)->text(0), QStringLiteral("some.txt"));
        QCOMPARE(tree.at(1)->text(0), QStringLiteral("empty.txt"));
        QCOMPARE(tree.at(1)->text(3), QStringLiteral("0 KB"));
        QCOMPARE(tree.at(2)->text(0), QStringLiteral("never"));
        QCOMPARE(tree.at(2)->text(3), QString());
    }

    void linkRowsSortBelowFiles()
    {
        QTemporaryDir dir;
        ShownRows tree;
        // The link points to the folder it lies in, which makes it a folder link with size -1. It
        // therefore comes after the empty file with size 0.
        tree.add(new ItemR(testutil::mklink(dir.path(), dir.path(), "ln"), false, SizeBasis::Length));
        tree.add(new ItemR(testutil::mkfile(dir.path(), "empty"), false, SizeBasis::Length));
        tree.model.sort(3, Qt::DescendingOrder);
        QCOMPARE(tree.at(0)->text(0), QStringLiteral("empty"));
        QCOMPARE(tree.at(1)->size, qint64(-1));
    }

    void rename_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("ok");
        QTest::newRow("free name") << "renamed.txt" << true;
        QTest::newRow("name exists") << "other.txt" << false;
        QTest::newRow("backslash, a name's own character here") << "a\\b.txt" << true;
        QTest::newRow("slash") << "sub/x.txt" << false;
        QTest::newRow("dot dot") << ".." << false;
    }
    void rename()
    {
        QFETCH(QString, newName);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        // The two files differ in length, 7 and 1 bytes, so a size check later tells which of them
        // is found under a name.
        const QString path = testutil::mkfile(dir.path(), "original.txt", 7);
        testutil::mkfile(dir.path(), "other.txt", 1);
        ItemR item(path, false, SizeBasis::Length);
        const QString newPath = dir.path() + QLatin1Char('/') + newName;
        // rename() gives its result twice: as the return value and as exactly one report, whose
        // text ends with the new path in both outcomes.
        QCOMPARE(item.rename(newName), ok);
        QCOMPARE(messages.size(), 1);
        if (ok) {
            QCOMPARE(item.fullPath, newPath);
            QVERIFY(!isFile(path));
            QCOMPARE(QFileInfo(newPath).size(), qint64(7));
            QCOMPARE(int(messages.first().kind), int(EReportKind::Info));
            QCOMPARE(messages.first().text, QStringLiteral("リネームしました: ") + newPath);
            QCOMPARE(messages.first().ms, 5000);
        } else {
            QCOMPARE(item.fullPath, path);
            QVERIFY(isFile(path));
            // The existing file must not have been replaced: it still has 1 byte and not the 7 of
            // original.txt. The other refused names have no such file to check.
            if (newName == "other.txt")
                QCOMPARE(QFileInfo(newPath).size(), qint64(1));
            QCOMPARE(int(messages.first().kind), int(EReportKind::Error));
            QCOMPARE(messages.first().text, QStringLiteral("リネーム出来ませんでした: ") + newPath);
            QCOMPARE(messages.first().ms, 10000);
        }
        // A refused name does not stay on the row: it shows the entry's name.
        QCOMPARE(item.text(0), ok ? newName : QStringLiteral("original.txt"));
        // info stays the entry as it was made
        QCOMPARE(item.info.info.filePath(), path);
    }

    void renameLinkRowWithTargetInText()
    {
        // The link row shows "name (target)"; a target path cannot become
        // part of a file name, so such a rename is refused, not truncated.
        QTemporaryDir dir;
        const QString target = testutil::mkdirs(dir.path(), "t");
        const QString link = testutil::mklink(target, dir.path(), "ln");
        ItemR item(link, false, SizeBasis::Length);
        // The target is an absolute path, so the new name contains slashes, which no single name
        // can hold.
        QVERIFY(!item.rename(QStringLiteral("ln2 (%1)").arg(target)));
        QCOMPARE(item.fullPath, link);
        QVERIFY(QFileInfo(link).isSymLink());
        // The listing shows that the refused rename left nothing behind and moved nothing. It
        // comes sorted by name, so "ln" stands before "t".
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList({ "ln", "t" }));
        QCOMPARE(int(messages.last().kind), int(EReportKind::Error));

        // The plain name of the link works.
        QVERIFY(item.rename(QStringLiteral("ln2")));
        QVERIFY(QFileInfo(dir.path() + "/ln2").isSymLink());
    }

    // A link whose target is missing: its own bytes and date, the kind
    // "リンク切れ", and it can be renamed (never over another entry).
    void brokenLinkRow()
    {
        QTemporaryDir dir;
        // Making a symbolic link does not need the target, so both the file and its folder "gone"
        // can be missing.
        const QString link = testutil::mklink(dir.path() + "/gone/target.txt", dir.path(), "dangling.txt");
        testutil::mkfile(dir.path(), "taken.txt", 3);
        ItemR item(link, false, SizeBasis::Length);
        QCOMPARE(item.text(0), QStringLiteral("dangling.txt"));
        QCOMPARE(item.text(2), QStringLiteral("リンク切れ"));
        QCOMPARE(item.size, testutil::lstatSize(link));
        QCOMPARE(item.text(3), sizeText(item.size));
        // The date is the link's own, set when it was made a moment ago, so the test can ask just
        // that there is one.
        QVERIFY(!item.text(1).isEmpty());
        QCOMPARE(item.toolTip(0), QStringLiteral("リンク先: ") + dir.path() + "/gone/target.txt");

        QVERIFY(!item.rename(QStringLiteral("taken.txt")));
        QCOMPARE(QFileInfo(dir.path() + "/taken.txt").size(), qint64(3));
        QCOMPARE(item.text(0), QStringLiteral("dangling.txt"));

        QVERIFY(item.rename(QStringLiteral("still-dangling.txt")));
        QCOMPARE(item.fullPath, dir.path() + "/still-dangling.txt");
        // isSymLink looks at the link itself. exists() would follow it to the missing target and
        // return false under the old and the new name alike.
        QVERIFY(QFileInfo(item.fullPath).isSymLink());
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // A name that is not valid UTF-8 shows its stray bytes as U+FFFD, and
    // the row reaches the entry by its exact bytes.
    void nameNotUtf8()
    {
        QTemporaryDir dir;
        // The bytes FF and FE occur nowhere in valid UTF-8, so each is a stray byte and gives one
        // U+FFFD in the shown name.
        const QByteArray bytes = QFile::encodeName(dir.path()) + "/bad\xff\xfename";
        {
            // The inner block closes the file, so its 5000 bytes are on the disk before stat and
            // the row read the size.
            QFile file(fromNativeBytes(bytes));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(5000, 'x'));
        }
        struct stat st;
        // A plain system call with the raw bytes proves that the entry really has this name,
        // without relying on Qt's conversion. After the rename the same call must fail.
        QCOMPARE(::stat(bytes.constData(), &st), 0);
        ItemR item(fromNativeBytes(bytes), false, SizeBasis::Length);
        QCOMPARE(item.text(0), QStringLiteral("bad\uFFFD\uFFFDname"));
        QCOMPARE(item.size, qint64(5000));
        QVERIFY(!item.text(1).isEmpty());

        QVERIFY(item.rename(QStringLiteral("good.txt")));
        QVERIFY(::stat(bytes.constData(), &st) != 0);
        QCOMPARE(QFileInfo(dir.path() + "/good.txt").size(), qint64(5000));
    }

    void refreshSize()
    {
        QTemporaryDir dir;
        const QString folder = testutil::mkdirs(dir.path(), "sized");
        testutil::mkfile(folder, "a.bin", 100 * 1024);
        testutil::mkfile(folder, "deep/b.bin", 28 * 1024);
        const QString file = testutil::mkfile(dir.path(), "grows.txt", 10);
        const QString link = testutil::mklink(folder, dir.path(), "ln");

        // All three rows are made before the analysis, so a size that appears later can come just
        // from refreshSize.
        ItemR folderRow(folder, false, SizeBasis::Length);
        ItemR fileRow(file, false, SizeBasis::Length);
        ItemR linkRow(link, false, SizeBasis::Length);
        QCOMPARE(folderRow.text(3), QString());

        // Watching starts before the analysis does, so that its completion cannot be missed;
        // wait() then runs the event loop for up to 20 seconds.
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(dir.path());
        QVERIFY(done.wait(20000));
        testutil::mkfile(dir.path(), "grows.txt", 4096); // not seen: the row keeps its file information

        folderRow.refreshSize(SizeBasis::Length);
        fileRow.refreshSize(SizeBasis::Length);
        linkRow.refreshSize(SizeBasis::Length);
        // Contents count at every depth: 100 KiB in the folder plus 28 KiB in "deep" make 128 KiB.
        QCOMPARE(folderRow.size, qint64(128 * 1024));
        QCOMPARE(folderRow.text(3), QStringLiteral("128 KB"));
        QCOMPARE(fileRow.size, qint64(10));
        // The 10 bytes known when the row was made round up to "1 KB"; the 4096 bytes now on the
        // disk would show as "4 KB".
        QCOMPARE(fileRow.text(3), QStringLiteral("1 KB"));
        // The link stays without a size even though the folder it points to has just been
        // measured.
        QCOMPARE(linkRow.size, qint64(-1));
        QVERIFY(linkRow.text(3).isEmpty());
    }

    void symLinkRow_data()
    {
        QTest::addColumn<QString>("targetKind");
        // True where column 2 must get the coloured background: for a target that is a file or is
        // missing, but not for a folder.
        QTest::addColumn<bool>("marked");
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("file") << "file" << true;
        QTest::newRow("missing") << "missing" << true;
    }
    void symLinkRow()
    {
        QFETCH(QString, targetKind);
        QFETCH(bool, marked);
        QTemporaryDir dir;
        // The path is the same in all three cases, so just what lies there decides the colour. For
        // "missing" nothing is made.
        QString target = dir.path() + "/target";
        if (targetKind == "folder")
            testutil::mkdirs(dir.path(), "target");
        else if (targetKind == "file")
            testutil::mkfile(dir.path(), "target", 1);
        const QString link = testutil::mklink(target, dir.path(), "link");
        ItemSymLink row(&view, link, target);
        QCOMPARE(row.text(0), link);
        QCOMPARE(row.text(1), QStringLiteral("シンボリックリンク"));
        QCOMPARE(row.text(2), target);
        QCOMPARE(row.targetPath, target);
        QCOMPARE(row.fullPath, link);
        QCOMPARE(row.icon(2).cacheKey(), fileIcon(target).cacheKey());
        // An unset brush still reports a colour, black, so the unmarked case is recognised by its
        // style.
        if (marked)
            QCOMPARE(row.background(2).color(), QColor(255, 187, 187));
        else
            QCOMPARE(row.background(2).style(), Qt::NoBrush);
    }
};

QTEST_MAIN(TestItemR)
#include "tst_itemr.moc"
