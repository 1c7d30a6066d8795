/*
 * Writes and reads the file that accompanies a drive's cache file and adds allocated space,
 * confirmation times and unreadable folders to its records. No paths are stored: record i belongs
 * to the i-th path of the cache, which the writer takes from the iteration order of cache.sizes
 * and the loader from its order argument. A fingerprint over those paths ties the two files
 * together, and a checksum covers the contents. The loader only updates entries that exist, so
 * cache.sizes must be filled first, and it finishes its checks before changing the cache, so a
 * false return leaves it as it was.
 */
#include "alloccache.h"

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QtEndian>

#include "filedb/drivecache.h"
#include "support/binaryfields.h"
#include "support/regularfile.h"

namespace {

using BinaryFields::checksum;
using BinaryFields::mix;
using BinaryFields::putU32;
using BinaryFields::putU64;

constexpr quint32 allocMagic = 0x444b414c; // "DKAL"
// 1: the space of each tree. 2: also the space of each folder's own files and
// when each record was confirmed; a version 1 file still gives the first.
constexpr quint32 allocVersion = 2;
constexpr quint32 allocVersionSpaceOnly = 1;
// Magic, version, N, fingerprint; then U and the checksum.
constexpr qint64 headBytes = 4 + 4 + 4 + 8;
constexpr qint64 tailBytes = 4 + 8;

// Reads from any address: the fields are packed, with records starting at byte 20, so they need
// not be aligned.
quint32 getU32(const char* p)
{
    return qFromBigEndian<quint32>(p);
}

quint64 getU64(const char* p)
{
    return qFromBigEndian<quint64>(p);
}

} // namespace

// Folds one path into the running hash; the order of calls matters, so writer and loader must add
// the paths in the same sequence.
void CacheFingerprint::add(const QString& path)
{
    // The length first, so that "ab","c" and "a","bc" differ.
    quint64 h = mix(m_hash, quint64(path.size()) | (quint64(m_count) << 32));
    const char* data = reinterpret_cast<const char*>(path.constData());
    const qint64 bytes = qint64(path.size()) * 2;
    qint64 i = 0;
    // Four characters at a time, then the rest singly: a path of 6 characters is 12 bytes, one
    // step of 8 and two of 2. memcpy is used because the text is only aligned for 16-bit units.
    for (; i + 8 <= bytes; i += 8) {
        quint64 v;
        std::memcpy(&v, data + i, 8);
        h = mix(h, v);
    }
    for (; i < bytes; i += 2) {
        quint16 v;
        std::memcpy(&v, data + i, 2);
        h = mix(h, v);
    }
    m_hash = h;
    ++m_count;
}

QString allocFilePath(const QString& cachePath)
{
    const QLatin1String suffix(".cache");
    // "x.cache" gives "x.alloc"; a name without the suffix simply gets ".alloc" added.
    const QString stem = cachePath.endsWith(suffix) ? cachePath.left(cachePath.size() - suffix.size()) : cachePath;
    return stem + QStringLiteral(".alloc");
}

namespace {
// Builds the whole body in memory, because the fingerprint, the unreadable count and the checksum
// are known only after the walk over the records.
void writeAllocVersion(QDataStream& stream, const DriveCache& cache, quint32 version)
{
    CacheFingerprint fingerprint;
    QByteArray body;
    // Room for 24 bytes per record, capped at 1 GiB so that the cast to int holds; the array still
    // grows beyond it when needed.
    body.reserve(int(std::min<qint64>(qint64(cache.sizes.size()) * 24 + 64, qint64(1) << 30)));
    putU32(body, quint32(cache.sizes.size()));
    putU64(body, 0); // the fingerprint, filled in below
    QVector<QPair<quint32, qint32>> unreadable;
    quint32 index = 0;
    for (auto it = cache.sizes.cbegin(); it != cache.sizes.cend(); ++it, ++index) {
        fingerprint.add(it.key());
        putU64(body, quint64(it->allocated));
        if (version == allocVersion) {
            putU64(body, quint64(it->filesAllocated));
            putU64(body, quint64(it->confirmed));
        }
        if (!cache.unreadable.isEmpty()) {
            const auto why = cache.unreadable.constFind(it.key());
            // The record's index stands in for the path, so an unreadable folder without a record
            // in cache.sizes is not written.
            if (why != cache.unreadable.cend())
                unreadable.append(qMakePair(index, qint32(why.value())));
        }
    }
    const quint64 fp = qToBigEndian(fingerprint.value());
    // Offset 4 skips the record count. With the 8 bytes of head in front, the loader finds the
    // fingerprint at byte 12.
    std::memcpy(body.data() + 4, &fp, 8);
    putU32(body, quint32(unreadable.size()));
    for (const auto& u : qAsConst(unreadable)) {
        putU32(body, u.first);
        putU32(body, quint32(u.second));
    }
    QByteArray head;
    putU32(head, allocMagic);
    putU32(head, version);
    // The checksum is computed before it is appended, so it covers neither itself nor the magic
    // and version in head.
    putU64(body, checksum(body.constData(), body.size()));
    stream.writeRawData(head.constData(), head.size());
    stream.writeRawData(body.constData(), body.size());
}
} // namespace

void writeAllocData(QDataStream& stream, const DriveCache& cache)
{
    writeAllocVersion(stream, cache, allocVersion);
}

// Leaves out the own-files space and the confirmation time but still writes the unreadable
// folders.
void writeAllocDataVersion1(QDataStream& stream, const DriveCache& cache)
{
    writeAllocVersion(stream, cache, allocVersionSpaceOnly);
}

// order needs one entry per record of the cache file, empty and repeated paths included, since its
// size and positions decide how the bytes are read.
bool loadAllocFile(DriveCache& cache, const QString& allocPath, const QVector<QString>& order)
{
    QFile file;
    qint64 size = 0;
    QString reason;
    if (!openRegularFile(file, allocPath, &size, &reason))
        return false;
    const qint64 n = order.size();
    // Version 2 keeps three numbers per record, version 1 one; the version
    // decides which size is right.
    char head[8];
    // peek() leaves the position at the start, so the read below still gets the whole file.
    if (file.peek(head, 8) != 8)
        return false;
    const quint32 version = getU32(head + 4);
    if (version != allocVersion && version != allocVersionSpaceOnly)
        return false;
    const qint64 perRecord = version == allocVersion ? 24 : 8;
    const qint64 least = headBytes + n * perRecord + tailBytes;
    // Each unreadable folder takes 8 bytes and names one record at most once.
    if (size < least || size > least + n * 8 || (size - least) % 8 != 0)
        return false;
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return false;
    const char* p = bytes.constData();
    if (getU32(p) != allocMagic || getU32(p + 4) != version || getU32(p + 8) != quint32(n))
        return false;
    const char* body = p + 8;
    // Left out are the 8 bytes of magic and version and the 8 of the checksum itself.
    if (getU64(p + size - 8) != checksum(body, size - 8 - 8))
        return false;
    CacheFingerprint fingerprint;
    for (const QString& path : order)
        fingerprint.add(path);
    // The same number of records with another path or order fails here; otherwise the values would
    // land on the wrong folders.
    if (getU64(p + 12) != fingerprint.value())
        return false;
    const char* u = p + headBytes + n * perRecord;
    const quint32 count = getU32(u);
    // The count must account for exactly the bytes left over, which keeps the loops over the pairs
    // inside the buffer.
    if (qint64(count) * 8 != size - least)
        return false;
    // Checked in a pass of its own, before the cache is touched, because these indexes are later
    // used in order.at().
    for (quint32 i = 0; i < count; ++i) {
        if (getU32(u + 4 + 8 * i) >= quint32(n))
            return false;
    }

    // Later records of the same path win, as in the cache file.
    const char* values = p + headBytes;
    for (qint64 i = 0; i < n; ++i) {
        const QString& path = order.at(int(i));
        if (path.isEmpty())
            continue;
        const auto it = cache.sizes.find(path);
        if (it == cache.sizes.end())
            continue;
        const char* record = values + perRecord * i;
        const qint64 allocated = qint64(getU64(record));
        // Any negative value is brought to -1, while a negative confirmation time below becomes 0.
        it->allocated = allocated < 0 ? -1 : allocated;
        // With a version 1 file these two fields keep the values they already had.
        if (version == allocVersion) {
            const qint64 filesAllocated = qint64(getU64(record + 8));
            const qint64 confirmed = qint64(getU64(record + 16));
            it->filesAllocated = filesAllocated < 0 ? -1 : filesAllocated;
            it->confirmed = confirmed < 0 ? 0 : confirmed;
        }
    }
    for (quint32 i = 0; i < count; ++i) {
        const QString& path = order.at(int(getU32(u + 4 + 8 * i)));
        // Reasons are merged into the existing ones; one already there for the same path is
        // replaced.
        if (!path.isEmpty() && cache.sizes.contains(path))
            cache.unreadable.insert(path, qint32(getU32(u + 8 + 8 * i)));
    }
    return true;
}

QString unreadableReasonText(int error)
{
    const char* context = "FileDB";
    switch (error) {
    case EACCES:
    case EPERM:
        return QCoreApplication::translate(context, "アクセスが拒否されました");
    case EIO:
        return QCoreApplication::translate(context, "読み取り中に入出力エラーが起きました");
    case EMFILE:
    case ENFILE:
        return QCoreApplication::translate(context, "開いているファイルが多すぎます");
    case ENOMEM:
        return QCoreApplication::translate(context, "メモリが足りません");
    case ENAMETOOLONG:
        return QCoreApplication::translate(context, "パスが長すぎます");
    case ELOOP:
        return QCoreApplication::translate(context, "リンクの階層が深すぎます");
    default:
        // strerror() returns text in the locale's encoding, hence the conversion; the number is
        // shown too, as this branch takes every error not named above.
        return QCoreApplication::translate(context, "読み取れませんでした (エラー %1: %2)")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}
