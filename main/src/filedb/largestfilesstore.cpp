/*
 * Holds the results of past analyses as trees keyed by their root path, keeps them in step with
 * removals and renames, and stores them in a checksummed binary file. Roots may lie inside one
 * another: put() clears those at or below a new root but leaves the ones above, and treeFor()
 * picks the deepest that fits. merged() joins two such stores by the times in analysed and edited.
 * read() and write() must agree on each field's order and width.
 */
#include "largestfilesstore.h"

#include <algorithm>

#include <QDataStream>
#include <QFile>
#include <QHash>

#include "support/fileutil.h"

namespace {
constexpr quint32 storeMagic = 0x444B4C46; // "DKLF"
constexpr quint32 storeVersion = 1;
// Nothing sane holds more; a count beyond is damage.
constexpr quint32 maxTrees = 100000;
constexpr quint32 maxEntries = 10000000;

// The FNV-1a hash, which takes each byte in before multiplying, so the order of the bytes counts
// too. Any change to it makes read() refuse the files already written.
quint64 checksum(const QByteArray& bytes)
{
    quint64 h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (!path.startsWith(folder))
        return false;
    // The character after the prefix must be a slash, or "/ab" would pass as lying below "/a". A
    // folder such as "/" brings its own slash. The index is in range, as path is longer than
    // folder here.
    return folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

// Which of two trees of one root is the newer.
bool newer(const AnalysedTree& a, const AnalysedTree& b)
{
    // False when both times are equal, so merged() then keeps the tree it met first, the one from
    // disk.
    return a.analysed != b.analysed ? a.analysed > b.analysed : a.edited > b.edited;
}
} // namespace

QVector<LargestFile> AnalysedTree::filesBelow(const QString& folder) const
{
    QVector<LargestFile> below;
    for (const LargestFile& f : files) {
        // An entry whose path is folder itself is left out.
        if (isAtOrBelow(f.path, folder) && f.path != folder)
            below.append(f);
    }
    return below;
}

void LargestFilesStore::put(const AnalysedTree& tree)
{
    trees.erase(std::remove_if(trees.begin(), trees.end(),
                    [&tree](const AnalysedTree& t) { return isAtOrBelow(t.root, tree.root); }),
        trees.end());
    trees.append(tree);
}

std::optional<AnalysedTree> LargestFilesStore::treeFor(const QString& folder) const
{
    const AnalysedTree* best = nullptr;
    for (const AnalysedTree& t : trees) {
        // All roots that pass hold the same folder, so each is a start of the next and the longest
        // is the deepest: for "/a/b/c", "/a/b" wins over "/a".
        if (isAtOrBelow(folder, t.root) && (!best || t.root.size() > best->root.size()))
            best = &t;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<AnalysedTree> LargestFilesStore::treeAt(const QString& folder) const
{
    for (const AnalysedTree& t : trees) {
        if (t.root == folder)
            return t;
    }
    return std::nullopt;
}

bool LargestFilesStore::removeEntry(const QString& path, bool isFolder, qint64 now)
{
    bool changed = false;
    for (AnalysedTree& t : trees) {
        // A tree rooted at path itself is not edited entry by entry; for a folder it is dropped
        // whole further down.
        if (!isAtOrBelow(path, t.root) || path == t.root)
            continue;
        // Runs backwards, because remove() shifts the later entries down and a forward walk would
        // skip one.
        for (int i = t.files.size() - 1; i >= 0; --i) {
            const LargestFile& f = t.files.at(i);
            if (isFolder ? !isAtOrBelow(f.path, path) : f.path != path)
                continue;
            // The extension is taken from the last part of the path, so that a dot in a folder's
            // name does not count as one.
            if (!isFolder) {
                // Its bytes and its name leave its kind.
                const QString extension = KindTotals::extensionOf(f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1));
                for (KindTotal& k : t.kinds) {
                    if (k.extension != extension)
                        continue;
                    // The totals stop at zero, should the recorded file be larger than what its
                    // kind still holds.
                    k.size.length = std::max<qint64>(0, k.size.length - f.length);
                    k.size.allocated = std::max<qint64>(0, k.size.allocated - f.allocated);
                    k.size.files = std::max<qint64>(0, k.size.files - 1);
                }
            }
            t.files.remove(i);
            changed = true;
        }
        if (changed)
            t.edited = now;
    }
    // A tree whose root went goes with it.
    const int before = trees.size();
    if (isFolder)
        trees.erase(std::remove_if(trees.begin(), trees.end(),
                        [&path](const AnalysedTree& t) { return isAtOrBelow(t.root, path); }),
            trees.end());
    return changed || trees.size() != before;
}

// Swaps the leading oldPath for newPath in roots and files alike. With "/a/b" renamed to "/a/c",
// "/a/b/x" becomes "/a/c/x", and "/a/bc" stays.
bool LargestFilesStore::renameEntry(const QString& oldPath, const QString& newPath, qint64 now)
{
    bool changed = false;
    const auto moved = [&](QString& p) {
        if (!isAtOrBelow(p, oldPath))
            return false;
        p = newPath + p.mid(oldPath.size());
        return true;
    };
    for (AnalysedTree& t : trees) {
        bool touched = moved(t.root);
        for (LargestFile& f : t.files)
            touched = moved(f.path) || touched;
        if (touched) {
            t.edited = now;
            changed = true;
        }
    }
    return changed;
}

LargestFilesStore LargestFilesStore::merged(const LargestFilesStore& disk, const LargestFilesStore& own)
{
    // First one tree per root is chosen, and only then are the roots compared with each other, so
    // an outdated copy cannot push out a tree inside it.
    QHash<QString, AnalysedTree> byRoot;
    for (const LargestFilesStore* s : { &disk, &own }) {
        for (const AnalysedTree& t : s->trees) {
            auto it = byRoot.find(t.root);
            if (it == byRoot.end())
                byRoot.insert(t.root, t);
            else if (newer(t, *it))
                *it = t;
        }
    }
    LargestFilesStore result;
    for (const AnalysedTree& t : qAsConst(byRoot)) {
        bool superseded = false;
        for (const AnalysedTree& other : qAsConst(byRoot)) {
            // Only a strictly later analysis of an enclosing root replaces a tree. With "/a"
            // analysed at 200, "/a/b" from 100 goes, while one from 200 or 300 stays.
            if (other.root != t.root && isAtOrBelow(t.root, other.root) && other.analysed > t.analysed) {
                superseded = true;
                break;
            }
        }
        if (!superseded)
            result.trees.append(t);
    }
    // The hash has no fixed order; sorting by root gives the same list each time.
    std::sort(result.trees.begin(), result.trees.end(),
        [](const AnalysedTree& a, const AnalysedTree& b) { return a.root < b.root; });
    return result;
}

bool LargestFilesStore::read(const QString& path)
{
    // Cleared before anything can fail, so a false result leaves the store empty, not with old
    // trees.
    trees.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = file.readAll();
    // Magic and version take 4 bytes each and the checksum 8: 16 bytes surround the body.
    if (all.size() < 16)
        return false;
    QDataStream head(all);
    quint32 magic = 0;
    quint32 version = 0;
    head >> magic >> version;
    if (magic != storeMagic || version != storeVersion)
        return false;
    const QByteArray body = all.mid(8, all.size() - 16);
    QDataStream tail(all.right(8));
    quint64 sum = 0;
    tail >> sum;
    // Checked before any field is parsed; the magic and version lie outside the sum and are
    // compared directly above.
    if (sum != checksum(body))
        return false;
    QDataStream in(body);
    quint32 count = 0;
    in >> count;
    if (count > maxTrees)
        return false;
    // Trees gather here and reach the member only when the whole body was read.
    QVector<AnalysedTree> found;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        AnalysedTree t;
        quint32 files = 0;
        in >> t.root >> t.analysed >> t.edited >> t.limit >> files;
        // The cap comes before the loop, so a wrong count cannot start a huge run; the loops also
        // stop at the first failed read.
        if (files > maxEntries)
            return false;
        for (quint32 j = 0; j < files && in.status() == QDataStream::Ok; ++j) {
            LargestFile f;
            in >> f.path >> f.length >> f.allocated >> f.modified;
            t.files.append(f);
        }
        quint32 kinds = 0;
        in >> kinds;
        if (kinds > maxEntries)
            return false;
        for (quint32 j = 0; j < kinds && in.status() == QDataStream::Ok; ++j) {
            KindTotal k;
            in >> k.extension >> k.size.length >> k.size.allocated >> k.size.files;
            t.kinds.append(k);
        }
        found.append(t);
    }
    // Bytes left over are refused like a short read, since either means that the layout does not
    // match.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    trees = found;
    return true;
}

bool LargestFilesStore::write(const QString& path, QString* reason) const
{
    // Built in memory first, because the checksum needs the finished bytes.
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out << quint32(trees.size());
        for (const AnalysedTree& t : trees) {
            // The casts fix the width of each count in the file. A field added or moved here needs
            // the same change in read(), and a new storeVersion so that files of the old layout
            // are turned away.
            out << t.root << t.analysed << t.edited << qint32(t.limit) << quint32(t.files.size());
            for (const LargestFile& f : t.files)
                out << f.path << f.length << f.allocated << f.modified;
            out << quint32(t.kinds.size());
            for (const KindTotal& k : t.kinds)
                out << k.extension << k.size.length << k.size.allocated << k.size.files;
        }
    }
    return saveBinary(
        path,
        [&body](QDataStream& stream) {
            stream << storeMagic << storeVersion;
            // Written raw, without the length that << would put before a byte array; read() cuts
            // the body out by position.
            stream.writeRawData(body.constData(), body.size());
            stream << checksum(body);
        },
        reason);
}

QString largestFileName(QChar drive)
{
    // A slash cannot be part of a file name, so this drive gets a word instead; a drive 'C' gives
    // "C_drive.largest".
    if (drive == QLatin1Char('/'))
        return QStringLiteral("root_drive.largest");
    return QStringLiteral("%1_drive.largest").arg(drive);
}
