// The drive cache record and its file: byte layout, round trips, rejected
// headers, truncated and hostile files.

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <QBuffer>
#include <QDataStream>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "testutil.h"

namespace {

// Builds cache files field by field, big-endian, as the format lays them out.
class Bytes {
public:
    // The stream keeps QDataStream's default big-endian order, and returning the builder lets a
    // record be chained. Counts go through here too, although the reader takes them as signed:
    // u32(0x80000000) is read back as -2147483648.
    Bytes& u32(quint32 v)
    {
        m_stream << v;
        return *this;
    }
    Bytes& i64(qint64 v)
    {
        m_stream << v;
        return *this;
    }
    // QDataStream writes a string as a 32-bit length in bytes followed by UTF-16 units, so "/a"
    // becomes 00000004 002F 0061. An empty string has length 0, while a null one is written as
    // ffffffff, which lets the tests feed both forms.
    Bytes& str(const QString& s)
    {
        m_stream << s;
        return *this;
    }
    Bytes& header() { return u32(0x46464442).u32(0x56313031); }
    Bytes& size(const QString& path, qint64 total, qint64 files) { return str(path).i64(total).i64(files); }
    Bytes& link(const QString& path, const QString& target) { return str(path).str(target); }
    Bytes& raw(const QByteArray& b)
    {
        // Raw bytes go in without the length that operator<< would put before a QByteArray. That
        // is what makes half-written counts and strings shorter than their stated length possible.
        m_stream.writeRawData(b.constData(), b.size());
        return *this;
    }
    QByteArray data() const { return m_data; }

private:
    // Must stay declared before m_stream, whose initializer opens the stream on this array;
    // members are built in declaration order and destroyed in reverse.
    QByteArray m_data;
    QDataStream m_stream { &m_data, QIODevice::WriteOnly };
};

QByteArray writeToBytes(const DriveCache& cache)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << cache;
    return data;
}

// Result of one read: the cache, the error code thrown (0 for none), and the
// status the stream was left in.
struct ReadResult {
    // Keeps the records taken before the reading stopped, so a test can check what survives of a
    // cut file.
    DriveCache cache;
    // Set only for a bad header, which the reader throws as an int: -1 for the magic, -2 for the
    // version. Files that end early or hold a corrupt string show up in status instead.
    int error = 0;
    QDataStream::Status status = QDataStream::Ok;
    // Device position after the read; streamStopsAfterLastRecord uses it to prove that nothing
    // behind the last record was consumed.
    qint64 endPos = 0;
};

// The device must already be open, and reading starts at its current position. The status and
// position are taken after the catch, so they are filled in for a rejected header as well.
ReadResult readFromDevice(QIODevice& device)
{
    ReadResult r;
    QDataStream stream(&device);
    try {
        stream >> r.cache;
    } catch (int code) {
        r.error = code;
    }
    r.status = stream.status();
    r.endPos = device.pos();
    return r;
}

ReadResult readFromBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readFromDevice(buffer);
}

// A device that cannot seek, as a pipe would be.
class SequentialBuffer final : public QIODevice {
public:
    // Does not rewind m_at, so it is meant for a freshly made device, before the first read.
    void setData(const QByteArray& data) { m_data = data; }
    bool isSequential() const override { return true; }
    // The base class may hold bytes it has already fetched through readData, and m_at has moved
    // past those. Adding its own count keeps them from being lost from the total.
    qint64 bytesAvailable() const override { return m_data.size() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // Clamped to what is left, so at the end n is 0 and nothing is copied. QDataStream sees
        // the short read and sets ReadPastEnd.
        const qint64 n = qMin(max, qint64(m_data.size()) - m_at);
        memcpy(data, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

// The plain reading of the format with QDataStream's own operators, no
// checks: what a merely truncated file must give. Only for sane counts.
DriveCache referenceRead(const QByteArray& bytes, int* error, QDataStream::Status* status = nullptr)
{
    DriveCache cache;
    QDataStream in(bytes);
    // A read past the end leaves zero in the variable. Three bytes therefore give magic 0 and
    // error -1, while four correct bytes give a good magic, version 0 and error -2.
    quint32 magic = 0, version = 0;
    in >> magic >> version;
    *error = magic != 0x46464442 ? -1 : version != 0x56313031 ? -2 : 0;
    // Returns before status is stored, so a caller may look at *status only when *error is 0.
    if (*error)
        return cache;
    // Signed, as in the format: a negative count makes the loop below run zero times, and M is
    // read straight after it.
    qint32 n = 0;
    in >> n;
    // Runs the full claimed count even after the data has ended, because nothing here looks at the
    // stream status. A count near 2^31 would spin for billions of passes, which is why fuzzedFiles
    // filters the counts before calling this.
    for (qint32 i = 0; i < n; ++i) {
        QString path;
        qint64 total, files;
        in >> path >> total >> files;
        // Reads after the end give empty paths, so this test also drops the records that are not
        // there. A path that was read whole is kept even when its numbers are cut off; they come
        // out as 0.
        if (!path.isEmpty())
            cache.sizes.insert(path, FolderSize { total, files });
    }
    qint32 m = 0;
    in >> m;
    // Unlike the sizes, links have no test for an empty key. Each pass after the end inserts empty
    // to empty, and since the key is the same, however many are missing they add a single entry.
    for (qint32 i = 0; i < m; ++i) {
        QString link, target;
        in >> link >> target;
        cache.links.insert(link, target);
    }
    if (status)
        *status = in.status();
    return cache;
}

// Equal entry counts, plus each key of a found in b with the same two numbers, leave no room for
// an extra key in b. Checking one direction is therefore enough.
bool sameSizes(const QHash<QString, FolderSize>& a, const QHash<QString, FolderSize>& b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        auto other = b.constFind(it.key());
        if (other == b.cend() || other->total != it->total || other->files != it->files)
            return false;
    }
    return true;
}

// Everything the cache holds must be backed by bytes of the file.
void checkProportional(const DriveCache& cache, qint64 fileSize)
{
    // Counts two bytes for each UTF-16 unit, the same width the file uses, so the sum can be
    // compared directly with the file size.
    qint64 stringBytes = 0;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it)
        stringBytes += it.key().size() * 2;
    for (auto it = cache.links.cbegin(); it != cache.links.cend(); ++it)
        stringBytes += (it.key().size() + it.value().size()) * 2;
    // QVERIFY returns only from this helper, not from the test that called it. A caller that loops
    // must ask QTest::currentTestFailed() to stop at the first bad input.
    QVERIFY2(stringBytes <= fileSize, qPrintable(QString::number(stringBytes)));
    // A size record takes at least 20 bytes (4 for the length, 8 and 8 for the numbers) and a link
    // at least 8 (two lengths). The extra 1 allows for a record cut short by the end. A 36-byte
    // file with one record for "/a" may thus hold up to 36 / 20 + 1 = 2 sizes.
    QVERIFY(cache.sizes.size() <= fileSize / 20 + 1);
    QVERIFY(cache.links.size() <= fileSize / 8 + 1);
    // The reservation follows the bytes, not the count the file claims.
    QVERIFY2(cache.sizes.capacity() <= 4 * (fileSize / 20) + 64,
        qPrintable(QStringLiteral("capacity %1 for %2 bytes").arg(cache.sizes.capacity()).arg(fileSize)));
}

// Shared input for the round trip, truncation and fuzz tests. It mixes non-ASCII paths, spaces, a
// relative link target and an empty string on either side of a link, so that a change in how one
// of these is stored shows up.
DriveCache sampleCache()
{
    DriveCache cache;
    cache.setSize(QStringLiteral("/"), 123456789012345LL, 4096);
    cache.setSize(QStringLiteral("/home/ユーザー/写真/2024年"), 5000, 1200);
    cache.setSize(QStringLiteral("/srv/data/a b/c"), 0, 0);
    // A negative total and the largest 64-bit file count check that both numbers keep their sign
    // and full width.
    cache.setSize(QStringLiteral("/big"), -1, std::numeric_limits<qint64>::max());
    cache.addLink(QStringLiteral("/home/ユーザー/リンク"), QStringLiteral("/srv/データ"));
    cache.addLink(QStringLiteral("/lib"), QStringLiteral("usr/lib"));
    cache.addLink(QStringLiteral("/dangling"), QString(QLatin1String("")));
    cache.addLink(QString(QLatin1String("")), QStringLiteral("/x"));
    return cache;
}

} // namespace

// QtTest runs the private slots in the order they are declared, initTestCase first, and calls a
// slot once for each row of the slot of the same name ending in _data. Each test builds its own
// caches and, where it needs files, its own WorkDir, so none depends on an earlier one.
class TestDriveCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void operations();
    void byteExactExample();
    void emptyCacheIsSixteenBytes();
    void roundTripThroughFile();
    void headerErrors_data();
    void headerErrors();
    void loadCacheReportsBareFileName();
    void emptyPathSkippedEmptyLinkKept();
    void laterDuplicateWins();
    void readKeepsExistingEntries();
    void crafted_data();
    void crafted();
    void everyTruncationMatchesPlainReading();
    void sequentialDeviceGivesSameResult();
    void streamStopsAfterLastRecord();
    void fuzzedFiles();
    void failedWriteLeavesOldFile();
    void unopenableWriteLeavesOldFile();
};

void TestDriveCache::initTestCase()
{
    // Points the writable standard locations at test folders, so the run leaves the user's own
    // settings and data alone.
    QStandardPaths::setTestModeEnabled(true);
}

void TestDriveCache::operations()
{
    DriveCache cache;
    QVERIFY(cache.isEmpty());
    // Asking for an unknown path gives zeros rather than an error, so a caller cannot tell it from
    // a folder stored as 0/0 by the result alone.
    QCOMPARE(cache.sizeOf(QStringLiteral("/nowhere")).total, 0);
    QCOMPARE(cache.sizeOf(QStringLiteral("/nowhere")).files, 0);
    cache.setSize(QStringLiteral("/a"), 10, 4);
    cache.setSize(QStringLiteral("/a"), 20, 5);
    QCOMPARE(cache.sizeOf(QStringLiteral("/a")).total, 20);
    QCOMPARE(cache.sizeOf(QStringLiteral("/a")).files, 5);
    QVERIFY(!cache.isEmpty());
    // A separate cache holding links only, to show that isEmpty() looks at the links as well as
    // the sizes.
    DriveCache links;
    links.addLink(QStringLiteral("/l"), QStringLiteral("/t1"));
    links.addLink(QStringLiteral("/l"), QStringLiteral("/t2"));
    QVERIFY(!links.isEmpty());
    QCOMPARE(links.links.value(QStringLiteral("/l")), QStringLiteral("/t2"));
    QCOMPARE(links.links.size(), 1);
}

void TestDriveCache::byteExactExample()
{
    DriveCache cache;
    cache.setSize(QStringLiteral("C:/"), 1000, 10);
    // Field by field: magic, version, N = 1, a path length of 6 bytes for three UTF-16 units, the
    // path, 0x3E8 = 1000, 0xA = 10, and M = 0. That adds up to 4+4+4+4+6+8+8+4 = 42 bytes.
    // Existing files depend on this layout, so a change here means they no longer read the same.
    const QByteArray expected = QByteArray::fromHex("46464442"
                                                    "56313031"
                                                    "00000001"
                                                    "00000006"
                                                    "0043003A002F"
                                                    "00000000000003E8"
                                                    "000000000000000A"
                                                    "00000000");
    QCOMPARE(writeToBytes(cache).toHex(), expected.toHex());

    testutil::WorkDir work;
    // saveCache gets only the letter and forms the file name itself, so the WorkDir has to exist
    // before this call for the file to land in it.
    saveCache(cache, QLatin1Char('C'));
    QCOMPARE(testutil::readBytes(work.path() + QStringLiteral("/C_drive.cache")).toHex(), expected.toHex());
}

void TestDriveCache::emptyCacheIsSixteenBytes()
{
    // Eight bytes of header and two zero counts. Both counts are written even when there is
    // nothing to count.
    const QByteArray bytes = writeToBytes(DriveCache());
    QCOMPARE(bytes.toHex(), QByteArray("46464442563130310000000000000000"));
    const ReadResult r = readFromBytes(bytes);
    QCOMPARE(r.error, 0);
    QVERIFY(r.cache.isEmpty());
    QCOMPARE(r.status, QDataStream::Ok);
}

void TestDriveCache::roundTripThroughFile()
{
    testutil::WorkDir work;
    const DriveCache written = sampleCache();
    // The letter '/' cannot be part of a file name, so this drive is stored under the name "root".
    saveCache(written, QLatin1Char('/'));
    const QString file = work.path() + QStringLiteral("/root_drive.cache");
    QVERIFY(QFileInfo(file).isFile());

    DriveCache read;
    QSignalSpy errors(FileDB::instance(), &FileDB::signal_errorCache);
    loadCache(read, file);
    QCOMPARE(errors.count(), 0);
    QVERIFY(sameSizes(read.sizes, written.sizes));
    QCOMPARE(read.links, written.links);
    // Qt treats null and empty strings as equal, and they hash alike, so QString() finds the link
    // that was stored under an empty, non-null key.
    QCOMPARE(read.links.value(QString()), QStringLiteral("/x"));
    QCOMPARE(read.sizeOf(QStringLiteral("/home/ユーザー/写真/2024年")).files, 1200);

    // And again: what one run writes the next one reads, field for field.
    saveCache(read, QLatin1Char('/'));
    DriveCache again;
    loadCache(again, file);
    QVERIFY(sameSizes(again.sizes, written.sizes));
    QCOMPARE(again.links, written.links);
}

void TestDriveCache::headerErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("error");
    QTest::newRow("empty file") << QByteArray() << -1;
    QTest::newRow("three bytes") << QByteArray("FFD") << -1;
    // Both words are right but swapped. The magic is checked first, so the answer is -1 and not
    // -2.
    QTest::newRow("V101 first") << Bytes().u32(0x56313031).u32(0x46464442).u32(0).u32(0).data() << -1;
    QTest::newRow("text") << QByteArray("hello, this is not a cache") << -1;
    QTest::newRow("other version") << Bytes().u32(0x46464442).u32(0x56313032).u32(0).u32(0).data() << -2;
    // The missing version reads as 0, which is not the expected one; a file that ends here is
    // therefore reported as a version error.
    QTest::newRow("magic only") << Bytes().u32(0x46464442).data() << -2;
    QTest::newRow("little-endian magic") << QByteArray::fromHex("42444646") << -1;
}

void TestDriveCache::headerErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, error);
    const ReadResult r = readFromBytes(bytes);
    QCOMPARE(r.error, error);
    // The header has to be checked before a record is stored, so a rejected file leaves the cache
    // untouched.
    QVERIFY(r.cache.isEmpty());
}

void TestDriveCache::loadCacheReportsBareFileName()
{
    testutil::WorkDir work;
    QFile bad(work.path() + QStringLiteral("/D_drive.cache"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(Bytes().u32(0x56313031).u32(0x46464442).u32(0).u32(0).data());
    bad.close();
    QFile other(work.path() + QStringLiteral("/E_drive.cache"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(Bytes().header().u32(1).size(QStringLiteral("E:/"), 1, 1).u32(0).data());
    other.close();
    QFile version(work.path() + QStringLiteral("/F_drive.cache"));
    QVERIFY(version.open(QIODevice::WriteOnly));
    version.write(Bytes().u32(0x46464442).u32(0x56313030).u32(0).u32(0).data());
    version.close();

    QSignalSpy errors(FileDB::instance(), &FileDB::signal_errorCache);
    DriveCache cache;
    // The full path goes in, but the signal carries only the file name.
    loadCache(cache, bad.fileName());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("D_drive.cache"));
    QVERIFY(cache.isEmpty());

    loadCache(cache, version.fileName());
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("F_drive.cache"));

    // A file that cannot be opened is reported in the same way as one with a bad header.
    loadCache(cache, work.path() + QStringLiteral("/missing_drive.cache"));
    QCOMPARE(errors.count(), 3);
    QCOMPARE(errors.at(2).at(0).toString(), QStringLiteral("missing_drive.cache"));

    // The cache that went through three failed loads is used again: a good file still loads into
    // it, and the error count stays at 3.
    loadCache(cache, other.fileName());
    QCOMPARE(errors.count(), 3);
    QCOMPARE(cache.sizeOf(QStringLiteral("E:/")).total, 1);
}

void TestDriveCache::emptyPathSkippedEmptyLinkKept()
{
    // The empty path is stored as length 0 and the null one as ffffffff, and both are skipped with
    // their numbers. The reader must still step over those 16 bytes, or "/a" would not come out
    // with 9. An empty link name is a valid key and stays.
    const QByteArray bytes = Bytes()
                                 .header()
                                 .u32(3)
                                 .size(QString(QLatin1String("")), 7, 7)
                                 .size(QString(), 8, 8)
                                 .size(QStringLiteral("/a"), 9, 9)
                                 .u32(2)
                                 .link(QString(QLatin1String("")), QStringLiteral("/t"))
                                 .link(QStringLiteral("/l"), QString())
                                 .data();
    const ReadResult r = readFromBytes(bytes);
    QCOMPARE(r.error, 0);
    QCOMPARE(r.cache.sizes.size(), 1);
    QVERIFY(!r.cache.sizes.contains(QString()));
    QCOMPARE(r.cache.sizeOf(QStringLiteral("/a")).total, 9);
    QCOMPARE(r.cache.links.size(), 2);
    QVERIFY(r.cache.links.contains(QString()));
    QCOMPARE(r.cache.links.value(QString()), QStringLiteral("/t"));
    QVERIFY(r.cache.links.value(QStringLiteral("/l")).isEmpty());
    QCOMPARE(r.status, QDataStream::Ok);
}

void TestDriveCache::laterDuplicateWins()
{
    // Records go in file order, so the second "/a" replaces 1/1 with 2/3. Three records leave two
    // entries, which means the map can be smaller than the count in the file.
    const QByteArray bytes = Bytes()
                                 .header()
                                 .u32(3)
                                 .size(QStringLiteral("/a"), 1, 1)
                                 .size(QStringLiteral("/b"), 5, 5)
                                 .size(QStringLiteral("/a"), 2, 3)
                                 .u32(2)
                                 .link(QStringLiteral("/l"), QStringLiteral("/first"))
                                 .link(QStringLiteral("/l"), QStringLiteral("/second"))
                                 .data();
    const ReadResult r = readFromBytes(bytes);
    QCOMPARE(r.cache.sizes.size(), 2);
    QCOMPARE(r.cache.sizeOf(QStringLiteral("/a")).total, 2);
    QCOMPARE(r.cache.sizeOf(QStringLiteral("/a")).files, 3);
    QCOMPARE(r.cache.links.size(), 1);
    QCOMPARE(r.cache.links.value(QStringLiteral("/l")), QStringLiteral("/second"));
}

void TestDriveCache::readKeepsExistingEntries()
{
    // The read adds to the cache instead of clearing it: "/kept" stays and "/a" goes from 1 to 2.
    // Code that wants only the content of the file has to start with an empty cache.
    DriveCache cache;
    cache.setSize(QStringLiteral("/kept"), 4, 4);
    cache.setSize(QStringLiteral("/a"), 1, 1);
    QBuffer buffer;
    buffer.setData(Bytes().header().u32(1).size(QStringLiteral("/a"), 2, 2).u32(0).data());
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream >> cache;
    QCOMPARE(cache.sizeOf(QStringLiteral("/kept")).total, 4);
    QCOMPARE(cache.sizeOf(QStringLiteral("/a")).total, 2);
}

// Files built by hand: counts the data cannot back, strings with lying
// lengths, and files cut at awkward places.
void TestDriveCache::crafted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("sizes"); // "path=total/files", sorted
    QTest::addColumn<QStringList>("links"); // "path>target", sorted
    QTest::addColumn<int>("status");

    // Held as plain ints because the status column is declared as int; crafted() casts the
    // stream's status the same way before comparing.
    const int ok = QDataStream::Ok;
    const int pastEnd = QDataStream::ReadPastEnd;
    const int corrupt = QDataStream::ReadCorruptData;

    QTest::newRow("header only") << Bytes().header().data() << QStringList() << QStringList() << pastEnd;
    QTest::newRow("N cut in half") << Bytes().header().raw(QByteArray(2, '\0')).data() << QStringList() << QStringList()
                                   << pastEnd;
    QTest::newRow("N=3, nothing behind") << Bytes().header().u32(3).data() << QStringList() << QStringList() << pastEnd;
    QTest::newRow("N=2^31-1, one record") << Bytes().header().u32(0x7fffffff).size(QStringLiteral("/a"), 1, 2).data()
                                          << QStringList { QStringLiteral("/a=1/2") } << QStringList() << pastEnd;
    // The first four 'x' bytes are taken as the length 0x78787878. It is even, so the string is
    // not corrupt, merely longer than the three bytes left, and the status is ReadPastEnd.
    QTest::newRow("N=2^31-1, random tail")
        << Bytes().header().u32(0x7fffffff).size(QStringLiteral("/a"), 1, 2).raw(QByteArray(7, 'x')).data()
        << QStringList { QStringLiteral("/a=1/2") } << QStringList() << pastEnd;
    // 0x80000000 is negative as a signed count. It stands for no size records, and the next word
    // is then read as M = 1.
    QTest::newRow("N negative")
        << Bytes().header().u32(0x80000000).u32(1).link(QStringLiteral("/l"), QStringLiteral("/t")).data()
        << QStringList() << QStringList { QStringLiteral("/l>/t") } << ok;
    // The path is complete, so the entry is kept. The 5 bytes left are too few for a 64-bit
    // number, and both numbers become 0.
    QTest::newRow("counts cut inside the record")
        << Bytes().header().u32(2).str(QStringLiteral("/a")).raw(QByteArray(5, '\0')).data()
        << QStringList { QStringLiteral("/a=0/0") } << QStringList() << pastEnd;
    // The length promises 20 bytes and 4 are there. No partial path may be stored.
    QTest::newRow("path cut inside the string") << Bytes().header().u32(1).u32(20).raw(QByteArray("\0/\0a", 4)).data()
                                                << QStringList() << QStringList() << pastEnd;
    QTest::newRow("huge string length") << Bytes().header().u32(1).u32(0xfffffff0).raw(QByteArray(30, 'y')).data()
                                        << QStringList() << QStringList() << pastEnd;
    // UTF-16 text has an even number of bytes, so a length of 7 is corrupt data. Reading stops
    // there: "/a" stays, and the 40 bytes behind it are not taken as further records.
    QTest::newRow("odd string length stops reading")
        << Bytes().header().u32(3).size(QStringLiteral("/a"), 1, 1).u32(7).raw(QByteArray(40, 'z')).data()
        << QStringList { QStringLiteral("/a=1/1") } << QStringList() << corrupt;
    // Corruption ends the links without adding an empty entry. That differs from running out of
    // data, where the row "M=2, nothing behind" expects ">".
    QTest::newRow("odd link length stops reading")
        << Bytes().header().u32(0).u32(3).link(QStringLiteral("/l"), QStringLiteral("/t")).u32(3).raw("abc").data()
        << QStringList() << QStringList { QStringLiteral("/l>/t") } << corrupt;
    QTest::newRow("M missing") << Bytes().header().u32(1).size(QStringLiteral("/a"), 5, 4).data()
                               << QStringList { QStringLiteral("/a=5/4") } << QStringList() << pastEnd;
    // The two billion missing links all collapse into the one empty entry, so the reader can give
    // the plain result without running through the whole count.
    QTest::newRow("M=2^31-1, one record")
        << Bytes().header().u32(0).u32(0x7fffffff).link(QStringLiteral("/l"), QStringLiteral("/t")).data()
        << QStringList() << QStringList { QStringLiteral(">"), QStringLiteral("/l>/t") } << pastEnd;
    QTest::newRow("M=2, nothing behind") << Bytes().header().u32(0).u32(2).data() << QStringList()
                                         << QStringList { QStringLiteral(">") } << pastEnd;
    QTest::newRow("M=1, target length cut")
        << Bytes().header().u32(0).u32(1).str(QStringLiteral("/l")).raw(QByteArray(2, '\0')).data() << QStringList()
        << QStringList { QStringLiteral("/l>") } << pastEnd;
    // The second link keeps its name with an empty target, since the target is 2 bytes long
    // instead of 8. The third finds no data and becomes ">".
    QTest::newRow("M=3, second target cut")
        << Bytes()
               .header()
               .u32(0)
               .u32(3)
               .link(QStringLiteral("/l"), QStringLiteral("/t"))
               .str(QStringLiteral("/m"))
               .u32(8)
               .raw(QByteArray("\0/", 2))
               .data()
        << QStringList() << QStringList { QStringLiteral(">"), QStringLiteral("/l>/t"), QStringLiteral("/m>") }
        << pastEnd;
    QTest::newRow("bytes after the last record are not read")
        << Bytes().header().u32(1).size(QStringLiteral("/a"), 1, 1).u32(0).raw("garbage that is ignored").data()
        << QStringList { QStringLiteral("/a=1/1") } << QStringList() << ok;
    QTest::newRow("null strings")
        << Bytes().header().u32(1).size(QString(), 1, 1).u32(1).link(QString(), QString()).data() << QStringList()
        << QStringList { QStringLiteral(">") } << ok;
}

void TestDriveCache::crafted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, sizes);
    QFETCH(QStringList, links);
    QFETCH(int, status);
    // QHash has no fixed iteration order, so both the expected and the found lists are sorted
    // before they are compared.
    sizes.sort();
    links.sort();

    const ReadResult r = readFromBytes(bytes);
    // A bad count or string must not throw; beyond the header, trouble is told through the stream
    // status only.
    QCOMPARE(r.error, 0);
    QStringList gotSizes;
    for (auto it = r.cache.sizes.cbegin(); it != r.cache.sizes.cend(); ++it)
        gotSizes << QStringLiteral("%1=%2/%3").arg(it.key()).arg(it->total).arg(it->files);
    gotSizes.sort();
    QStringList gotLinks;
    for (auto it = r.cache.links.cbegin(); it != r.cache.links.cend(); ++it)
        gotLinks << it.key() + QLatin1Char('>') + it.value();
    gotLinks.sort();
    QCOMPARE(gotSizes, sizes);
    QCOMPARE(gotLinks, links);
    QCOMPARE(int(r.status), status);
    checkProportional(r.cache, bytes.size());
}

// A file cut at any offset reads exactly as QDataStream's own operators read it.
void TestDriveCache::everyTruncationMatchesPlainReading()
{
    DriveCache cache = sampleCache();
    for (int i = 0; i < 12; ++i)
        cache.setSize(QStringLiteral("/deep/フォルダ/%1").arg(i), i * 100, i);
    for (int i = 0; i < 5; ++i)
        cache.addLink(QStringLiteral("/links/%1").arg(i), QStringLiteral("/targets/%1").arg(i % 2));
    const QByteArray full = writeToBytes(cache);
    // Cuts 0 to 3 give error -1, cuts 4 to 7 give -2, and from 8 on the header is whole. The upper
    // bound is included, so the uncut file is compared too.
    for (int cut = 0; cut <= full.size(); ++cut) {
        const QByteArray part = full.left(cut);
        int refError = 0;
        QDataStream::Status refStatus = QDataStream::Ok;
        const DriveCache expected = referenceRead(part, &refError, &refStatus);
        const ReadResult r = readFromBytes(part);
        QCOMPARE(r.error, refError);
        // referenceRead does not set its status when the header is rejected, so there is nothing
        // to compare in that case.
        if (!refError)
            QCOMPARE(r.status, refStatus);
        QVERIFY2(sameSizes(r.cache.sizes, expected.sizes), qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY2(r.cache.links == expected.links, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(r.status, cut == full.size() ? QDataStream::Ok : QDataStream::ReadPastEnd);
    }
}

void TestDriveCache::sequentialDeviceGivesSameResult()
{
    const QByteArray full = writeToBytes(sampleCache());
    // The whole file, one cut in the last record, one in the middle, and one at 30 bytes. The last
    // falls inside the first size record whichever it is: the records start at byte 12 and the
    // shortest, for "/", takes 22 bytes and ends at 34.
    for (int cut : { full.size(), full.size() - 3, full.size() / 2, 30 }) {
        SequentialBuffer device;
        device.setData(full.left(cut));
        device.open(QIODevice::ReadOnly);
        QVERIFY(device.isSequential());
        const ReadResult seq = readFromDevice(device);
        const ReadResult plain = readFromBytes(full.left(cut));
        QCOMPARE(seq.error, plain.error);
        QVERIFY(sameSizes(seq.cache.sizes, plain.cache.sizes));
        QCOMPARE(seq.cache.links, plain.cache.links);
        QCOMPARE(seq.status, plain.status);
    }
    // A huge length on a device that cannot tell its size still allocates
    // only for bytes that arrived.
    SequentialBuffer device;
    device.setData(Bytes().header().u32(1).u32(0xfffffff0).raw(QByteArray(100, 'q')).data());
    device.open(QIODevice::ReadOnly);
    const ReadResult r = readFromDevice(device);
    QVERIFY(r.cache.isEmpty());
    QCOMPARE(r.status, QDataStream::ReadPastEnd);
}

void TestDriveCache::streamStopsAfterLastRecord()
{
    const QByteArray cacheBytes = writeToBytes(sampleCache());
    // Trailing bytes are no concern of the stream operator: it stops where M says, with status Ok,
    // and leaves the rest for whoever reads on from the stream.
    const QByteArray bytes = cacheBytes + QByteArray(1000, 't');
    const ReadResult r = readFromBytes(bytes);
    QCOMPARE(r.endPos, qint64(cacheBytes.size()));
    QCOMPARE(r.status, QDataStream::Ok);
}

// Random and mutated files, seeded so that a failure repeats: never a crash,
// never a hang, nothing kept beyond what the bytes back, and where the counts
// are sane and nothing is corrupt, exactly the plain reading.
void TestDriveCache::fuzzedFiles()
{
    const quint32 seed = 20240917;
    QRandomGenerator rng(seed);
    DriveCache base = sampleCache();
    for (int i = 0; i < 40; ++i)
        base.setSize(QStringLiteral("/f/%1/子").arg(i), i, i);
    for (int i = 0; i < 10; ++i)
        base.addLink(QStringLiteral("/ln/%1").arg(i), QStringLiteral("/tg/%1").arg(i));
    const QByteArray valid = writeToBytes(base);
    const QByteArray header = Bytes().header().data();

    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        // The four kinds take turns, so 3000 rounds give 750 files of each.
        switch (round % 4) {
        case 0: { // random bytes behind a valid header
            bytes = header;
            const int len = int(rng.bounded(200));
            for (int i = 0; i < len; ++i)
                bytes.append(char(rng.bounded(256)));
            break;
        }
        case 1: { // a valid file with a few bytes changed
            bytes = valid;
            const int flips = 1 + int(rng.bounded(6));
            // Offsets start at 8 to leave the header intact, because the check below demands error
            // 0 in every round. bounded() excludes its upper limit, so the highest index is the
            // last byte.
            for (int i = 0; i < flips; ++i)
                bytes[int(8 + rng.bounded(bytes.size() - 8))] = char(rng.bounded(256));
            break;
        }
        case 2: { // a valid file cut short and a count or length set high
            // Keeps the header and drops at least the last byte, since the limit of bounded() is
            // never reached.
            bytes = valid.left(int(8 + rng.bounded(valid.size() - 8)));
            const int at = int(8 + rng.bounded(qMax(1, bytes.size() - 12)));
            // With 8 to 11 bytes left, offset 8 has no room for four bytes and the file stays
            // merely cut. At exactly 12 bytes the value replaces N.
            if (at + 4 <= bytes.size()) {
                const quint32 big = 0x7fffffffu - rng.bounded(1000u);
                bytes[at] = char(big >> 24);
                bytes[at + 1] = char(big >> 16);
                bytes[at + 2] = char(big >> 8);
                bytes[at + 3] = char(big);
            }
            break;
        }
        default: { // counts at the limit with a random tail
            Bytes b;
            // Half of these take the largest signed count, the others a random word, which may
            // also be negative.
            b.header().u32(rng.bounded(2) ? 0x7fffffffu : rng.generate());
            const int len = int(rng.bounded(120));
            QByteArray tail;
            for (int i = 0; i < len; ++i)
                tail.append(char(rng.bounded(256)));
            bytes = b.raw(tail).data();
            break;
        }
        }

        const ReadResult r = readFromBytes(bytes);
        QVERIFY2(r.error == 0, qPrintable(QStringLiteral("seed %1 round %2").arg(seed).arg(round)));
        checkProportional(r.cache, bytes.size());
        // checkProportional can only mark the test as failed and return here, so the loop asks for
        // that and stops with the seed and round that repeat it.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("seed %1 round %2").arg(seed).arg(round)));

        // The plain reading loops over the counts, so ask it only for sane ones.
        QDataStream counts(bytes);
        counts.skipRawData(8);
        qint32 n = 0;
        counts >> n;
        // After a corrupt string the reader under test stops, while the plain operators carry on
        // with the bytes behind it, so the two are not comparable. A negative n passes the filter,
        // as it costs no loop passes.
        if (r.status == QDataStream::ReadCorruptData || n > 100000)
            continue;
        int refError = 0;
        QDataStream probe(bytes);
        bool saneM = true;
        {
            // Walk the sizes to find M; a huge M is left out too.
            probe.skipRawData(12);
            // M has no fixed offset, because the paths before it vary in length. The records have
            // to be read through to reach it, starting at 12, after the header and N.
            for (qint32 i = 0; i < n; ++i) {
                QString p;
                qint64 t, f;
                probe >> p >> t >> f;
            }
            qint32 m = 0;
            probe >> m;
            // A corrupt string met on the way also rules the file out: the position of M would
            // then mean nothing.
            saneM = m <= 100000 && probe.status() != QDataStream::ReadCorruptData;
        }
        if (!saneM)
            continue;
        const DriveCache expected = referenceRead(bytes, &refError);
        QVERIFY2(sameSizes(r.cache.sizes, expected.sizes), qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY2(r.cache.links == expected.links, qPrintable(QStringLiteral("round %1").arg(round)));
        ++compared;
    }
    // The comparison must actually have run on a good share of the files.
    QVERIFY2(compared > 500, qPrintable(QString::number(compared)));

    // The same through real files and loadCache.
    testutil::WorkDir work;
    QRandomGenerator fileRng(seed + 1);
    for (int i = 0; i < 50; ++i) {
        // The + 1 lets the uncut file occur as well as an empty one.
        QByteArray bytes = valid.left(int(fileRng.bounded(valid.size() + 1)));
        // Puts 0x7f into one of the four bytes of N in about half of the files that have them. N
        // is 44 here (4 sample sizes and 40 added), so offset 8 turns it into 0x7f00002c, about
        // two billion, and offset 11 into 127.
        if (bytes.size() > 12 && fileRng.bounded(2))
            bytes[int(8 + fileRng.bounded(4))] = char(0x7f);
        QFile f(work.path() + QStringLiteral("/Z_drive.cache"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // Closing flushes the buffered bytes; loadCache opens the file by name and would otherwise
        // see it incomplete.
        f.close();
        DriveCache cache;
        loadCache(cache, f.fileName());
        checkProportional(cache, bytes.size());
    }
}

// A write that fails half-way (here: the file size limit) keeps the old file.
void TestDriveCache::failedWriteLeavesOldFile()
{
    testutil::WorkDir work;
    DriveCache old;
    old.setSize(QStringLiteral("Q:/"), 1, 1);
    saveCache(old, QLatin1Char('Q'));
    const QString file = work.path() + QStringLiteral("/Q_drive.cache");
    const QByteArray oldBytes = testutil::readBytes(file);
    // The same layout as in byteExactExample, with another three-character path: 42 bytes.
    QCOMPARE(oldBytes.size(), 42);
    // saveCache also writes this second file. It belongs to the cache file, so a failed save has
    // to leave both as they were.
    const QByteArray oldAlloc = testutil::readBytes(work.path() + QStringLiteral("/Q_drive.alloc"));
    QVERIFY(!oldAlloc.isEmpty());

    DriveCache big;
    // Each record takes at least 86 bytes (20 fixed and 33 UTF-16 units), so the file needs over
    // 1.7 million bytes, far beyond the 65536 allowed below.
    for (int i = 0; i < 20000; ++i)
        big.setSize(QStringLiteral("Q:/some/rather/long/folder/name/%1").arg(i), i, i);

    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard one stays, so the process can raise the soft limit
    // again afterwards.
    limited.rlim_cur = 64 * 1024;
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error instead, so this has to come before the limit is set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    saveCache(big, QLatin1Char('Q'));
    // Restored before the next QCOMPARE, which returns from the test on a failure and would leave
    // the limit in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(testutil::readBytes(file), oldBytes);
    // The old file and its second file beside it; nothing else left behind.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList({ QStringLiteral("Q_drive.alloc"), QStringLiteral("Q_drive.cache") }));
    // The second file still belongs to the old cache file.
    QCOMPARE(testutil::readBytes(work.path() + QStringLiteral("/Q_drive.alloc")), oldAlloc);

    // The same save without the limit goes through, so it was the limit that stopped the first one
    // and not the data.
    saveCache(big, QLatin1Char('Q'));
    DriveCache read;
    loadCache(read, file);
    QCOMPARE(read.sizes.size(), 20000);
}

// When the file cannot be written at all the old one stays as it was.
void TestDriveCache::unopenableWriteLeavesOldFile()
{
    testutil::WorkDir work;
    DriveCache old;
    old.setSize(QStringLiteral("R:/"), 2, 2);
    saveCache(old, QLatin1Char('R'));
    const QString file = work.path() + QStringLiteral("/R_drive.cache");
    const QByteArray oldBytes = testutil::readBytes(file);

    // Interrupted: the writer's stream fails, the file is not replaced.
    saveBinary(file, [](QDataStream& stream) {
        // Some bytes are written before the failure is set, so the new content is incomplete when
        // saveBinary has to decide whether to replace the file.
        stream << quint32(0x46464442);
        stream.setStatus(QDataStream::WriteFailed);
    });
    QCOMPARE(testutil::readBytes(file), oldBytes);

    // Not writable at all: no file can be opened, so not even the temporary one.
    const int lowestFree = ::dup(0);
    // dup() returns the lowest free descriptor number, which is all that is wanted here, so it is
    // closed again at once. It needs descriptor 0 to be open.
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit limited = saved;
    // New descriptors must be below this limit. If 0 to 6 are in use, dup() gave 7 and the limit
    // is 7, so the next open fails while the open ones keep working. Nothing may close a
    // descriptor in between, or a slot would be free again.
    limited.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limited), 0);
    DriveCache newer;
    newer.setSize(QStringLiteral("R:/"), 3, 3);
    saveCache(newer, QLatin1Char('R'));
    // Has to come before the checks: reading the old file back needs a descriptor of its own.
    setrlimit(RLIMIT_NOFILE, &saved);
    QCOMPARE(testutil::readBytes(file), oldBytes);
    // The old file and its second file beside it; nothing else left behind.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList({ QStringLiteral("R_drive.alloc"), QStringLiteral("R_drive.cache") }));
}

// Supplies main(), with the application object that the tests run under.
QTEST_MAIN(TestDriveCache)
#include "tst_drivecache.moc"
