#include "drivecache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QtDebug>
#include <QtEndian>

#include "filedb/alloccache.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/regularfile.h"

namespace {

constexpr quint32 cacheMagic = 0x46464442; // "FFDB"
constexpr quint32 cacheVersion = 0x56313031; // "V101"
// The smallest size record that can hold a path: length, one UTF-16 unit, two 64-bit counts.
constexpr qint64 minSizeRecordBytes = 4 + 2 + 8 + 8;
// The longest path a record may hold, in UTF-16 units (the longest path
// Windows allows; POSIX paths are shorter still).
constexpr qint64 maxPathUnits = 32767;
constexpr qint64 maxSizeRecordBytes = 4 + 2 * maxPathUnits + 8 + 8;
constexpr qint64 maxLinkRecordBytes = 2 * (4 + 2 * maxPathUnits);
// Room for the link records in a file whose link count is not read yet: well
// over a million links of ordinary length.
constexpr qint64 linkRoomBytes = qint64(256) * 1024 * 1024;
// Bytes after the last link record are not read; a little is tolerated.
constexpr qint64 trailingRoomBytes = 64 * 1024;
// The most size records reserved for before they arrive.
constexpr qint64 maxReservedRecords = qint64(1) << 18;
// How far ahead the reader fetches from a device it can seek back on.
constexpr qint64 readAheadBytes = 256 * 1024;
// Without a known size, a string is fetched in steps of this much, so memory
// only grows with bytes that really arrived.
constexpr qint64 sequentialStepBytes = 1024 * 1024;

// Reads the cache format from a QDataStream's device through a buffer of its
// own, with the same outcome as QDataStream's own operators would give:
// missing bytes read as zeros and empty strings. It never allocates for bytes
// that are not there, and tells when the data has run dry, so the caller can
// stop instead of looping over counts that the file cannot back.
class CacheReader final {
public:
    explicit CacheReader(QDataStream& stream)
        : m_stream(stream)
        , m_device(stream.device())
        , m_swap(stream.byteOrder() == QDataStream::BigEndian ? QSysInfo::ByteOrder != QSysInfo::BigEndian
                                                              : QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        , m_seekable(m_device && !m_device->isSequential())
    {
        if (!m_device || !m_device->isReadable())
            m_dry = true;
        // Asking a file for its size costs a system call; ask once.
        if (m_seekable && !m_dry)
            m_deviceLeft = std::max<qint64>(0, m_device->size() - m_device->pos());
    }

    ~CacheReader()
    {
        // Hand the bytes fetched ahead back to the device, so the stream stands
        // right after the last record read, as if read field by field.
        const qint64 unread = m_end - m_pos;
        if (m_seekable && unread > 0)
            m_device->seek(m_device->pos() - unread);
        if (m_corrupt)
            m_stream.setStatus(QDataStream::ReadCorruptData);
        else if (m_pastEnd)
            m_stream.setStatus(QDataStream::ReadPastEnd);
    }

    Q_DISABLE_COPY(CacheReader)

    // True once a read came up short: every later field reads as zero or empty.
    bool dry() const { return m_dry; }
    // The caller gives up on fields that are not there: as if it had read them.
    void skipRest() { m_pastEnd = true; }
    // True when a string had an odd byte count: the rest cannot be trusted.
    bool corrupt() const { return m_corrupt; }
    // Nothing left to read, either because a read came up short or because
    // the device has reached its end.
    bool exhausted()
    {
        if (m_dry || m_pos < m_end)
            return m_dry;
        return !fill(1);
    }

    // Bytes that may still come, or -1 when the device cannot tell.
    qint64 remaining() const
    {
        if (!m_seekable)
            return -1;
        return (m_end - m_pos) + std::max<qint64>(0, m_deviceLeft);
    }

    quint32 readU32()
    {
        if (!ensure(4)) {
            shortRead();
            return 0;
        }
        quint32 v;
        std::memcpy(&v, m_buf.data() + m_pos, 4);
        m_pos += 4;
        return m_swap ? qbswap(v) : v;
    }

    qint64 readI64()
    {
        if (!ensure(8)) {
            shortRead();
            return 0;
        }
        quint64 v;
        std::memcpy(&v, m_buf.data() + m_pos, 8);
        m_pos += 8;
        return qint64(m_swap ? qbswap(v) : v);
    }

    QString readString()
    {
        const quint32 bytes = readU32();
        if (bytes == 0xffffffffu)
            return QString();
        if (bytes == 0)
            return QString(QLatin1String(""));
        if (bytes & 1u) {
            m_corrupt = true;
            return QString();
        }
        const qint64 left = qint64(bytes) <= m_end - m_pos ? qint64(bytes) : remaining();
        if (left >= 0 && qint64(bytes) > left) {
            // Truncated string: consume what is there, keep nothing.
            m_pos = m_end;
            if (m_device) {
                m_device->seek(m_device->pos() + m_deviceLeft);
                m_deviceLeft = 0;
            }
            m_dry = m_pastEnd = true;
            return QString();
        }
        if (qint64(bytes / 2) > qint64(INT_MAX) / 2 || !ensure(bytes)) {
            shortRead();
            return QString();
        }
        const int units = int(bytes / 2);
        QString result(units, Qt::Uninitialized);
        const char* src = m_buf.data() + m_pos;
        if (m_swap)
            qbswap<sizeof(quint16)>(src, units, result.data());
        else
            std::memcpy(result.data(), src, bytes);
        m_pos += bytes;
        return result;
    }

private:
    void shortRead()
    {
        m_pos = m_end;
        m_dry = m_pastEnd = true;
    }

    // Makes n bytes available in the buffer; false when the device has fewer.
    bool ensure(qint64 n)
    {
        if (m_end - m_pos >= n)
            return true;
        return fill(n);
    }

    bool fill(qint64 n)
    {
        if (m_dry || !m_device)
            return false;
        // Keep the unread tail at the front of the buffer.
        if (m_pos > 0) {
            const qint64 tail = m_end - m_pos;
            if (tail > 0)
                std::memmove(m_buf.data(), m_buf.data() + m_pos, size_t(tail));
            m_end = tail;
            m_pos = 0;
        }
        while (m_end < n) {
            qint64 want = n - m_end;
            if (m_seekable)
                want = std::max(want, readAheadBytes);
            else
                want = std::min(want, sequentialStepBytes);
            if (m_buf.size() < size_t(m_end + want))
                m_buf.resize(size_t(m_end + want));
            const qint64 got = m_device->read(m_buf.data() + m_end, want);
            if (got <= 0) {
                m_dry = true;
                return false;
            }
            m_end += got;
            m_deviceLeft -= got;
        }
        return true;
    }

    QDataStream& m_stream;
    QIODevice* m_device;
    const bool m_swap;
    const bool m_seekable;
    std::vector<char> m_buf;
    qint64 m_pos = 0;
    qint64 m_end = 0;
    qint64 m_deviceLeft = 0; // bytes of a seekable device not fetched yet
    bool m_dry = false; // the device has nothing more
    bool m_pastEnd = false; // a field came up short
    bool m_corrupt = false;
};

// Collects the written bytes and hands them to the stream in large blocks.
class CacheWriter final {
public:
    explicit CacheWriter(QDataStream& stream)
        : m_stream(stream)
        , m_swap(stream.byteOrder() == QDataStream::BigEndian ? QSysInfo::ByteOrder != QSysInfo::BigEndian
                                                              : QSysInfo::ByteOrder != QSysInfo::LittleEndian)
    {
        m_buf.reserve(blockBytes);
    }

    ~CacheWriter() { flush(); }

    Q_DISABLE_COPY(CacheWriter)

    void writeU32(quint32 v)
    {
        v = m_swap ? qbswap(v) : v;
        append(&v, 4);
    }

    void writeI64(qint64 v)
    {
        quint64 u = quint64(v);
        u = m_swap ? qbswap(u) : u;
        append(&u, 8);
    }

    void writeString(const QString& s)
    {
        if (s.isNull()) {
            writeU32(0xffffffffu);
            return;
        }
        const size_t bytes = size_t(s.size()) * 2;
        writeU32(quint32(bytes));
        if (m_buf.size() + bytes > blockBytes)
            flush();
        const size_t at = m_buf.size();
        m_buf.resize(at + bytes);
        if (m_swap)
            qbswap<sizeof(quint16)>(s.constData(), s.size(), m_buf.data() + at);
        else
            std::memcpy(m_buf.data() + at, s.constData(), bytes);
    }

    void flush()
    {
        if (!m_buf.empty())
            m_stream.writeRawData(m_buf.data(), int(m_buf.size()));
        m_buf.clear();
    }

private:
    static constexpr size_t blockBytes = 256 * 1024;

    void append(const void* p, size_t n)
    {
        if (m_buf.size() + n > blockBytes)
            flush();
        const size_t at = m_buf.size();
        m_buf.resize(at + n);
        std::memcpy(m_buf.data() + at, p, n);
    }

    QDataStream& m_stream;
    const bool m_swap;
    std::vector<char> m_buf;
};

} // namespace

FolderSize DriveCache::sizeOf(const QString& path) const
{
    return sizes.value(path);
}

void DriveCache::setSize(
    const QString& path, qint64 total, qint64 files, qint64 allocated, qint64 filesAllocated, qint64 confirmed)
{
    FolderSize& size = sizes[path];
    size.total = total;
    size.files = files;
    size.allocated = allocated < 0 ? -1 : allocated;
    size.filesAllocated = filesAllocated < 0 ? -1 : filesAllocated;
    if (confirmed > 0)
        size.confirmed = confirmed;
}

void DriveCache::addLink(const QString& linkPath, const QString& targetPath)
{
    qCDebug(lcFileDB).noquote() << QStringLiteral("in: %1 : %2").arg(linkPath, targetPath);
    links.insert(linkPath, targetPath);
}

QString parentKey(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == path.size() - 1)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    // "C:/a": the parent is the drive root with its slash.
    if (slash == 2 && path.at(1) == QLatin1Char(':'))
        return path.left(3);
    return path.left(slash);
}

bool DriveCache::isEmpty() const
{
    return sizes.isEmpty() && links.isEmpty();
}

QDataStream& operator<<(QDataStream& stream, const DriveCache& cache)
{
    CacheWriter out(stream);
    out.writeU32(cacheMagic);
    out.writeU32(cacheVersion);
    out.writeU32(quint32(qint32(cache.sizes.size())));
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it) {
        out.writeString(it.key());
        out.writeI64(it->total);
        out.writeI64(it->files);
    }
    out.writeU32(quint32(qint32(cache.links.size())));
    qCDebug(lcFileDB).noquote() << QStringLiteral("----------");
    for (auto it = cache.links.cbegin(); it != cache.links.cend(); ++it) {
        qCDebug(lcFileDB).noquote() << it.key();
        qCDebug(lcFileDB).noquote() << it.value();
        out.writeString(it.key());
        out.writeString(it.value());
    }
    return stream;
}

namespace {

// What a load of a cache file checks beyond the format itself.
struct ReadChecks {
    const std::atomic_bool* stop = nullptr;
    qint64 fileSize = -1; // -1: not checked
    // When given: the paths of the size records in the file's order.
    QVector<QString>* order = nullptr;
};

// How a read ended, besides the header errors that are thrown.
enum class ReadEnd { Done, Stopped, TooLarge, Zeros };

// The program never writes a record with an empty path. A few in a damaged
// file are dropped one by one; runs of them are zero bytes where records
// should be (a sparse or zero-filled file), and reading those on would only
// take time.
constexpr int emptyRecordLimit = 1024;
// How many records are read between two looks at the stop flag.
constexpr qint32 stopCheckEvery = 4096;

bool stopped(const ReadChecks& checks, qint32 i)
{
    return checks.stop && (i % stopCheckEvery) == 0 && checks.stop->load(std::memory_order_relaxed);
}

ReadEnd readCache(QDataStream& stream, DriveCache& cache, const ReadChecks& checks, QString* detail)
{
    CacheReader in(stream);
    if (in.readU32() != cacheMagic)
        throw -1;
    if (in.readU32() != cacheVersion)
        throw -2;

    const qint32 n = qint32(in.readU32());
    if (checks.fileSize >= 0 && checks.fileSize > cacheFileSizeLimit(n)) {
        *detail
            = QCoreApplication::translate("DriveCache", "%1 バイトは記録数 %2 件に対して大きすぎます (上限 %3 バイト)")
                  .arg(checks.fileSize)
                  .arg(std::max<qint32>(n, 0))
                  .arg(cacheFileSizeLimit(n));
        return ReadEnd::TooLarge;
    }
    // The counts come from outside: reserve only what the bytes left could
    // hold, and never more than a modest start; the table grows as records
    // really arrive.
    qint64 backed = std::max<qint32>(n, 0);
    const qint64 left = in.remaining();
    backed = std::min(backed, left >= 0 ? left / minSizeRecordBytes : qint64(4096));
    backed = std::min(backed, maxReservedRecords);
    cache.sizes.reserve(int(std::max<qint64>(2 * backed, 1)));
    if (checks.order)
        checks.order->reserve(int(backed));

    int emptyPaths = 0;
    for (qint32 i = 0; i < n; ++i) {
        if (stopped(checks, i))
            return ReadEnd::Stopped;
        QString path = in.readString();
        const qint64 total = in.readI64();
        const qint64 files = in.readI64();
        if (in.corrupt())
            return ReadEnd::Done;
        if (checks.order)
            checks.order->append(path);
        if (!path.isEmpty())
            cache.sizes.insert(std::move(path), FolderSize { total, files });
        // Every record past the end would read as an empty path and be skipped.
        if (in.exhausted()) {
            if (i + 1 < n)
                in.skipRest();
            break;
        }
        if (path.isEmpty() && checks.fileSize >= 0 && ++emptyPaths > emptyRecordLimit)
            return ReadEnd::Zeros;
    }

    const qint32 m = qint32(in.readU32());
    const qint64 rest = in.remaining();
    if (checks.fileSize >= 0 && rest > std::max<qint32>(m, 0) * maxLinkRecordBytes + trailingRoomBytes) {
        *detail
            = QCoreApplication::translate("DriveCache", "リンク %1 件のあとに %2 バイトが余っています (上限 %3 バイト)")
                  .arg(std::max<qint32>(m, 0))
                  .arg(rest)
                  .arg(std::max<qint32>(m, 0) * maxLinkRecordBytes + trailingRoomBytes);
        return ReadEnd::TooLarge;
    }
    int emptyLinks = 0;
    for (qint32 i = 0; i < m; ++i) {
        if (stopped(checks, i))
            return ReadEnd::Stopped;
        QString link = in.readString();
        QString target = in.readString();
        if (in.corrupt())
            return ReadEnd::Done;
        const bool empty = link.isEmpty();
        cache.links.insert(std::move(link), std::move(target));
        // Records past the end all read as an empty link to an empty target;
        // they collapse into one entry.
        if (in.exhausted()) {
            if (i + 1 < m) {
                cache.links.insert(QString(QLatin1String("")), QString(QLatin1String("")));
                in.skipRest();
            }
            break;
        }
        if (empty && checks.fileSize >= 0 && ++emptyLinks > emptyRecordLimit)
            return ReadEnd::Zeros;
    }
    return ReadEnd::Done;
}

} // namespace

qint64 cacheFileSizeLimit(qint64 sizeRecords)
{
    return 16 + std::max<qint64>(sizeRecords, 0) * maxSizeRecordBytes + linkRoomBytes;
}

QDataStream& operator>>(QDataStream& stream, DriveCache& cache)
{
    QString unused;
    readCache(stream, cache, ReadChecks(), &unused);
    return stream;
}

bool saveCache(const DriveCache& cache, QChar drive, QString* reason)
{
    if (!saveBinary(
            cacheFileName(drive), [&cache](QDataStream& stream) { stream << cache; }, reason))
        return false;
    // Written after the cache file, from the same unchanged table: until it
    // is in place, the older one does not match the new cache file and the
    // next start takes the allocated sizes as unknown, never as wrong.
    QString allocReason;
    if (!saveBinary(
            allocFileName(drive), [&cache](QDataStream& stream) { writeAllocData(stream, cache); }, &allocReason))
        qCWarning(lcFileDB).noquote() << allocFileName(drive) << allocReason;
    return true;
}

bool loadCache(DriveCache& cache, const QString& path, const std::atomic_bool* stop)
{
    const QString name = fileName(path);
    QFile file;
    qint64 size = 0;
    QString reason;
    if (!openRegularFile(file, path, &size, &reason)) {
        // A missing or unreadable file is a broken cache, as the format's own
        // header check would find; anything that is not a file says so.
        if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
            emit FileDB::instance()->signal_errorCache(QStringLiteral("%1 (%2)").arg(name, reason));
        else
            emit FileDB::instance()->signal_errorCache(name);
        return false;
    }
    QDataStream stream(&file);
    QVector<QString> order;
    ReadChecks checks;
    checks.stop = stop;
    checks.fileSize = size;
    checks.order = &order;
    try {
        QString detail;
        switch (readCache(stream, cache, checks, &detail)) {
        case ReadEnd::Done:
            file.close();
            loadAllocFile(cache, allocFilePath(path), order);
            return true;
        case ReadEnd::Stopped:
            return true;
        case ReadEnd::TooLarge:
            cache = DriveCache();
            emit FileDB::instance()->signal_errorCache(QStringLiteral("%1 (%2)").arg(name, detail));
            return false;
        case ReadEnd::Zeros:
            cache = DriveCache();
            emit FileDB::instance()->signal_errorCache(QStringLiteral("%1 (%2)").arg(
                name, QCoreApplication::translate("DriveCache", "記録の代わりに空のデータが続いています")));
            return false;
        }
    } catch (int) {
        emit FileDB::instance()->signal_errorCache(name);
    }
    return false;
}

bool readCacheFile(DriveCache& cache, const QString& path)
{
    cache = DriveCache();
    QFile file;
    qint64 size = 0;
    QString reason;
    if (!openRegularFile(file, path, &size, &reason))
        return false;
    QDataStream stream(&file);
    QVector<QString> order;
    ReadChecks checks;
    checks.fileSize = size;
    checks.order = &order;
    try {
        QString detail;
        if (readCache(stream, cache, checks, &detail) == ReadEnd::Done && stream.status() == QDataStream::Ok) {
            file.close();
            // The space on the disk of the records another process wrote.
            loadAllocFile(cache, allocFilePath(path), order);
            return true;
        }
    } catch (int) {
    }
    cache = DriveCache();
    return false;
}
