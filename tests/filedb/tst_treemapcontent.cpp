/*
 * Checks, with fixed numbers, how recorded folder sizes become the entries of a treemap. A
 * DriveCache filled by hand is turned into a FolderIndex, and TreemapContent builds entries from
 * it: top() for the shown folder, which is also listed on disk, and inside() for a folder below
 * it. Where files are needed they are made in a temporary folder, and the records use the same
 * path strings, since records are found by path. The two number helpers, fileSlots and
 * unmeasuredWeight, are checked by tables. Each slot ending in _data fills the rows for the slot
 * of the same name, which Qt Test runs once per row.
 */
#include <algorithm>

#include <QtTest>

#include "filedb/drivecache.h"
#include "filedb/folderindex.h"
#include "filedb/treemapcontent.h"
#include "testutil.h"

using Entry = TreemapLayout::Entry;
using Kind = TreemapLayout::Kind;

// The index of recorded sub-folders, and what the picture of a folder is
// made of: one listing of the folder itself, records below it.
class TestTreemapContent : public QObject {
    Q_OBJECT

    static const Entry* findEntry(const QVector<Entry>& entries, const QString& path)
    {
        // The first match wins, and the result points into the vector passed in. Keep that vector
        // in a named variable for as long as the pointer is used.
        for (const Entry& e : entries)
            if (e.path == path)
                return &e;
        return nullptr;
    }

private slots:
    void parentOf_data()
    {
        // Column names must match the QFETCH names in parentOf(), and the types must agree too.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("posix root") << "/"
                                    << "";
        // The slash of a root belongs to the root, so it stays in the parent here, while deeper
        // paths lose theirs: "/usr" gives "/", but "/usr/share/doc" gives "/usr/share" with no
        // slash at the end.
        QTest::newRow("top folder") << "/usr"
                                    << "/";
        QTest::newRow("deeper") << "/usr/share/doc"
                                << "/usr/share";
        // A root has no parent and gives the empty string, so a walk upwards can end there.
        QTest::newRow("drive root") << "C:/"
                                    << "";
        QTest::newRow("drive folder") << "C:/Windows"
                                      << "C:/";
        QTest::newRow("drive deeper") << "C:/Windows/System32"
                                      << "C:/Windows";
        QTest::newRow("backslash is a name character") << "/a/b\\c"
                                                       << "/a";
        QTest::newRow("no separator") << "name"
                                      << "";
    }

    void parentOf()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(FolderIndex::parentOf(path), parent);
    }

    void indexOfRecords()
    {
        DriveCache cache;
        // The arguments are path, total and the bytes of the folder's own files. The numbers add
        // up: 10 + 600 + 390 = 1000 for the root, and 100 + 300 + 200 = 600 for /a.
        cache.setSize(QStringLiteral("/"), 1000, 10);
        cache.setSize(QStringLiteral("/a"), 600, 100);
        cache.setSize(QStringLiteral("/a/x"), 300, 300);
        cache.setSize(QStringLiteral("/a/y"), 200, 200);
        cache.setSize(QStringLiteral("/b"), 390, 390);
        // A record whose parent has none still hangs under its parent's path.
        cache.setSize(QStringLiteral("/c/d"), 5, 5);
        // The lower bound mark is kept beside the sizes, in a set of its own; the index has to
        // join the two into one Record.
        cache.lowerBounds.insert(QStringLiteral("/a"));
        const FolderIndex index(cache);
        QCOMPARE(index.recordCount(), 6);

        QStringList top;
        for (const FolderIndex::Record& r : index.children(QStringLiteral("/")))
            top << r.path;
        // Sorted so that the comparison does not depend on the order in which children() gives the
        // records. The root itself must not appear among its own children, nor must /c, which has
        // no record.
        top.sort();
        QCOMPARE(top, (QStringList { QStringLiteral("/a"), QStringLiteral("/b") }));
        QCOMPARE(index.children(QStringLiteral("/a")).size(), 2);
        QCOMPARE(index.children(QStringLiteral("/c")).size(), 1);
        QVERIFY(index.children(QStringLiteral("/b")).isEmpty());

        FolderIndex::Record r;
        QVERIFY(index.find(QStringLiteral("/a/y"), &r));
        QCOMPARE(r.total, qint64(200));
        QVERIFY(!r.lowerBound);
        QVERIFY(index.find(QStringLiteral("/a"), &r));
        QVERIFY(r.lowerBound); // its total misses sub-folders never measured
        QVERIFY(index.find(QStringLiteral("/"), &r));
        QCOMPARE(r.files, qint64(10));
        // /c is known only as the parent of /c/d: children() answers for it, but find() must not
        // invent a record.
        QVERIFY(!index.find(QStringLiteral("/c"), &r));
        QVERIFY(!index.find(QStringLiteral("/a/z"), &r));
    }

    void insideFromRecords()
    {
        DriveCache cache;
        cache.setSize(QStringLiteral("/a"), 600, 100);
        cache.setSize(QStringLiteral("/a/x"), 300, 300);
        cache.setSize(QStringLiteral("/a/y"), 200, 0);
        const FolderIndex index(cache);
        // The 600 bytes of /a split into three entries: x with 300, y with 200 and 100 for the
        // files lying directly in /a.
        const QVector<Entry> inside
            = TreemapContent::inside(index, Entry { QStringLiteral("/a"), 600, Kind::Folder, 100 });
        QCOMPARE(inside.size(), 3);
        const Entry* x = findEntry(inside, QStringLiteral("/a/x"));
        QVERIFY(x && x->kind == Kind::Folder && x->size == 300 && x->files == 300);
        // The files block carries the path of the folder itself, so it is looked up under /a and
        // told apart by its kind.
        const Entry* files = findEntry(inside, QStringLiteral("/a"));
        QVERIFY(files && files->kind == Kind::Files && files->size == 100);
        // A folder with no files of its own gets no files block.
        const QVector<Entry> inY
            = TreemapContent::inside(index, Entry { QStringLiteral("/a/y"), 200, Kind::Folder, 0 });
        // /a/y has neither recorded sub-folders nor bytes in files of its own, so its 200 bytes
        // yield no entry at all.
        QVERIFY(inY.isEmpty());
    }

    void topFromOneListing()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path();
        testutil::mkfile(root, QStringLiteral("big.bin"), 5000);
        testutil::mkfile(root, QStringLiteral("empty.txt"), 0);
        testutil::mkfile(root, QStringLiteral(".hidden"), 7);
        testutil::mkfile(root, QStringLiteral("measured/f"), 2000);
        testutil::mkdirs(root, QStringLiteral("unmeasured"));
        testutil::mklink(root + QStringLiteral("/big.bin"), root, QStringLiteral("link"));

        DriveCache cache;
        // The record is larger than what the listing can account for; the difference is what the
        // folder without a record is given below.
        cache.setSize(root, 9000, 5007);
        cache.setSize(root + QStringLiteral("/measured"), 2000, 2000);
        const FolderIndex index(cache);
        const TreemapContent::Top top = TreemapContent::top(root, index);

        QVERIFY(top.recorded);
        QCOMPARE(top.unmeasured, 1);
        // Six names were made and six entries come back: the empty file, the hidden one and the
        // link each count as one, and no files block is added.
        QCOMPARE(top.entries.size(), 6);
        QCOMPARE(findEntry(top.entries, root + QStringLiteral("/big.bin"))->size, qint64(5000));
        QCOMPARE(findEntry(top.entries, root + QStringLiteral("/big.bin"))->kind, Kind::File);
        QCOMPARE(findEntry(top.entries, root + QStringLiteral("/empty.txt"))->size, qint64(0));
        QCOMPARE(findEntry(top.entries, root + QStringLiteral("/.hidden"))->size, qint64(7));
        const Entry* measured = findEntry(top.entries, root + QStringLiteral("/measured"));
        QVERIFY(measured && measured->kind == Kind::Folder && measured->size == 2000);
        // A link counts the bytes of its own target text, never its target's.
        const Entry* link = findEntry(top.entries, root + QStringLiteral("/link"));
        QVERIFY(link && link->kind == Kind::File);
        // The expected size is computed because the temporary path differs from run to run.
        // encodeName gives the bytes of the name as stored, which can be more than its characters.
        QCOMPARE(link->size, qint64(QFile::encodeName(root + QStringLiteral("/big.bin")).size()));
        const Entry* unmeasured = findEntry(top.entries, root + QStringLiteral("/unmeasured"));
        QVERIFY(unmeasured && unmeasured->kind == Kind::Unmeasured);
        // Known: 5000 + 7 + 2000 + the link; the record says 9000, so the rest
        // (about 2000) is the unmeasured folder's area.
        const qint64 known = 7007 + link->size;
        QCOMPARE(unmeasured->size, 9000 - known);
        // With the unmeasured folder filling the gap, the entries add up to the recorded total.
        QCOMPARE(top.total, qint64(9000));
    }

    void topWithoutRecord()
    {
        QTemporaryDir tmp;
        testutil::mkfile(tmp.path(), QStringLiteral("a"), 100);
        testutil::mkdirs(tmp.path(), QStringLiteral("d1"));
        testutil::mkdirs(tmp.path(), QStringLiteral("d2"));
        // An empty index stands for a folder never analysed: sizes can come only from the files
        // listed on disk.
        const TreemapContent::Top top = TreemapContent::top(tmp.path(), FolderIndex());
        QVERIFY(!top.recorded);
        QCOMPARE(top.unmeasured, 2);
        // The guessed areas of d1 and d2, 2 % of the known 100 bytes each, stay out of the total.
        QCOMPARE(top.total, qint64(100));
        // Nothing says how big they are: each gets a small visible part.
        QCOMPARE(findEntry(top.entries, tmp.path() + QStringLiteral("/d1"))->size, qint64(2));

        // A folder that cannot be listed gives nothing at all.
        const TreemapContent::Top missing = TreemapContent::top(tmp.path() + QStringLiteral("/none"), FolderIndex());
        QVERIFY(missing.entries.isEmpty());
        QCOMPARE(missing.total, qint64(0));
    }

    // Below the shown folder, a folder's files are listed where the picture
    // has room for them: each kept file with both measures, the rest as one
    // Other entry of their count and bytes; without room, one Files block.
    void insideListsTheFiles_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("rest");
        // Columns are the room given, the files expected one by one, and the files expected in the
        // rest. With room 0 both counts are 0, because the four files are then a single block.
        QTest::newRow("no room: one block") << 0 << 0 << 0;
        QTest::newRow("room for two") << 2 << 2 << 2;
        QTest::newRow("room for all") << 50 << 4 << 0;
    }

    void insideListsTheFiles()
    {
        QFETCH(int, room);
        QFETCH(int, files);
        QFETCH(int, rest);
        QTemporaryDir tmp;
        const QString a = tmp.path() + QStringLiteral("/a");
        testutil::mkfile(a, QStringLiteral("x/deep.bin"), 9000);
        testutil::mkfile(a, QStringLiteral("p.png"), 4000);
        testutil::mkfile(a, QStringLiteral("t.txt"), 3000);
        testutil::mkfile(a, QStringLiteral("m.mp3"), 2000);
        testutil::mkfile(a, QStringLiteral("noext"), 1000);
        DriveCache cache;
        // The record agrees with the disk: 4000 + 3000 + 2000 + 1000 = 10000 in own files, and
        // 9000 more below x.
        cache.setSize(a, 19000, 10000);
        cache.setSize(a + QStringLiteral("/x"), 9000, 9000);
        const FolderIndex index(cache);
        const QVector<Entry> inside
            = TreemapContent::inside(index, Entry { a, 19000, Kind::Folder, 10000 }, SizeBasis::Length, room);
        const Entry* x = findEntry(inside, a + QStringLiteral("/x"));
        QVERIFY(x && x->kind == Kind::Folder && x->size == 9000);
        int fileCount = 0;
        qint64 bytes = 0;
        for (const Entry& e : inside) {
            if (e.kind == Kind::File) {
                ++fileCount;
                // Under SizeBasis::Length the drawn size is the file's length. The allocated size
                // depends on the file system, so only its sign is checked.
                QCOMPARE(e.length, e.size);
                QVERIFY(e.allocated >= 0);
                bytes += e.size;
            }
        }
        QCOMPARE(fileCount, files);
        if (files > 0)
            QCOMPARE(findEntry(inside, a + QStringLiteral("/p.png"))->size, qint64(4000));
        const auto other
            = std::find_if(inside.begin(), inside.end(), [](const Entry& e) { return e.kind == Kind::Other; });
        if (rest > 0) {
            QVERIFY(other != inside.end());
            QCOMPARE(other->count, rest);
            // With room for two, the largest are kept, 4000 and 3000, which leaves 2000 + 1000 for
            // the rest.
            QCOMPARE(other->size, qint64(3000));
            bytes += other->size;
        } else {
            QVERIFY(other == inside.end());
        }
        const Entry* block = findEntry(inside, a);
        if (room == 0) {
            QVERIFY(block && block->kind == Kind::Files && block->size == 10000);
        } else {
            QVERIFY(!block || block->kind != Kind::Files);
            // Kept files and rest together must give the folder's own 10000 bytes, however many
            // were kept: 7000 + 3000 with room for two.
            QCOMPARE(bytes, qint64(10000));
        }
    }

    void fileSlots_data()
    {
        QTest::addColumn<QRect>("inner");
        QTest::addColumn<qint64>("folder");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<int>("expected");
        // One file per 8 x 8 pixels of the files' share of the rectangle.
        QTest::newRow("all files") << QRect(0, 0, 80, 80) << qint64(100) << qint64(100) << 100;
        // 80 x 80 is 6400 pixels, or 100 cells of 64; a quarter of the bytes gets 25 of them.
        QTest::newRow("a quarter") << QRect(0, 0, 80, 80) << qint64(100) << qint64(25) << 25;
        QTest::newRow("no files") << QRect(0, 0, 80, 80) << qint64(100) << qint64(0) << 0;
        // By area alone 3 x 800 would hold 37 files, but the width is below the 4 that fileSlots()
        // passes as last argument, so none is listed.
        QTest::newRow("too narrow") << QRect(0, 0, 3, 800) << qint64(100) << qint64(100) << 0;
        // Half of 100 pixels is 50, less than one cell of 64: the result is rounded down to 0.
        QTest::newRow("less than one") << QRect(0, 0, 10, 10) << qint64(100) << qint64(50) << 0;
        QTest::newRow("whole 1600 x 1000") << QRect(0, 0, 1600, 1000) << qint64(1) << qint64(1) << 25000;
    }

    void fileSlots()
    {
        QFETCH(QRect, inner);
        QFETCH(qint64, folder);
        QFETCH(qint64, files);
        QFETCH(int, expected);
        QCOMPARE(TreemapContent::fileSlots(inner, folder, files, 4), expected);
    }

    // The shown folder keeps no more files than asked; the rest is one entry
    // and the total still counts every file.
    void topKeepsWhatFits()
    {
        QTemporaryDir tmp;
        qint64 all = 0;
        for (int i = 1; i <= 300; ++i) {
            // Sizes rise with the number, all different, so which files are kept is certain: f281
            // to f300 for a limit of 20.
            testutil::mkfile(tmp.path(), QStringLiteral("f%1.dat").arg(i), i * 10);
            all += i * 10;
        }
        const TreemapContent::Top top = TreemapContent::top(tmp.path(), FolderIndex(), SizeBasis::Length, 20);
        // The limit counts files only; the entry for the rest comes on top of it, 20 + 1.
        QCOMPARE(top.entries.size(), 21);
        QCOMPARE(top.total, all);
        QCOMPARE(findEntry(top.entries, tmp.path() + QStringLiteral("/f300.dat"))->size, qint64(3000));
        QCOMPARE(findEntry(top.entries, tmp.path() + QStringLiteral("/f280.dat")), nullptr);
        // The rest entry of the shown folder has an empty path, as it stands for no single file.
        const Entry* rest = findEntry(top.entries, QString());
        QVERIFY(rest && rest->kind == Kind::Other);
        QCOMPARE(rest->count, 280);
    }

    void unmeasuredWeight_data()
    {
        QTest::addColumn<qint64>("known");
        QTest::addColumn<qint64>("recorded");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("weight");
        QTest::newRow("none unmeasured") << qint64(1000) << qint64(1000) << 0 << qint64(0);
        // With nothing to measure against, the weight is still 1, so the folders do not vanish
        // from the picture.
        QTest::newRow("nothing known") << qint64(0) << qint64(0) << 3 << qint64(1);
        // The record exceeds the known bytes by 600, shared by three folders: 200 each.
        QTest::newRow("rest shared out") << qint64(1000) << qint64(1600) << 3 << qint64(200);
        QTest::newRow("no rest: 2 % each") << qint64(1000) << qint64(1000) << 3 << qint64(20);
        QTest::newRow("no record: 2 % each") << qint64(10000) << qint64(0) << 1 << qint64(200);
        // 2 % each would be 20 x 500 = 10000, ten times the known bytes; capped at 1000 together,
        // each gets 2.
        QTest::newRow("many: never more than the known") << qint64(1000) << qint64(0) << 500 << qint64(2);
        // 2 % of 10 is below one byte, so the lowest weight of 1 applies.
        QTest::newRow("tiny known") << qint64(10) << qint64(0) << 2 << qint64(1);
    }

    void unmeasuredWeight()
    {
        QFETCH(qint64, known);
        QFETCH(qint64, recorded);
        QFETCH(int, count);
        QFETCH(qint64, weight);
        QCOMPARE(TreemapContent::unmeasuredWeight(known, recorded, count), weight);
    }
};

// No GUI application is started: the slots work on sizes, paths and rectangles and draw nothing.
// The moc include has to follow because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestTreemapContent)
#include "tst_treemapcontent.moc"
