/*
 * Makes saves fail on purpose and checks that the file already there survives. The save helper
 * sends the same bytes through saveJson or saveBinary, and a small test disk is filled or made
 * read-only between writing the old file and the save that must fail. These tests then compare the
 * old bytes, the folder entries and the reason text. Others use an ordinary temporary folder for
 * links, permissions, a folder in the way and a stream marked as failed.
 */
#include <cerrno>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QtTest>

#include "filedb/drivecache.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/replacingfile.h"
#include "smalldisk.h"
#include "testutil.h"

// Saving on a full disk, into a read-only folder and over a symbolic link:
// the old file stays byte for byte, no temporary file is left, and the
// failure comes back with the reason in words.
class TestSaveFaults : public QObject {
    Q_OBJECT

private:
    // Everything in the folder but the disk filler, hidden files included.
    static QStringList entries(const QString& folder)
    {
        // Hidden and System bring in dot files and broken links, so a leftover temporary file
        // cannot go unnoticed. QDir sorts by name unless told otherwise, which lets tests compare
        // the whole list.
        QStringList names
            = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }

    // Returns void because QVERIFY and QCOMPARE contain a bare return. A failure ends only this
    // helper; the calling test runs on, though it is marked as failed.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }

    // Saves `bytes` through the function under test; JSON saves wrap them in
    // an object.
    static bool save(const QString& kind, const QString& path, const QByteArray& bytes, QString* reason)
    {
        // Any kind other than json goes to saveBinary. writeRawData puts no length in front, so
        // the binary file holds exactly the given bytes.
        if (kind == QLatin1String("json"))
            return saveJson(
                path, [&bytes](QJsonObject& o) { o.insert("k", QString::fromLatin1(bytes)); }, reason);
        return saveBinary(
            path, [&bytes](QDataStream& s) { s.writeRawData(bytes.constData(), bytes.size()); }, reason);
    }

private slots:
    void initTestCase() { testutil::SmallDisk::ownMountNamespace(); }

    void fullDiskKeepsOldFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("newBytes");
        // Below any buffer size (the write only happens at the end) and far above it.
        QTest::newRow("json, small") << "json" << 40;
        QTest::newRow("json, large") << "json" << 300 * 1024;
        QTest::newRow("binary, small") << "binary" << 40;
        QTest::newRow("binary, large") << "binary" << 300 * 1024;
    }

    void fullDiskKeepsOldFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, newBytes);
        testutil::SmallDisk disk;
        const QString path = disk.path() + QStringLiteral("/Dirkeep.json");
        QString reason;
        QVERIFY(save(kind, path, QByteArray(5000, 'o'), &reason));
        QVERIFY(reason.isEmpty());
        const QByteArray before = testutil::readBytes(path);
        QVERIFY(before.size() >= 5000);

        disk.fill();
        const bool saved = save(kind, path, QByteArray(newBytes, 'n'), &reason);
        // Runs before the checks, since a failed check returns at once and would skip it.
        disk.unfill();
        QVERIFY(!saved);
        QCOMPARE(reason, fileErrorText(disk.fullError()));
        QCOMPARE(testutil::readBytes(path), before);
        QCOMPARE(entries(disk.path()), QStringList("Dirkeep.json"));
    }

    void fullDiskKeepsOldCache()
    {
        testutil::SmallDisk disk;
        testutil::WorkDir keep; // back to a normal folder afterwards
        // The cache files are named without a folder here, so the current folder decides where
        // saveCache puts them.
        QDir::setCurrent(disk.path());
        DriveCache cache;
        for (int i = 0; i < 20; ++i)
            cache.setSize(QStringLiteral("/folder %1").arg(i), i, i);
        QVERIFY(saveCache(cache, defaultDrive()));
        const QString file = cacheFileName(defaultDrive());
        const QByteArray before = testutil::readBytes(file);
        const QByteArray allocBefore = testutil::readBytes(allocFileName(defaultDrive()));
        // Two empty values would also compare equal later, and the check below would prove
        // nothing.
        QVERIFY(!allocBefore.isEmpty());

        // Adds 5000 records under new names, 5020 in all, so the failed save differs from the good
        // one in content and size.
        for (int i = 0; i < 5000; ++i)
            cache.setSize(QStringLiteral("/a somewhat longer folder name %1").arg(i), i, i);
        disk.fill();
        QString reason;
        const bool saved = saveCache(cache, defaultDrive(), &reason);
        disk.unfill();
        // The disk stops being the current folder, so the checks below name its files by full
        // path.
        QDir::setCurrent(keep.path());
        QVERIFY(!saved);
        QCOMPARE(reason, fileErrorText(disk.fullError()));
        QCOMPARE(testutil::readBytes(disk.path() + QLatin1Char('/') + file), before);
        // The second file still belongs to the cache file left in place.
        QCOMPARE(testutil::readBytes(disk.path() + QLatin1Char('/') + allocFileName(defaultDrive())), allocBefore);
        QCOMPARE(entries(disk.path()), QStringList({ allocFileName(defaultDrive()), file }));

        // Read back: still the 20 records of the last good save.
        DriveCache loaded;
        loadCache(loaded, disk.path() + QLatin1Char('/') + file);
        QCOMPARE(loaded.sizes.size(), 20);
    }

    void readOnlyFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("json") << "json";
        QTest::newRow("binary") << "binary";
    }

    void readOnlyFolder()
    {
        QFETCH(QString, kind);
        testutil::SmallDisk disk;
        const QString path = disk.path() + QStringLiteral("/old.data");
        writeFile(path, "old bytes");
        disk.makeReadOnly();
        // A real attempt, as permission bits alone do not stop root. It has to come after
        // makeReadOnly.
        if (QFile(disk.path() + QStringLiteral("/probe")).open(QIODevice::WriteOnly))
            QSKIP("root without a mount namespace writes into any folder");
        QString reason;
        // saveJson also logs its failure. QtTest must be told before the call, and fails the test
        // if that exact text never comes; no such line is expected from saveBinary.
        if (kind == "json")
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("%1 に保存できませんでした: 書き込み用に開けません (%2)")
                               .arg(path, fileErrorText(disk.readOnlyError()))));
        QVERIFY(!save(kind, path, "new bytes", &reason));
        QCOMPARE(reason, fileErrorText(disk.readOnlyError()));
        QCOMPARE(testutil::readBytes(path), QByteArray("old bytes"));
        QCOMPARE(entries(disk.path()), QStringList("old.data"));
    }

    // A settings file that is a symbolic link: the link is replaced by the
    // new file, and what it pointed to stays as it was.
    void symbolicLinkIsReplacedNotFollowed()
    {
        QTemporaryDir dir;
        const QString elsewhere = dir.path() + QStringLiteral("/precious.txt");
        writeFile(elsewhere, "do not touch");
        const QString path = testutil::mklink(elsewhere, dir.path(), QStringLiteral("Dirkeep.json"));
        QVERIFY(saveJson(path, [](QJsonObject& o) { o.insert("k", 1); }));
        QCOMPARE(testutil::readBytes(elsewhere), QByteArray("do not touch"));
        // isFile follows links and would be true for the old link as well, so this check is the
        // one that tells them apart.
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(testutil::readBytes(path), QByteArray("{\n    \"k\": 1\n}\n"));
    }

    void keepsPermissionsOfTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/private.json");
        writeFile(path, "{}");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(saveJson(path, [](QJsonObject& o) { o.insert("k", 2); }));
        // The old file was readable and writable for its owner alone. A replacement made with
        // default rights, often rw-r--r--, would leave ReadGroup and ReadOther set here.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(int(QFile::permissions(path) & others), 0);
        // A missing file reports no permissions either, which the check above would accept.
        QVERIFY(QFile::permissions(path) & QFile::ReadOwner);
    }

    void folderInThePlaceFails()
    {
        QTemporaryDir dir;
        const QString path = testutil::mkdirs(dir.path(), QStringLiteral("taken.json"));
        QString reason;
        QVERIFY(!saveJson(
            path, [](QJsonObject& o) { o.insert("k", 3); }, &reason));
        QCOMPARE(reason, fileErrorText(EISDIR));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(entries(dir.path()), QStringList("taken.json"));
    }

    // A stream the writer left failed replaces nothing either.
    void failedStreamKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/c.bin");
        QVERIFY(saveBinary(path, [](QDataStream& s) { s << qint32(7); }));
        QString reason;
        QVERIFY(!saveBinary(
            path,
            [](QDataStream& s) {
                // The value 8 is written without trouble; only the status set by hand tells
                // saveBinary to give up.
                s << qint32(8);
                s.setStatus(QDataStream::WriteFailed);
            },
            &reason));
        QVERIFY(!reason.isEmpty());
        // QDataStream writes big-endian by default, so qint32(7) is 00 00 00 07. The length 4 is
        // needed because the literal starts with zero bytes.
        QCOMPARE(testutil::readBytes(path), QByteArray("\0\0\0\7", 4));
        QCOMPARE(entries(dir.path()), QStringList("c.bin"));
    }
};

QTEST_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
