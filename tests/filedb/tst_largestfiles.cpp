/*
 * Checks the largest-files and kinds bookkeeping by building a small folder tree, measuring it
 * with an independent lstat walk, and comparing that with what FolderScanner gathers in a
 * FileTally. Two further tests feed path ordering and extension grouping with hand-picked names.
 * The store test writes, reads, merges and damages a file of analysed trees. The last test runs
 * the whole chain in order: load FileDB, analyse, read the result through ReportCommand, then
 * remove a file and wait for the lists and totals to follow.
 */
#include <QtTest>

#include <cstdio>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "app/commandline.h"
#include "app/reportcommand.h"
#include "filedb/filedb.h"
#include "filedb/filetally.h"
#include "filedb/folderscanner.h"
#include "filedb/largestfilesstore.h"
#include "support/fileutil.h"
#include "testutil.h"

using namespace testutil;

namespace {
// What the folder holds, read by lstat here, apart from the program's walk:
// every entry but folders, a file with several names once, under the full
// path that sorts first (byte by byte).
struct Walked {
    QVector<LargestFile> files; // each counted file once
    // Keyed by lower-case extension, with an empty key for names that have none. The files member
    // counts names, so a file with two names adds 2, while its length and allocated size are added
    // once.
    std::map<QString, MeasuredSize> kinds;
    MeasuredSize total;
};

// Takes the text after the last dot, in lower case. A dot at the start or the end gives no
// extension: "f004.tar.gz" gives "gz", while ".hidden" and "noext." both give an empty string.
QString kindOf(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 || dot + 1 >= name.size() ? QString() : name.mid(dot + 1).toLower();
}

// Works in two passes. The first counts every name and sets aside files with several links; the
// second adds up sizes, once it is known which name each linked file goes under.
Walked walk(const QString& root)
{
    Walked w;
    std::map<std::pair<dev_t, ino_t>, LargestFile> linked;
    // Symbolic links to folders are listed but not entered, because FollowSymlinks is not set.
    // Without Hidden and System, dot files and broken links would be missing from the expected
    // result.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        // st_blocks is in units of 512 bytes whatever the block size of the file system, so the
        // product is the space taken on disk. It can be below the length for a sparse file and
        // above it for a small one.
        const LargestFile f { path, qint64(st.st_size), qint64(st.st_blocks) * 512, -1 };
        const QString kind = kindOf(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        w.kinds[kind].files += 1;
        w.total.files += 1;
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            // The device is part of the key because inode numbers are unique only within one file
            // system. Names are compared as encoded bytes, since QString compares UTF-16 units and
            // can order some characters differently.
            auto found = linked.find({ st.st_dev, st.st_ino });
            if (found == linked.end() || QFile::encodeName(path) < QFile::encodeName(found->second.path))
                linked[{ st.st_dev, st.st_ino }] = f;
            // Not appended yet: a name that sorts earlier may still come, as the iterator promises
            // no order.
            continue;
        }
        w.files.append(f);
    }
    for (const auto& l : linked)
        w.files.append(l.second);
    for (const LargestFile& f : qAsConst(w.files)) {
        // The size goes to the kind of the name that was kept. If the two names had different
        // extensions, the other kind would get a count of one but no bytes.
        const QString kind = kindOf(f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1));
        w.kinds[kind].length += f.length;
        w.kinds[kind].allocated += f.allocated;
        w.total.length += f.length;
        w.total.allocated += f.allocated;
    }
    return w;
}

// Many files of few sizes, so that ties decide; kinds in both cases,
// names without an extension, hidden ones, a link, files with two names.
void makeTree(const QString& root)
{
    // Six extensions against three folders, four sub-folders and the size cycles below spread the
    // kinds over the tree. For example i = 5 gives d2/sub1/f005.Jpg with size 5 * 4096 + 1 =
    // 20481.
    const QStringList exts = { "txt", "TXT", "jpg", "", "tar.gz", "Jpg" };
    for (int i = 0; i < 60; ++i) {
        const QString ext = exts.at(i % exts.size());
        const QString name = QStringLiteral("d%1/sub%2/f%3%4")
                                 .arg(i % 3)
                                 .arg(i % 4)
                                 .arg(i, 3, 10, QLatin1Char('0'))
                                 .arg(ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        if (i % 5 == 0)
            mkfilled(root, name, (i % 7) * 4096 + 1);
        else
            mkfile(root, name, (i % 4) * 1000);
    }
    mkfile(root, ".hidden", 5000);
    mkfile(root, "noext.", 4000);
    // A link to a folder counts as an entry of its own. A walk that followed it would count
    // everything in d0 twice.
    mklink(root + "/d0", root, "d1/link-to-d0");
    // A file with two names: counted once, under d0/ (sorts first).
    const QString shared = mkfilled(root, "d2/shared.bin", 50000);
    if (::link(QFile::encodeName(shared).constData(), QFile::encodeName(root + "/d0/a-second-name.bin").constData())
        != 0)
        qFatal("cannot make a hard link");
}
} // namespace

// The largest files and the kinds an analysis keeps, exact against a walk
// of the test's own; the stored file; the reports; a removal.
class TestLargestFiles : public QObject {
    Q_OBJECT

private slots:
    // Sends QStandardPaths to test locations, so that the settings and data of the user running
    // the tests are not touched. It has to happen before the first path is asked for.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void tallyMatchesWalk_data()
    {
        QTest::addColumn<bool>("iterator");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("limit");
        // The tree gives 64 entries once the shared file is counted once. Limits of 10 and 7
        // therefore force entries to be given up, while 1000 keeps them all.
        QTest::newRow("system calls, 4 threads, 10") << false << 4 << 10;
        QTest::newRow("system calls, 1 thread, 1000") << false << 1 << 1000;
        QTest::newRow("directory iterator, 7") << true << 1 << 7;
    }
    void tallyMatchesWalk()
    {
        QFETCH(bool, iterator);
        QFETCH(int, threads);
        QFETCH(int, limit);
        QTemporaryDir dir;
        // The cleaned spelling matters: the folder callback below finds the root by comparing
        // strings, and the paths in both results start with it.
        const QString root = QDir::cleanPath(dir.path());
        makeTree(root);
        const Walked expected = walk(root);

        FileTally tally(limit);
        ScanSink sink;
        MeasuredSize rootTotal;
        sink.folder = [&](const QString& path, const MeasuredSize& total, const MeasuredSize&) {
            if (path == root)
                rootTotal = total;
        };
        sink.tally = &tally;
        FolderScanner scanner;
        scanner.setIteratorWalk(iterator);
        scanner.setThreadCount(threads);
        scanner.scan(root, sink);

        for (SizeBasis basis : { SizeBasis::Allocated, SizeBasis::Length }) {
            const QVector<LargestFile> want = LargestFiles::top(expected.files, basis, limit);
            // One tally has to answer for both bases, so its entries are ranked again for each. A
            // file high in one order may be low in the other.
            const QVector<LargestFile> got = LargestFiles::top(tally.largest.entries(), basis, limit);
            QCOMPARE(got.size(), want.size());
            for (int i = 0; i < want.size(); ++i) {
                QCOMPARE(got.at(i).path, want.at(i).path);
                QCOMPARE(got.at(i).length, want.at(i).length);
                QCOMPARE(got.at(i).allocated, want.at(i).allocated);
            }
        }
        // The second name of the shared file counts once, under the first path.
        MeasuredSize sum;
        const QVector<KindTotal> kinds = tally.kinds.list();
        QCOMPARE(int(kinds.size()), int(expected.kinds.size()));
        for (const KindTotal& k : kinds) {
            // Checked before at(), which throws for a key that is not there. A kind listed twice
            // would pass this line but make the sum below too large.
            QVERIFY2(expected.kinds.count(k.extension), qPrintable(k.extension));
            QCOMPARE(k.size, expected.kinds.at(k.extension));
            sum += k.size;
        }
        QCOMPARE(sum, expected.total);
        // The kinds add up to the folder's own total.
        QCOMPARE(sum.length, rootTotal.length);
        QCOMPARE(sum.allocated, rootTotal.allocated);
    }

    // A file that ties with the one a heap would give up first is decided
    // by its path without the path being made: the same answer as comparing
    // the two full paths.
    void pathBeforeAgreesWithFullPaths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("other");
        const QString f = QStringLiteral("/data/photos");
        QTest::newRow("other folder before") << f << QByteArray("a.jpg") << QStringLiteral("/data/music/z.mp3");
        QTest::newRow("other folder after") << f << QByteArray("a.jpg") << QStringLiteral("/data/zz/a.jpg");
        QTest::newRow("same folder, name before") << f << QByteArray("a.jpg") << QStringLiteral("/data/photos/b.jpg");
        QTest::newRow("same folder, name after") << f << QByteArray("c.jpg") << QStringLiteral("/data/photos/b.jpg");
        // The order is strict, so equal paths must give false in both directions.
        QTest::newRow("same path") << f << QByteArray("b.jpg") << QStringLiteral("/data/photos/b.jpg");
        QTest::newRow("name a start of the other") << f << QByteArray("b") << QStringLiteral("/data/photos/b.jpg");
        QTest::newRow("other a start of the name")
            << f << QByteArray("b.jpg.old") << QStringLiteral("/data/photos/b.jpg");
        // '-' is 0x2D and '/' is 0x2F, so /data/photos-2/x sorts before /data/photos/x. Comparing
        // only the folder names would give the opposite answer, as "/data/photos" is a start of
        // "/data/photos-2".
        QTest::newRow("deeper folder, '-' before '/'") << f << QByteArray("x") << QStringLiteral("/data/photos-2/x");
        QTest::newRow("sub-folder of it") << f << QByteArray("x") << QStringLiteral("/data/photos/sub/x");
        QTest::newRow("the folder itself") << f << QByteArray("x") << f;
        QTest::newRow("a start of the folder") << f << QByteArray("x") << QStringLiteral("/data/pho");
        QTest::newRow("the folder and a slash") << f << QByteArray("x") << QStringLiteral("/data/photos/");
        // The root already ends in a slash, so the full path is "/b" and not "//b". It sorts after
        // "/a/b" and before "/c".
        QTest::newRow("root folder") << QStringLiteral("/") << QByteArray("b") << QStringLiteral("/a/b");
        QTest::newRow("root folder, after") << QStringLiteral("/") << QByteArray("b") << QStringLiteral("/c");
        QTest::newRow("Japanese names") << QStringLiteral("/写真") << QByteArray("猫.jpg")
                                        << QStringLiteral("/写真/犬.jpg");
        QTest::newRow("a name that is not UTF-8")
            << f << QByteArray("caf\xe9.txt") << QStringLiteral("/data/photos/cafe.txt");
        // Four UTF-8 bytes become a surrogate pair whose first unit is below 0xFFFF, so the
        // QString order puts this name first. Raw bytes would put it last, 0xF0 against 0xEF, so
        // pathBefore cannot simply compare bytes.
        QTest::newRow("beyond the basic plane")
            << f << QByteArray("\xf0\x9f\x98\x80.png") << QStringLiteral("/data/photos/\uffff.png");
    }
    void pathBeforeAgreesWithFullPaths()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, name);
        QFETCH(QString, other);
        const QString full
            = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + fromNativeBytes(name);
        QCOMPARE(LargestFiles::pathBefore(folder, name.constData(), size_t(name.size()), other), full < other);
        // And the other way round, where the other path is one of a file.
        const int cut = other.lastIndexOf(QLatin1Char('/'));
        // Skips paths that end in a slash, such as "/data/photos/", as they have no name to pass.
        // With the slash at position 0 the folder must stay "/", since left(0) would be empty.
        if (cut >= 0 && cut + 1 < other.size()) {
            const QByteArray otherName = toNativeBytes(other.mid(cut + 1));
            const QString otherFolder = cut == 0 ? QStringLiteral("/") : other.left(cut);
            QCOMPARE(LargestFiles::pathBefore(otherFolder, otherName.constData(), size_t(otherName.size()), full),
                other < full);
        }
    }

    // The kinds of names whose extensions are short, at the longest kept in
    // the table's key, longer, in other cases, without one, or not UTF-8.
    void kindsOfEveryLength()
    {
        KindTotals kinds;
        // The lengths are powers of two, so each sum shows exactly which names were put together.
        // Allocated is twice the length, which would reveal the two being mixed up.
        const auto add = [&kinds](const QByteArray& name, qint64 bytes) {
            kinds.add(name.constData(), size_t(name.size()), MeasuredSize { bytes, bytes * 2, 1 });
        };
        const QByteArray fifteen(15, 'x');
        const QByteArray sixteen(16, 'y');
        const QByteArray twoHundred(200, 'Z');
        add("a.txt", 1);
        add("b.TXT", 2);
        add("c.Txt", 4);
        add("noext", 8);
        add(".hidden", 16);
        add("trailing.", 32);
        add("d." + fifteen, 64);
        add("e." + fifteen.toUpper(), 128);
        add("f." + sixteen, 256);
        add("g." + sixteen.toUpper(), 512);
        add("h." + twoHundred, 1024);
        add("i.\xc3\x89T\xc3\xa9", 2048); // "ÉTé": the table keeps bytes, the list folds the letters
        add("j.\xc3\xa9t\xc3\xa9", 4096);
        add("k.caf\xe9", 8192); // not UTF-8
        add("l.tar.gz", 16384);
        // The second thread's share, merged.
        KindTotals other;
        // Another mix of cases, so merging has to find the existing txt entry: 1 + 2 + 4 + 32768 =
        // 32775.
        other.add("m.TxT", 5, MeasuredSize { 32768, 65536, 1 });
        kinds.merge(other);

        std::map<QString, qint64> got;
        qint64 files = 0;
        for (const KindTotal& k : kinds.list()) {
            // Spellings joined only when the list is made, like the 2048 and 4096 entries, must
            // come out as one. Without this check a second one would silently overwrite the first
            // in the map.
            QVERIFY2(!got.count(k.extension), qPrintable(k.extension));
            got[k.extension] = k.size.length;
            QCOMPARE(k.size.allocated, k.size.length * 2);
            files += k.size.files;
        }
        const std::map<QString, qint64> want {
            { QStringLiteral("txt"), 1 + 2 + 4 + 32768 },
            { QString(), 8 + 16 + 32 },
            { QString::fromLatin1(fifteen), 64 + 128 },
            { QString::fromLatin1(sixteen), 256 + 512 },
            { QString::fromLatin1(twoHundred).toLower(), 1024 },
            { QStringLiteral("été"), 2048 + 4096 },
            { fromNativeBytes("caf\xe9").toLower(), 8192 },
            { QStringLiteral("gz"), 16384 },
        };
        QCOMPARE(got, want);
        // Fifteen names added directly and one merged in.
        QCOMPARE(files, qint64(16));
        QVERIFY(!kinds.isEmpty());
        QVERIFY(KindTotals().isEmpty());
    }

    void storeRoundTripAndMerge()
    {
        WorkDir wd;
        LargestFilesStore store;
        store.put(AnalysedTree { "/a", 10, 10, 5, { { "/a/x", 3, 4096, 7 } }, { { "x", { 3, 4096, 1 } } } });
        // A tree inside another is kept beside it when it is put later. The lookups below then
        // expect the innermost root: /a/b/c belongs to /a/b, /a/c to /a.
        store.put(AnalysedTree { "/a/b", 20, 20, 5, { { "/a/b/y", 9, 0, -1 } }, {} });
        QVERIFY(store.write(largestFileName('/')));
        LargestFilesStore back;
        QVERIFY(back.read(largestFileName('/')));
        QCOMPARE(back.trees.size(), 2);
        QCOMPARE(back.treeFor("/a/b/c")->root, QStringLiteral("/a/b"));
        QCOMPARE(back.treeFor("/a/c")->root, QStringLiteral("/a"));
        QVERIFY(!back.treeFor("/z"));
        QCOMPARE(back.treeFor("/a")->files.first().allocated, qint64(4096));
        // A later analysis of /a from another process replaces both.
        LargestFilesStore other;
        // 30 is later than both 10 and 20, so this tree replaces the older /a and also the older
        // /a/b inside it.
        other.put(AnalysedTree { "/a", 30, 30, 5, {}, {} });
        const LargestFilesStore merged = LargestFilesStore::merged(other, back);
        QCOMPARE(merged.trees.size(), 1);
        QCOMPARE(merged.trees.first().analysed, qint64(30));
        // A damaged file holds nothing.
        QByteArray bytes = readBytes(largestFileName('/'));
        // XOR with a value other than zero changes the byte whatever it was, so the damage is
        // certain, and the file keeps its length.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
        QFile f(largestFileName('/'));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // back still holds two trees from the earlier read, so a failed read must also empty it.
        QVERIFY(!back.read(largestFileName('/')));
        QVERIFY(back.trees.isEmpty());
    }

    // An analysis in the program stores the lists beside the cache file; the
    // reports read them; a file moved away leaves the list and its kind.
    void analysisStoresReportsAndRemoval()
    {
        WorkDir wd;
        QTemporaryDir dir;
        const QString root = QDir::cleanPath(dir.path());
        makeTree(root);
        const Walked expected = walk(root);
        // Set before the analysis and well above the 64 entries of the tree, so the stored list is
        // complete and its size can be compared with the walk.
        FileDB::setLargestFilesLimit(1000);
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        // The spy is connected before init() because the signal may come during the call. wait()
        // only sees signals that arrive after it starts, hence the count first.
        QVERIFY(loaded.count() || loaded.wait(10000));
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(30000));
        QVERIFY(QFileInfo::exists(largestFileName('/')));
        // Asking for a sub-folder must give the tree of the analysed folder above it.
        const std::optional<AnalysedTree> tree = FileDB::analysedTreeFor(root + "/d1");
        QVERIFY(tree);
        QCOMPARE(tree->root, root);
        QCOMPARE(tree->files.size(), expected.files.size());

        // --report largest FOLDER 5, and with --apparent.
        for (bool apparent : { false, true }) {
            QStringList args = { "--report", "largest", root + "/d1", "5" };
            if (apparent)
                args << "--apparent";
            const CommandLine command = CommandLine::parse(args);
            QCOMPARE(int(command.mode), int(CommandLine::Mode::Report));
            FILE* out = std::tmpfile();
            FILE* err = std::tmpfile();
            QCOMPARE(ReportCommand::run(command, out, err), 0);
            QVector<LargestFile> below;
            for (const LargestFile& f : expected.files) {
                // The slash at the end keeps out siblings whose names merely start with "d1".
                if (f.path.startsWith(root + "/d1/"))
                    below.append(f);
            }
            QString want;
            for (const LargestFile& f :
                LargestFiles::top(below, apparent ? SizeBasis::Length : SizeBasis::Allocated, 5))
                want += QStringLiteral("%1\t%2\t%3\n").arg(f.length).arg(f.allocated).arg(f.path);
            // Needed before reading: the position is at the end after the report's writing, and
            // stdio requires a reposition or flush between writing and reading one stream.
            std::rewind(out);
            QByteArray got(4096, '\0');
            got.resize(int(std::fread(got.data(), 1, size_t(got.size()), out)));
            QCOMPARE(QString::fromUtf8(got), want);
            std::fclose(out);
            std::fclose(err);
        }
        // --report kinds on the analysed folder: sums to the folder's total.
        {
            FILE* out = std::tmpfile();
            FILE* err = std::tmpfile();
            QCOMPARE(ReportCommand::run(CommandLine::parse({ "--report", "kinds", root }), out, err), 0);
            std::rewind(out);
            QByteArray got(65536, '\0');
            got.resize(int(std::fread(got.data(), 1, size_t(got.size()), out)));
            const QList<QByteArray> lines = got.trimmed().split('\n');
            QCOMPARE(lines.size(), int(expected.kinds.size()));
            qint64 allocated = 0;
            // Starts at the largest value so that the first line passes. After that the allocated
            // sizes may stay equal or fall.
            qint64 previous = std::numeric_limits<qint64>::max();
            for (const QByteArray& line : lines) {
                const QList<QByteArray> fields = line.split('\t');
                QCOMPARE(fields.size(), 4);
                QVERIFY(fields.at(1).toLongLong() <= previous);
                previous = fields.at(1).toLongLong();
                allocated += fields.at(1).toLongLong();
            }
            QCOMPARE(allocated, expected.total.allocated);
            QCOMPARE(FileDB::sizeInfo(root).allocated, expected.total.allocated);
            std::fclose(out);
            std::fclose(err);
        }
        // Nothing stored: exit 2 naming the folder.
        {
            QTemporaryDir other;
            FILE* out = std::tmpfile();
            FILE* err = std::tmpfile();
            QCOMPARE(ReportCommand::run(CommandLine::parse({ "--report", "largest", other.path() }), out, err), 2);
            std::rewind(err);
            QByteArray got(4096, '\0');
            got.resize(int(std::fread(got.data(), 1, size_t(got.size()), err)));
            QVERIFY2(QString::fromUtf8(got).contains(QDir::cleanPath(other.path())), got.constData());
            std::fclose(out);
            std::fclose(err);
        }

        // The largest file goes (as the trash does): the list, its kind and the totals follow.
        const LargestFile first = LargestFiles::top(tree->files, SizeBasis::Allocated, 1).first();
        // Taken before the removal, as the checks below expect exactly this total less the
        // allocated size of the removed file.
        const qint64 before = FileDB::sizeInfo(root).allocated;
        QSignalSpy sizes(FileDB::instance(), &FileDB::signal_sizesChanged);
        QVERIFY(QFile::remove(first.path));
        FileDB::removeEntry(first.path, false);
        QVERIFY(sizes.count() || sizes.wait(10000));
        // Polls for a while instead of comparing once, so the total may still be settling after
        // the first signal.
        QTRY_COMPARE(FileDB::sizeInfo(root).allocated, before - first.allocated);
        const std::optional<AnalysedTree> after = FileDB::analysedTreeFor(root);
        QCOMPARE(after->files.size(), tree->files.size() - 1);
        // The size alone would also fit if some other entry had been dropped, so the path is
        // looked for too.
        for (const LargestFile& f : after->files)
            QVERIFY(f.path != first.path);
        MeasuredSize kindSum;
        for (const KindTotal& k : after->kinds)
            kindSum += k.size;
        QCOMPARE(kindSum.allocated, before - first.allocated);
    }
};

// Gives the tests a QCoreApplication, whose event loop the signal waits need, without a display.
// The moc file is included after it because the Q_OBJECT class is defined in this source and not
// in a header.
QTEST_GUILESS_MAIN(TestLargestFiles)
#include "tst_largestfiles.moc"
