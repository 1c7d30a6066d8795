#pragma once

#include <cstring>

#include <QByteArray>
#include <QtEndian>
#include <QtGlobal>

// The pieces the program's own binary files are written with: numbers in
// big-endian order and an FNV-style checksum taken eight bytes at a time.
namespace BinaryFields {

constexpr quint64 checksumStart = 0xcbf29ce484222325ULL;

inline quint64 mix(quint64 h, quint64 v)
{
    h ^= v;
    h *= 0x100000001b3ULL;
    h ^= h >> 29;
    return h;
}

// The checksum of size bytes at data, from start.
inline quint64 checksum(const char* data, qint64 size, quint64 start = checksumStart)
{
    quint64 h = start;
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 v;
        std::memcpy(&v, data + i, 8);
        h = mix(h, v);
    }
    for (; i < size; ++i)
        h = mix(h, quint64(uchar(data[i])));
    return h;
}

inline void putU32(QByteArray& out, quint32 v)
{
    const quint32 be = qToBigEndian(v);
    out.append(reinterpret_cast<const char*>(&be), 4);
}

inline void putU64(QByteArray& out, quint64 v)
{
    const quint64 be = qToBigEndian(v);
    out.append(reinterpret_cast<const char*>(&be), 8);
}

} // namespace BinaryFields
