/*
 * Stores a drive's folder sizes over time in one binary file and reads them back. After an 8-byte
 * head come framed, checksummed records, each one snapshot of a tree: either its whole folder list
 * or the differences from that tree's snapshot before. parse walks the frames first, then decodes
 * each chain up to the last snapshot asked for; append parses what is there, applies the limits,
 * and adds a record in place or writes the file anew. A difference can only be read after its
 * predecessor, so a tree's records must keep their order. Limits and already reported problems are
 * process-wide.
 */
#include "historyfile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QtEndian>

#include "support/binaryfields.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/regularfile.h"
#include "support/replacingfile.h"
#include "support/report.h"

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using BinaryFields::putU32;
using BinaryFields::putU64;

constexpr quint32 historyMagic = 0x444b4849; // "DKHI"
constexpr quint32 historyVersion = 1;
// The magic and the version, four bytes each, big-endian.
constexpr qint64 headBytes = 8;
// Payload length before, checksum after.
constexpr qint64 frameBytes = 4 + 8;
// These values are stored in the file, as are those of Step, which take the low two bits of a
// run's tag; renumbering either would make existing files decode wrongly.
enum RecordKind : uchar { Whole = 0, AgainstPrevious = 1 };
enum Step : quint64 { Keep = 0, Drop = 1, Change = 2, Insert = 3 };

// A record's checksum starts from its length as well.
quint64 historyChecksum(const char* data, qint64 size)
{
    return BinaryFields::checksum(data, size, BinaryFields::checksumStart ^ quint64(size));
}

// Set and read without a lock. The two are stored one after the other, so a reader may meet a new
// count together with an old size.
std::atomic<int> limitSnapshots { 60 };
std::atomic<qint64> limitBytes { qint64(256) * 1024 * 1024 };

// Seven bits per byte, the lowest first, the top bit set while more follow: 300 becomes 0xac 0x02.
// Values below 128 take one byte.
void putVar(QByteArray& out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char(uchar(v) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Keeps small negative numbers short in putVar: 0, -1, 1, -2 become 0, 1, 2, 3.
quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    // The low bit is the sign: 5 gives 2 ^ -1, which is -3.
    return qint64(v >> 1) ^ -qint64(v & 1);
}

void putUnits(QByteArray& out, const QChar* units, int count)
{
    // High byte first on every platform. The units are written as they are, not as UTF-8, so a
    // name with a lone surrogate comes back unchanged.
    for (int i = 0; i < count; ++i) {
        const ushort u = units[i].unicode();
        out.append(char(u >> 8));
        out.append(char(u & 0xff));
    }
}

void putText(QByteArray& out, const QString& text)
{
    putVar(out, quint64(text.size()));
    putUnits(out, text.constData(), text.size());
}

int sharedPrefix(const QString& a, const QString& b)
{
    const int n = std::min(a.size(), b.size());
    int i = 0;
    while (i < n && a.at(i) == b.at(i))
        ++i;
    return i;
}

// A path front-coded against the one before it, then the three figures.
void putEntry(QByteArray& out, const QString& before, const QString& path, const HistoryValues& v)
{
    // After "photos/2023", the path "photos/2024" is written as 10 shared units, 1 more, and the
    // "4". Sorted neighbours often share a long beginning, which keeps the list small.
    const int shared = sharedPrefix(before, path);
    putVar(out, quint64(shared));
    putVar(out, quint64(path.size() - shared));
    putUnits(out, path.constData() + shared, path.size() - shared);
    putVar(out, quint64(v.length));
    // Shifted by one so that unknown (-1) fits an unsigned number: unknown is stored as 0, zero
    // bytes as 1.
    putVar(out, quint64(v.allocated < 0 ? 0 : v.allocated + 1));
    putVar(out, quint64(v.files));
}

// Reads a payload; any read past its end marks it bad and gives zeros.
class PayloadReader {
public:
    PayloadReader(const char* data, qint64 size)
        : m_p(reinterpret_cast<const uchar*>(data))
        , m_end(m_p + size)
    {
    }
    // A failed read does not stop the reader, so callers check this before they use what they got.
    bool bad() const { return m_bad; }
    bool atEnd() const { return m_p >= m_end; }

    uchar byte()
    {
        if (m_p >= m_end) {
            m_bad = true;
            return 0;
        }
        return *m_p++;
    }

    quint64 var()
    {
        quint64 v = 0;
        // Ten groups of seven bits cover 64; a tenth byte with its top bit still set is refused.
        for (int shift = 0; shift < 70; shift += 7) {
            if (m_p >= m_end) {
                m_bad = true;
                return 0;
            }
            const uchar b = *m_p++;
            v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        m_bad = true;
        return 0;
    }

    // count UTF-16 units appended to text.
    void units(QString& text, quint64 count)
    {
        // Checked before the resize, so a damaged count cannot ask for a huge string. Halving the
        // bytes left, instead of doubling count, keeps the comparison from overflowing.
        if (count > quint64(m_end - m_p) / 2 || count > quint64(1) << 24) {
            m_bad = true;
            return;
        }
        const int at = text.size();
        text.resize(at + int(count));
        QChar* out = text.data() + at;
        for (quint64 i = 0; i < count; ++i, m_p += 2)
            out[i] = QChar(ushort((m_p[0] << 8) | m_p[1]));
    }

    QString text()
    {
        QString t;
        units(t, var());
        return t;
    }

    void entry(const QString& before, QString* path, HistoryValues* v)
    {
        const quint64 shared = var();
        const quint64 rest = var();
        if (shared > quint64(before.size())) {
            m_bad = true;
            return;
        }
        *path = before.left(int(shared));
        units(*path, rest);
        v->length = qint64(var());
        const quint64 allocated = var();
        v->allocated = allocated == 0 ? -1 : qint64(allocated - 1);
        v->files = qint64(var());
    }

private:
    const uchar* m_p;
    const uchar* m_end;
    bool m_bad = false;
};

// The folders of one snapshot as two parallel lists. append builds them sorted by relative path
// and without duplicates, and encodeAgainst needs that order for its merge.
struct FolderList {
    QVector<QString> paths;
    QVector<HistoryValues> values;
};

QByteArray encodeWhole(const FolderList& now)
{
    QByteArray out;
    out.reserve(now.paths.size() * 16);
    QString before;
    for (int i = 0; i < now.paths.size(); ++i) {
        putEntry(out, before, now.paths.at(i), now.values.at(i));
        before = now.paths.at(i);
    }
    return out;
}

// Merges the two sorted lists into runs of equal steps, each a tag followed by its items. Five
// kept folders and one changed give tag 20 (5 << 2 | Keep) without items, then tag 6 (1 << 2 |
// Change) with three differences.
QByteArray encodeAgainst(const FolderList& previous, const FolderList& now)
{
    QByteArray out;
    QByteArray items;
    quint64 step = Keep;
    quint64 count = 0;
    const auto flush = [&] {
        if (count == 0)
            return;
        putVar(out, (count << 2) | step);
        out.append(items);
        items.clear();
        count = 0;
    };
    const auto begin = [&](quint64 kind) {
        // The open run goes out before the kind changes, so begin must be called before anything
        // is put into items; otherwise an item would land under the tag of the run before.
        if (kind != step)
            flush();
        step = kind;
        ++count;
    };
    QString last;
    int i = 0;
    int j = 0;
    const int p = previous.paths.size();
    const int n = now.paths.size();
    while (i < p || j < n) {
        // The used-up list is tested first, so at() is not reached with an index past an end.
        if (j == n || (i < p && previous.paths.at(i) < now.paths.at(j))) {
            begin(Drop);
            ++i;
        } else if (i == p || now.paths.at(j) < previous.paths.at(i)) {
            begin(Insert);
            putEntry(items, last, now.paths.at(j), now.values.at(j));
            // last is the latest folder that is part of the new snapshot; a drop leaves it alone.
            // decodeAgainst follows the same rule, and a mismatch would rebuild wrong names.
            last = now.paths.at(j);
            ++j;
        } else {
            const HistoryValues& a = previous.values.at(i);
            const HistoryValues& b = now.values.at(j);
            if (a == b) {
                begin(Keep);
            } else {
                begin(Change);
                putVar(items, zigzag(b.length - a.length));
                // Unknown takes part as -1: from unknown to 4096 bytes the difference is 4097.
                putVar(items, zigzag((b.allocated < 0 ? -1 : b.allocated) - (a.allocated < 0 ? -1 : a.allocated)));
                putVar(items, zigzag(b.files - a.files));
            }
            last = now.paths.at(j);
            ++i;
            ++j;
        }
    }
    flush();
    return out;
}

bool decodeWhole(PayloadReader& in, qint64 count, FolderList* out)
{
    // The count comes from the file, so the reservation is held to 4,194,304 entries; a longer
    // list grows as its entries are read.
    out->paths.reserve(int(std::min<qint64>(count, 1 << 22)));
    out->values.reserve(out->paths.capacity());
    QString before;
    for (qint64 k = 0; k < count && !in.bad(); ++k) {
        QString path;
        HistoryValues v;
        in.entry(before, &path, &v);
        out->paths.append(path);
        out->values.append(v);
        before = path;
    }
    // Bytes left over mean that count and content disagree.
    return !in.bad() && in.atEnd();
}

bool decodeAgainst(PayloadReader& in, qint64 count, const FolderList& previous, FolderList* out)
{
    out->paths.reserve(int(std::min<qint64>(count, 1 << 22)));
    out->values.reserve(out->paths.capacity());
    const int p = previous.paths.size();
    int i = 0;
    QString last;
    while (!in.atEnd()) {
        const quint64 tag = in.var();
        const quint64 n = tag >> 2;
        // flush does not write empty runs. Refusing them here also makes constLast below valid,
        // since a Keep or Change run then adds at least one entry.
        if (in.bad() || n == 0)
            return false;
        // Bounds are checked for the whole run first: Keep, Drop and Change may not use more
        // folders than previous has left, Insert no more than the count still allows. The loops
        // below index previous on the strength of this.
        switch (tag & 3) {
        case Keep:
        case Drop:
        case Change:
            if (n > quint64(p - i))
                return false;
            break;
        default:
            if (qint64(n) > count - out->paths.size())
                return false;
        }
        switch (tag & 3) {
        case Keep:
            for (quint64 k = 0; k < n; ++k, ++i) {
                out->paths.append(previous.paths.at(i));
                out->values.append(previous.values.at(i));
            }
            last = out->paths.constLast();
            break;
        case Drop:
            i += int(n);
            break;
        case Change:
            for (quint64 k = 0; k < n; ++k, ++i) {
                HistoryValues v = previous.values.at(i);
                v.length += unzigzag(in.var());
                // The clamp stops a damaged difference from giving a size below the unknown mark.
                v.allocated = std::max<qint64>(-1, v.allocated + unzigzag(in.var()));
                v.files += unzigzag(in.var());
                out->paths.append(previous.paths.at(i));
                out->values.append(v);
            }
            last = out->paths.constLast();
            break;
        default:
            for (quint64 k = 0; k < n && !in.bad(); ++k) {
                QString path;
                HistoryValues v;
                in.entry(last, &path, &v);
                out->paths.append(path);
                out->values.append(v);
                last = path;
            }
        }
        if (in.bad() || out->paths.size() > count)
            return false;
    }
    // Each folder of previous must have been kept, dropped or changed. encodeAgainst writes
    // trailing drops too, so folders left over are an error.
    return i == p && out->paths.size() == count;
}

// The head of a payload: kind, time, tree, folder count; the reader then
// stands at the folders.
bool readHead(PayloadReader& in, HistorySnapshot* head)
{
    // Same order as in record. A folder count beyond the signed range turns negative in the cast
    // and is refused at the end.
    const uchar kind = in.byte();
    head->timeMs = unzigzag(in.var());
    head->tree = in.text();
    head->folderCount = qint64(in.var());
    head->whole = kind == Whole;
    return !in.bad() && (kind == Whole || kind == AgainstPrevious) && !head->tree.isEmpty() && head->folderCount >= 0;
}

QByteArray frame(const QByteArray& payload)
{
    // A payload of 100 bytes takes 112 in the file. The length in front lets parse step over a
    // record without decoding its folders.
    QByteArray out;
    out.reserve(payload.size() + int(frameBytes));
    putU32(out, quint32(payload.size()));
    out.append(payload);
    putU64(out, historyChecksum(payload.constData(), payload.size()));
    return out;
}

// Without previous the record is whole and can start a tree's chain. With it, the record can be
// read only if that same snapshot is the tree's record right before it in the file.
QByteArray record(const QString& tree, qint64 timeMs, const FolderList* previous, const FolderList& now)
{
    QByteArray payload;
    payload.append(char(previous ? AgainstPrevious : Whole));
    putVar(payload, zigzag(timeMs));
    putText(payload, tree);
    putVar(payload, quint64(now.paths.size()));
    payload.append(previous ? encodeAgainst(*previous, now) : encodeWhole(now));
    return frame(payload);
}

QByteArray fileHead()
{
    QByteArray out;
    putU32(out, historyMagic);
    putU32(out, historyVersion);
    return out;
}

FolderList foldersOf(const HistorySnapshot& s)
{
    // Of use only for a decoded snapshot; the others carry no folder lists.
    return FolderList { s.paths, s.values };
}

// The next free name "NAME.broken", "NAME.2.broken", ...
QString asideName(const QString& path)
{
    QString aside = path + QStringLiteral(".broken");
    // exists follows links, so a dangling link needs the second test; its name would otherwise
    // pass for free.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".%1.broken").arg(n);
    return aside;
}

bool syncFile(QFile& file)
{
    // flush hands Qt's buffer to the system, the call after it waits for the disk. Without the
    // flush, bytes still in the buffer would be left out.
    if (!file.flush())
        return false;
#if defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

std::mutex reportedMutex;
QSet<QString> reported;

} // namespace

bool HistorySnapshot::relativePath(const QString& tree, const QString& path, QString* relative)
{
    if (path == tree) {
        *relative = QString(QLatin1String(""));
        return true;
    }
    // A root such as "/" already ends in the separator: "/home" under "/" is "home". Otherwise a
    // slash must come next, so "/data2" is not under "/data", and "/data/" with nothing behind it
    // is refused too.
    const bool rootLike = tree.endsWith(QLatin1Char('/'));
    if (!path.startsWith(tree) || path.size() <= tree.size() + (rootLike ? 0 : 1))
        return false;
    if (!rootLike && path.at(tree.size()) != QLatin1Char('/'))
        return false;
    *relative = path.mid(tree.size() + (rootLike ? 0 : 1));
    return true;
}

QString HistorySnapshot::absolutePath(const QString& relative) const
{
    if (relative.isEmpty())
        return tree;
    return tree.endsWith(QLatin1Char('/')) ? tree + relative : tree + QLatin1Char('/') + relative;
}

bool HistorySnapshot::covers(const QString& path) const
{
    QString unused;
    return relativePath(tree, path, &unused);
}

void HistoryFile::setLimits(const Limits& limits)
{
    // At least one snapshot, the one being appended, and at least the size of the file head.
    limitSnapshots.store(std::max(1, limits.snapshotsPerTree));
    limitBytes.store(std::max<qint64>(headBytes, limits.maxBytes));
}

HistoryFile::Limits HistoryFile::limits()
{
    Limits l;
    l.snapshotsPerTree = limitSnapshots.load();
    l.maxBytes = limitBytes.load();
    return l;
}

void HistoryFile::readLimits(const QJsonObject& settings, int* snapshots, int* megabytes)
{
    const QJsonValue count = settings.value(QLatin1String("historySnapshots"));
    // A missing key, another type or a number out of range leaves the caller's value alone; a
    // fraction is cut off, 2.9 to 2.
    if (count.isDouble() && count.toDouble() >= 1 && count.toDouble() <= 100000)
        *snapshots = int(count.toDouble());
    const QJsonValue size = settings.value(QLatin1String("historyMaxMB"));
    if (size.isDouble() && size.toDouble() >= 1 && size.toDouble() <= 1024 * 1024)
        *megabytes = int(size.toDouble());
}

void HistoryFile::loadLimits(const QString& settingsPath)
{
    Limits l = limits();
    // Starts from the limits in force, so settings that name only one of the two leave the other,
    // in whole megabytes.
    int snapshots = l.snapshotsPerTree;
    int megabytes = int(l.maxBytes / (1024 * 1024));
    loadJson(settingsPath, [&](const QJsonObject& o) { readLimits(o, &snapshots, &megabytes); });
    l.snapshotsPerTree = snapshots;
    l.maxBytes = qint64(megabytes) * 1024 * 1024;
    setLimits(l);
}

QString HistoryFile::fileName(QChar drive)
{
    // A slash cannot stand in a file name.
    if (drive == QLatin1Char('/'))
        return QStringLiteral("root_drive.history");
    return QStringLiteral("%1_drive.history").arg(drive);
}

HistoryFile::Contents HistoryFile::read(const QString& path, const DecodeChoice& decode)
{
    Contents c;
    QFile file;
    qint64 size = 0;
    // A dangling link does not count as absent: it goes on to the open, and a failure there is
    // told as NotFile.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return c;
    if (!openRegularFile(file, path, &size, &c.reason)) {
        c.state = State::NotFile;
        return c;
    }
    // Mapped when it can be: a long history is not copied to be read.
    if (size > 0) {
        // fromRawData only points into the mapping. What parse keeps is copied into its own
        // strings and numbers, so the result outlives the unmap; a field that pointed into bytes
        // would not.
        if (uchar* mapped = file.map(0, size)) {
            const QByteArray bytes
                = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), int(std::min<qint64>(size, INT_MAX)));
            c = parse(bytes, decode);
            file.unmap(mapped);
            return c;
        }
    }
    return parse(file.readAll(), decode);
}

HistoryFile::Contents HistoryFile::parse(const QByteArray& bytes, const DecodeChoice& decode)
{
    Contents c;
    const qint64 size = bytes.size();
    c.fileBytes = size;
    if (size == 0)
        return c;
    const char* data = bytes.constData();
    if (size < headBytes || qFromBigEndian<quint32>(data) != historyMagic) {
        c.state = State::Foreign;
        return c;
    }
    const quint32 version = qFromBigEndian<quint32>(data + 4);
    if (version != historyVersion) {
        c.state = version > historyVersion ? State::Newer : State::Foreign;
        return c;
    }
    c.state = State::Ok;
    qint64 pos = headBytes;
    // First pass: frames, checksums and heads, no folder lists. pos moves only past a record that
    // held, so after the loop it is the length of the good part.
    while (pos < size) {
        if (pos + 4 > size) {
            c.tailCut = true;
            break;
        }
        const qint64 length = qFromBigEndian<quint32>(data + pos);
        // An append that was interrupted leaves a record reaching past the end. tailCut tells this
        // from a failed checksum, because append treats the two differently.
        if (pos + frameBytes + length > size) {
            c.tailCut = true;
            break;
        }
        const char* payload = data + pos + 4;
        if (length == 0 || qFromBigEndian<quint64>(payload + length) != historyChecksum(payload, length))
            break;
        HistorySnapshot head;
        PayloadReader in(payload, length);
        if (!readHead(in, &head))
            break;
        head.recordOffset = pos;
        head.recordBytes = length + frameBytes;
        head.sequence = c.snapshots.size();
        c.snapshots.append(head);
        pos += length + frameBytes;
    }
    c.validBytes = pos;
    if (!decode)
        return c;

    // A tree's snapshots are decoded one after the other from its whole one,
    // up to the last one asked for.
    QVector<bool> wanted(c.snapshots.size());
    QHash<QString, int> lastWanted;
    // decode is asked in ascending order with the complete list of heads, before any folder is
    // decoded; HistoryBaseline settles its choice at index 0.
    for (int i = 0; i < c.snapshots.size(); ++i) {
        wanted[i] = decode(c.snapshots, i);
        if (wanted[i])
            lastWanted.insert(c.snapshots.at(i).tree, i);
    }
    QHash<QString, FolderList> state;
    for (int i = 0; i < c.snapshots.size(); ++i) {
        HistorySnapshot& s = c.snapshots[i];
        // A tree nobody asked for gives -1 and is skipped. If a tree has indices 0, 1 and 3 and
        // only 1 is wanted, 0 is decoded as a step towards it, 1 is kept and 3 is left alone.
        if (lastWanted.value(s.tree, -1) < i)
            continue;
        // The payload starts behind the 4 length bytes. readHead runs again to bring the new
        // reader to the folders.
        const qint64 length = s.recordBytes - frameBytes;
        PayloadReader in(data + s.recordOffset + 4, length);
        HistorySnapshot head;
        readHead(in, &head);
        FolderList now;
        bool ok = false;
        if (s.whole) {
            ok = decodeWhole(in, s.folderCount, &now);
        } else {
            // state holds the latest decoded list of each tree. A difference without one has
            // nothing to build on and counts as damage.
            const auto previous = state.constFind(s.tree);
            ok = previous != state.cend() && decodeAgainst(in, s.folderCount, *previous, &now);
        }
        if (!ok) {
            // Checks but does not decode: taken as damage from here on.
            c.validBytes = s.recordOffset;
            c.tailCut = false;
            c.snapshots.resize(i);
            break;
        }
        if (wanted[i]) {
            s.paths = now.paths;
            s.values = now.values;
            s.decoded = true;
        }
        state.insert(s.tree, std::move(now));
    }
    return c;
}

QString HistoryFile::problemText(const QString& path, const Contents& contents)
{
    const char* context = "HistoryFile";
    // The global fileName for paths; inside the class the plain name means the one that takes a
    // drive.
    const QString name = ::fileName(path);
    switch (contents.state) {
    case State::Missing:
        return QString();
    case State::Foreign:
        return QCoreApplication::translate(
            context, "履歴ファイル %1 は Dirkeep の履歴ファイルではないため読み込めません")
            .arg(name);
    case State::Newer:
        return QCoreApplication::translate(
            context, "履歴ファイル %1 は新しいバージョンの Dirkeep で書かれたため読み込めません")
            .arg(name);
    case State::NotFile:
        return QCoreApplication::translate(context, "履歴ファイル %1 を読み込めません (%2)").arg(name, contents.reason);
    case State::Ok:
        break;
    }
    if (contents.validBytes >= contents.fileBytes)
        return QString();
    if (contents.tailCut)
        return QCoreApplication::translate(
            context, "履歴ファイル %1 の最後の記録が途中で切れています。それより前の記録 %2 件は使えます")
            .arg(name)
            .arg(contents.snapshots.size());
    return QCoreApplication::translate(
        context, "履歴ファイル %1 の %2 バイト目から先が壊れています。それより前の記録 %3 件は使えます")
        .arg(name)
        .arg(contents.validBytes)
        .arg(contents.snapshots.size());
}

void HistoryFile::reportProblemOnce(const QString& path, const Contents& contents)
{
    const QString text = problemText(path, contents);
    if (text.isEmpty())
        return;
    {
        // The lock covers the set alone. Logging and the report come after it is released, so a
        // report handler that ends up here again does not block on it.
        const std::lock_guard<std::mutex> lock(reportedMutex);
        // Once per file and kind of problem.
        const QString key = QFileInfo(path).absoluteFilePath() + QLatin1Char('|') + QString::number(int(contents.state))
            + (contents.tailCut ? QLatin1Char('c') : QLatin1Char('d'));
        if (reported.contains(key))
            return;
        reported.insert(key);
    }
    qCWarning(lcFileDB).noquote() << text;
    reportWarning(text, 0);
}

bool HistoryFile::append(
    const QString& path, const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs, QString* reason)
{
    const char* context = "HistoryFile";
    // The snapshot in the file's order.
    FolderList now;
    {
        // relative keeps one entry per input folder, empty for those outside the tree, so an index
        // means the same in both lists. For tree "/d" and folders "/d/b", "/x", "/d/a", order is
        // 0, 2 and sorts to 2, 0.
        QVector<int> order;
        QVector<QString> relative;
        relative.reserve(folders.size());
        for (const HistoryFolder& f : folders) {
            QString rel;
            if (HistorySnapshot::relativePath(tree, f.path, &rel)) {
                order.append(relative.size());
                relative.append(rel);
            } else {
                relative.append(QString());
            }
        }
        std::sort(order.begin(), order.end(), [&relative](int a, int b) { return relative.at(a) < relative.at(b); });
        now.paths.reserve(order.size());
        now.values.reserve(order.size());
        for (int k : qAsConst(order)) {
            // One record per folder: a path met twice keeps its last figures.
            if (!now.paths.isEmpty() && now.paths.constLast() == relative.at(k)) {
                now.values.last() = folders.at(k).values;
                continue;
            }
            now.paths.append(relative.at(k));
            now.values.append(folders.at(k).values);
        }
    }

    QByteArray bytes;
    Contents c;
    {
        QFile file;
        qint64 size = 0;
        QString why;
        const bool present = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        if (present && openRegularFile(file, path, &size, &why)) {
            // bytes is a copy of its own, so the old records stay at hand after the file is
            // closed, renamed or replaced.
            bytes = file.readAll();
            file.close();
            c = parse(bytes);
        } else if (present) {
            c.state = State::NotFile;
            c.reason = why;
        }
    }
    // A file that cannot be used is not overwritten: it gets another name first, and if that fails
    // nothing is recorded.
    if (!c.usable()) {
        reportProblemOnce(path, c);
        const QString aside = asideName(path);
        if (!QFile::rename(path, aside)) {
            if (reason)
                *reason = QCoreApplication::translate(
                    context, "履歴ファイル %1 を別の名前で残せないため、記録を追加できません")
                              .arg(::fileName(path));
            return false;
        }
        reportWarning(QCoreApplication::translate(
                          context, "読み込めない履歴ファイルを %1 として残し、新しい履歴ファイルを作ります")
                          .arg(::fileName(aside)),
            0);
        bytes.clear();
        c = Contents();
    } else if (c.validBytes < c.fileBytes) {
        reportProblemOnce(path, c);
        // Damage, not a cut write: the bytes are kept as they were.
        if (!c.tailCut)
            QFile::copy(path, asideName(path));
    }

    const Limits limits = HistoryFile::limits();
    // Which snapshots stay: per tree at most the limit (the new one counted),
    // then the oldest go while the file would be larger than allowed.
    QVector<bool> keep(c.snapshots.size(), true);
    {
        // Starts at 1 for the new snapshot. With a limit of 3, the two latest old ones count as 2
        // and 3 and stay, the next reaches 4 and goes. Other trees are not touched here.
        int sameTree = 1;
        for (int i = c.snapshots.size() - 1; i >= 0; --i) {
            if (c.snapshots.at(i).tree == tree && ++sameTree > limits.snapshotsPerTree)
                keep[i] = false;
        }
    }
    int previousIndex = -1;
    // The newest kept snapshot of this tree is the one the new record is written against; with
    // none, the new record is whole.
    for (int i = c.snapshots.size() - 1; i >= 0 && previousIndex < 0; --i) {
        if (keep[i] && c.snapshots.at(i).tree == tree)
            previousIndex = i;
    }

    // Each further round has either one snapshot fewer to keep or a shorter list, so the loop
    // ends.
    for (int attempt = 0;; ++attempt) {
        // The first kept snapshot of each tree must be whole; the previous
        // snapshot of this tree is needed to write the new one against.
        QHash<QString, int> firstKept;
        for (int i = 0; i < c.snapshots.size(); ++i) {
            if (keep[i] && !firstKept.contains(c.snapshots.at(i).tree))
                firstKept.insert(c.snapshots.at(i).tree, i);
        }
        QVector<bool> rewrite(c.snapshots.size(), false);
        bool dropping = false;
        for (int i = 0; i < c.snapshots.size(); ++i) {
            dropping = dropping || !keep[i];
            // Snapshots go from a tree's old end, so only its first kept one can lose its
            // predecessor. That one is written out whole; the differences after it still fit,
            // because its folders stay the same.
            rewrite[i] = keep[i] && !c.snapshots.at(i).whole && firstKept.value(c.snapshots.at(i).tree) == i;
        }
        const Contents decoded = parse(bytes, [&](const QVector<HistorySnapshot>&, int i) {
            return i < rewrite.size() && (rewrite[i] || i == previousIndex);
        });
        // The first parse looked at frames and heads only; this one decodes folders as well and
        // may end at an earlier record. keep and previousIndex are then cut to the new list.
        if (decoded.snapshots.size() != c.snapshots.size()) {
            // Cannot happen for bytes that parsed before; keep what decodes.
            c = decoded;
            keep.resize(c.snapshots.size());
            if (previousIndex >= c.snapshots.size())
                previousIndex = -1;
            continue;
        }
        const FolderList previous = previousIndex >= 0 ? foldersOf(decoded.snapshots.at(previousIndex)) : FolderList();
        const QByteArray added = record(tree, timeMs, previousIndex >= 0 ? &previous : nullptr, now);

        QVector<QByteArray> rewritten(c.snapshots.size());
        // The size the finished file would have: head, new record, and each kept record in the
        // form it will be written.
        qint64 total = headBytes + added.size();
        for (int i = 0; i < c.snapshots.size(); ++i) {
            if (!keep[i])
                continue;
            const HistorySnapshot& s = decoded.snapshots.at(i);
            if (rewrite[i]) {
                rewritten[i] = record(s.tree, s.timeMs, nullptr, foldersOf(s));
                total += rewritten[i].size();
            } else {
                total += s.recordBytes;
            }
        }
        if (total > limits.maxBytes) {
            // The oldest kept snapshot goes; the new one always stays.
            const auto oldest = std::find(keep.begin(), keep.end(), true);
            // With nothing left to drop, the new snapshot is written even if it is larger than the
            // limit on its own.
            if (oldest != keep.end()) {
                *oldest = false;
                // The oldest kept snapshot being the previous one means that this tree has no
                // other left, so the next round writes the new one whole.
                if (int(oldest - keep.begin()) == previousIndex)
                    previousIndex = -1;
                continue;
            }
        }

        if (!dropping && c.usable()) {
            // Appended in place after the whole records.
            QFile file(path);
            // Without a single good record the file starts over from byte 0, head included.
            const bool fresh = c.snapshots.isEmpty();
            if (!file.open(QIODevice::ReadWrite)) {
                if (reason)
                    *reason = file.errorString();
                return false;
            }
            // A cut or damaged tail is removed before the new record is written. Behind it the
            // record would be lost, since parse stops at the first bad one.
            const qint64 end = fresh ? 0 : c.validBytes;
            bool ok = file.size() == end || file.resize(end);
            ok = ok && file.seek(end);
            if (ok && fresh)
                ok = file.write(fileHead()) == headBytes;
            // Success is reported only after the sync.
            ok = ok && file.write(added) == added.size() && syncFile(file);
            if (!ok) {
                // Fetched before the resize, which could replace the error text.
                const QString why = file.errorString();
                // What was written of the new record goes; the rest stays.
                file.resize(end);
                file.close();
                if (reason)
                    *reason = why;
                return false;
            }
            return true;
        }

        ReplacingFile out(path);
        bool ok = out.open();
        ok = ok && out.write(fileHead()) == headBytes;
        for (int i = 0; ok && i < c.snapshots.size(); ++i) {
            if (!keep[i])
                continue;
            // Records not rewritten go over byte for byte. Nothing in them depends on their place
            // in the file, so length and checksum still hold.
            const HistorySnapshot& s = decoded.snapshots.at(i);
            const QByteArray raw = rewrite[i]
                ? rewritten[i]
                : QByteArray::fromRawData(bytes.constData() + s.recordOffset, int(s.recordBytes));
            ok = out.write(raw) == raw.size();
        }
        ok = ok && out.write(added) == added.size();
        if (ok && out.commit())
            return true;
        // The reason is read before discard ends the attempt.
        if (reason)
            *reason = out.failureReason();
        out.discard();
        return false;
    }
}

bool HistoryFile::appendForDrive(QChar drive, const QString& tree, const QVector<HistoryFolder>& folders)
{
    // The text of a failure goes to the log; the caller gets only false.
    QString reason;
    if (append(fileName(drive), tree, folders, QDateTime::currentMSecsSinceEpoch(), &reason))
        return true;
    qCWarning(lcFileDB).noquote() << fileName(drive) << reason;
    return false;
}
