#include "treemapcontent.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "support/dirreader.h"

using Entry = TreemapLayout::Entry;
using Kind = TreemapLayout::Kind;

namespace {
// The share of the known bytes each unmeasured folder gets at least, so that
// it stays visible in the picture.
constexpr double unmeasuredMinShare = 0.02;

} // namespace

bool TreemapContent::recordSizes(
    const FolderIndex& index, const FolderIndex::Record& record, SizeBasis basis, qint64* total, qint64* files)
{
    *total = record.total;
    *files = record.files;
    if (basis == SizeBasis::Length)
        return true;
    if (record.allocated < 0)
        return false;
    *total = record.allocated;
    qint64 below = 0;
    for (const FolderIndex::Record& r : index.children(record.path)) {
        if (r.allocated < 0)
            return true; // the folder's own files keep their length
        below = MeasuredSize::add(below, r.allocated);
    }
    *files = std::max<qint64>(0, record.allocated - below);
    return true;
}

qint64 TreemapContent::unmeasuredWeight(qint64 known, qint64 recordedTotal, int count)
{
    if (count <= 0)
        return 0;
    if (known <= 0)
        return 1; // nothing known: every unmeasured folder the same
    const qint64 rest = recordedTotal > known ? (recordedTotal - known) / count : 0;
    const qint64 least = std::max<qint64>(1, qint64(double(known) * unmeasuredMinShare));
    const qint64 most = std::max<qint64>(1, known / count);
    return std::min(std::max(rest, least), std::max(most, rest));
}

TreemapContent::Top TreemapContent::top(const QString& folder, const FolderIndex& index, SizeBasis basis)
{
    Top result;
    FolderIndex::Record own;
    result.recorded = index.find(folder, &own);
    qint64 ownTotal = 0;
    qint64 ownFiles = 0;
    if (result.recorded && !recordSizes(index, own, basis, &ownTotal, &ownFiles))
        ++result.allocatedUnknown;

    // One lookup table for the sub-folders, instead of a search per entry.
    QHash<QString, FolderIndex::Record> records;
    const QVector<FolderIndex::Record> children = index.children(folder);
    records.reserve(children.size());
    for (const FolderIndex::Record& r : children)
        records.insert(r.path, r);

    QStringList unmeasured;
    qint64 known = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            const auto record = records.constFind(path);
            if (record != records.cend()) {
                qint64 total = 0;
                qint64 files = 0;
                if (!recordSizes(index, *record, basis, &total, &files))
                    ++result.allocatedUnknown;
                result.entries.append(Entry { path, total, Kind::Folder, files, record->lowerBound });
                known = MeasuredSize::add(known, total);
            } else {
                unmeasured.append(path);
            }
        } else {
            // Files, and links with their own bytes, never their target's.
            const qint64 bytes = DirReader::entryInfo(path).size.bytes(basis);
            result.entries.append(Entry { path, bytes, Kind::File });
            known = MeasuredSize::add(known, bytes);
        }
    }
    result.unmeasured = unmeasured.size();
    const qint64 weight = unmeasuredWeight(known, result.recorded ? ownTotal : 0, unmeasured.size());
    for (const QString& path : qAsConst(unmeasured))
        result.entries.append(Entry { path, weight, Kind::Unmeasured });
    result.total = result.recorded ? std::max(ownTotal, known) : known;
    return result;
}

QVector<Entry> TreemapContent::inside(const FolderIndex& index, const Entry& folder, SizeBasis basis)
{
    const QVector<FolderIndex::Record> records = index.children(folder.path);
    QVector<Entry> entries;
    entries.reserve(records.size() + 1);
    for (const FolderIndex::Record& r : records) {
        qint64 total = 0;
        qint64 files = 0;
        recordSizes(index, r, basis, &total, &files);
        entries.append(Entry { r.path, total, Kind::Folder, files, r.lowerBound });
    }
    if (folder.files > 0)
        entries.append(Entry { folder.path, folder.files, Kind::Files });
    return entries;
}
