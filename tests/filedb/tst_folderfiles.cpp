/*
 * Builds throwaway folders on the real file system, lists each with FolderFiles::list, and
 * compares the result with figures worked out separately. The small folders have sizes whose
 * totals can be checked by hand. The large one is checked against a second walk made with QDir and
 * lstat, then sorted and cut by the same rules. Throughout, the kept files and the rest must
 * together account for every file directly in the folder. Each test makes its own temporary
 * folder, so none depends on another or on their order.
 */
#include <algorithm>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include "filedb/folderfiles.h"
#include "support/fileutil.h"
#include "testutil.h"

// The files of one folder as the treemap draws them: the largest kept with
// both measures, the others counted and added up, whatever their number.
class TestFolderFiles : public QObject {
    Q_OBJECT

private slots:
    // A negative keep means no limit, and a keep above the number of files gives just the files
    // there are. The second column is the number expected back out of the six made.
    void keepsTheLargest_data()
    {
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("kept");
        QTest::newRow("all") << -1 << 6;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("more than there are") << 100 << 6;
    }

    void keepsTheLargest()
    {
        QFETCH(int, keep);
        QFETCH(int, kept);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        // The sizes are out of order on purpose, so creation order cannot pass for sorted order.
        // They add up to 76400, and the empty file still counts as a file.
        const qint64 sizes[] = { 100, 6000, 300, 50000, 0, 20000 };
        for (int i = 0; i < 6; ++i)
            testutil::mkfile(root, QStringLiteral("f%1.bin").arg(i), sizes[i]);
        // Larger than any file directly in the folder, so it would come first in the listing if
        // sub-folders were descended into.
        testutil::mkfile(root, QStringLiteral("sub/inner.bin"), 99999);
        testutil::mkdirs(root, QStringLiteral("empty"));

        const FolderFiles::Listing listing = FolderFiles::list(root, SizeBasis::Length, keep);
        QVERIFY(listing.listed);
        QCOMPARE(listing.largest.size(), kept);
        QCOMPARE(listing.restCount, qint64(6 - kept));
        // Largest first, with both measures; nothing lost in the rest.
        const qint64 order[] = { 50000, 20000, 6000, 300, 100, 0 };
        qint64 keptBytes = 0;
        for (int i = 0; i < kept; ++i) {
            QCOMPARE(listing.largest.at(i).size.length, order[i]);
            QCOMPARE(listing.largest.at(i).size.files, qint64(1));
            QVERIFY(listing.largest.at(i).path.startsWith(root + QStringLiteral("/f")));
            keptBytes += order[i];
        }
        // With keep 3 the kept files hold 50000 + 20000 + 6000 = 76000 bytes, which leaves 400
        // bytes in 3 files: 300, 100 and 0.
        QCOMPARE(listing.rest.length, qint64(76400) - keptBytes);
        QCOMPARE(listing.rest.files, qint64(6 - kept));
        // Sub-folders are named, their files are not the folder's.
        QStringList folders = listing.subFolders;
        // Sorted first, so the check does not depend on the order in which sub-folders are
        // reported.
        folders.sort();
        QCOMPARE(folders, QStringList({ root + QStringLiteral("/empty"), root + QStringLiteral("/sub") }));
    }

    // Space on the disk is the other measure: a file really written takes
    // some, a sparse one of the same length next to none.
    void bothMeasures()
    {
        QTemporaryDir tmp;
        testutil::mkfilled(tmp.path(), QStringLiteral("written.bin"), 200000);
        testutil::mkfile(tmp.path(), QStringLiteral("sparse.bin"), 300000);
        const FolderFiles::Listing byLength = FolderFiles::list(tmp.path(), SizeBasis::Length, 1);
        QCOMPARE(byLength.largest.size(), 1);
        QCOMPARE(byLength.largest.first().path, tmp.path() + QStringLiteral("/sparse.bin"));
        // The same folder with the other measure swaps the winner: the sparse file is longer but
        // takes fewer blocks. The rest still reports its full length of 300000, since both
        // measures are added up whichever one ranks the files.
        const FolderFiles::Listing onDisk = FolderFiles::list(tmp.path(), SizeBasis::Allocated, 1);
        QCOMPARE(onDisk.largest.first().path, tmp.path() + QStringLiteral("/written.bin"));
        // A lower limit only, because space is given out in whole blocks and the exact figure
        // depends on the file system.
        QVERIFY(onDisk.largest.first().size.allocated >= 200000);
        QCOMPARE(onDisk.largest.first().size.length, qint64(200000));
        QCOMPARE(onDisk.rest.length, qint64(300000));
    }

    // Many files: only the kept ones are held, the count and bytes of the
    // rest are exact.
    void manyFilesBounded()
    {
        QTemporaryDir tmp;
        const int count = 4000;
        qint64 all = 0;
        for (int i = 0; i < count; ++i) {
            // File number i has i bytes, so no two sizes are equal and the ten largest are exactly
            // 3999 down to 3990.
            testutil::mkfile(tmp.path(), QStringLiteral("n%1").arg(i), i);
            all += i;
        }
        const FolderFiles::Listing listing = FolderFiles::list(tmp.path(), SizeBasis::Length, 10);
        QCOMPARE(listing.largest.size(), 10);
        QCOMPARE(listing.largest.first().size.length, qint64(count - 1));
        QCOMPARE(listing.largest.last().size.length, qint64(count - 10));
        QCOMPARE(listing.restCount, qint64(count - 10));
        qint64 kept = 0;
        for (const FolderFiles::File& f : listing.largest)
            kept += f.size.length;
        QCOMPARE(kept + listing.rest.length, all);
    }

    // A folder large enough to be measured in slices on several threads
    // keeps exactly the files an independent walk finds largest (equal sizes
    // by name), and the rest adds up to the others: many equal sizes, files
    // with two names, a link, sub-folders among them.
    void largeFolderMatchesAnIndependentWalk_data()
    {
        // The measure travels as an int and is cast back to SizeBasis in the test.
        QTest::addColumn<int>("basis");
        QTest::addColumn<int>("keep");
        // Files of fewer bytes are only counted.
        QTest::addColumn<qint64>("least");
        QTest::newRow("length, 300") << int(SizeBasis::Length) << 300 << qint64(0);
        QTest::newRow("on the disk, 40") << int(SizeBasis::Allocated) << 40 << qint64(0);
        QTest::newRow("length, all") << int(SizeBasis::Length) << -1 << qint64(0);
        QTest::newRow("length, none") << int(SizeBasis::Length) << 0 << qint64(0);
        QTest::newRow("length, all of 9000 bytes or more") << int(SizeBasis::Length) << -1 << qint64(9000);
        QTest::newRow("length, 300 of 9000 bytes or more") << int(SizeBasis::Length) << 300 << qint64(9000);
        QTest::newRow("on the disk, all of 4096 bytes or more") << int(SizeBasis::Allocated) << -1 << qint64(4096);
        QTest::newRow("length, none that large") << int(SizeBasis::Length) << -1 << qint64(1000000);
    }

    void largeFolderMatchesAnIndependentWalk()
    {
        QFETCH(int, basis);
        QFETCH(int, keep);
        QFETCH(qint64, least);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const int count = 9000;
        // 7919 is not a multiple of 97, so the sizes run through all 97 steps from 0 to 9600
        // bytes, each shared by 92 or 93 files. File 1, for example, gets 7919 % 97 = 62, so 6200
        // bytes. A cut at 300 therefore falls among equal sizes, where the name decides.
        for (int i = 0; i < count; ++i)
            testutil::mkfile(root, QStringLiteral("f%1.dat").arg(i), qint64((i * 7919) % 97) * 100);
        for (int i = 0; i < 30; ++i)
            testutil::mkfilled(root, QStringLiteral("w%1.dat").arg(i), 1000 * (i % 7 + 1));
        for (int i = 0; i < 12; ++i)
            testutil::mkdirs(root, QStringLiteral("sub%1").arg(i));
        testutil::mklink(root + QStringLiteral("/f1.dat"), root, QStringLiteral("link"));
        // A second name for the same 1900 bytes. The walk below counts both names in full, so the
        // listing must not merge them.
        QCOMPARE(::link(QFile::encodeName(root + QStringLiteral("/f5.dat")).constData(),
                     QFile::encodeName(root + QStringLiteral("/f5-again.dat")).constData()),
            0);

        // The independent walk: every entry but the plain sub-folders, by lstat.
        struct Seen {
            QByteArray name;
            qint64 length;
            qint64 allocated;
        };
        std::vector<Seen> seen;
        QStringList folders;
        const QFileInfoList entries
            = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            struct stat st;
            // lstat does not follow symbolic links, so a link is measured as itself, and would
            // count as an entry rather than a sub-folder even if it pointed to one.
            QCOMPARE(::lstat(QFile::encodeName(info.filePath()).constData(), &st), 0);
            if (S_ISDIR(st.st_mode)) {
                folders.append(info.filePath());
                continue;
            }
            // st_blocks counts units of 512 bytes, whatever block size the file system uses.
            seen.push_back({ QFile::encodeName(info.fileName()), qint64(st.st_size), qint64(st.st_blocks) * 512 });
        }
        const auto bytes
            = [basis](const Seen& s) { return SizeBasis(basis) == SizeBasis::Length ? s.length : s.allocated; };
        // Negating the bytes puts the largest first while names still rise. Names are unique
        // within a folder, so the order is total and leaves nothing to the sort's treatment of
        // equals.
        std::sort(seen.begin(), seen.end(), [&](const Seen& a, const Seen& b) {
            return std::make_tuple(-bytes(a), a.name) < std::make_tuple(-bytes(b), b.name);
        });
        // As the entries are sorted by falling size, those that reach the bound form the front of
        // the list, and the kept files are simply its first expectKept entries.
        const int large
            = int(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return bytes(s) >= least; }));
        const int expectKept = keep < 0 ? large : std::min(keep, large);

        const FolderFiles::Listing listing = FolderFiles::list(root, SizeBasis(basis), keep, least);
        QVERIFY(listing.listed);
        QCOMPARE(listing.largest.size(), expectKept);
        for (int i = 0; i < expectKept; ++i) {
            const Seen& s = seen[size_t(i)];
            QCOMPARE(toNativeBytes(listing.largest.at(i).path), QFile::encodeName(root) + '/' + s.name);
            QCOMPARE(listing.largest.at(i).size.length, s.length);
            QCOMPARE(listing.largest.at(i).size.allocated, s.allocated);
        }
        // The rest takes in both the files under the bound and those beyond the keep limit.
        QCOMPARE(listing.restCount, qint64(seen.size()) - expectKept);
        qint64 restLength = 0;
        qint64 restAllocated = 0;
        for (size_t i = size_t(expectKept); i < seen.size(); ++i) {
            restLength += seen[i].length;
            restAllocated += seen[i].allocated;
        }
        QCOMPARE(listing.rest.length, restLength);
        QCOMPARE(listing.rest.allocated, restAllocated);
        QCOMPARE(listing.rest.files, qint64(seen.size()) - expectKept);
        // The largest file left out for the bound, which tells whether a
        // lower bound would have kept more.
        qint64 largestUnder = 0;
        // With a bound of 9000 by length this finds 8900, the next step down. With a bound of 0
        // nothing lies under it and the result stays 0.
        for (const Seen& s : seen)
            if (bytes(s) < least)
                largestUnder = std::max(largestUnder, bytes(s));
        QCOMPARE(listing.largestUnderBound, keep == 0 ? qint64(0) : largestUnder);
        QStringList listed = listing.subFolders;
        listed.sort();
        folders.sort();
        QCOMPARE(listed, folders);
    }

    // A name that is not UTF-8 keeps its bytes: the path reopens the file.
    void nameNotUtf8()
    {
        QTemporaryDir tmp;
        // The bytes 0xff and 0xfe never occur in valid UTF-8. The path is put together as bytes
        // and opened directly, so no conversion from QString can alter the name.
        const QByteArray raw = QFile::encodeName(tmp.path()) + QByteArray("/bad\xff\xfe.txt");
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "12345", 5), ssize_t(5));
        ::close(fd);
        const FolderFiles::Listing listing = FolderFiles::list(tmp.path(), SizeBasis::Length, -1);
        QCOMPARE(listing.largest.size(), 1);
        QCOMPARE(toNativeBytes(listing.largest.first().path), raw);
        QCOMPARE(listing.largest.first().size.length, qint64(5));
    }

    void missingFolder()
    {
        QTemporaryDir tmp;
        const FolderFiles::Listing listing
            = FolderFiles::list(tmp.path() + QStringLiteral("/none"), SizeBasis::Length, 5);
        // An empty result alone could also come from a folder without files, so listed has to tell
        // the two apart.
        QVERIFY(!listing.listed);
        QVERIFY(listing.largest.isEmpty());
        QCOMPARE(listing.restCount, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestFolderFiles)
#include "tst_folderfiles.moc"
