#include "treemapcontent.h"

#include <algorithm>
#include <limits>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "filedb/folderfiles.h"
#include "support/dirreader.h"

using Entry = TreemapLayout::Entry;
using Kind = TreemapLayout::Kind;

namespace {
// The share of the known bytes each unmeasured folder gets at least, so that
// it stays visible in the picture.
constexpr double unmeasuredMinShare = 0.02;

void appendFiles(const FolderFiles::Listing& listing, SizeBasis basis, QVector<Entry>* entries)
{
    entries->reserve(entries->size() + listing.largest.size() + 1);
    for (const FolderFiles::File& file : listing.largest) {
        Entry entry { file.path, file.size.bytes(basis), Kind::File };
        entry.length = file.size.length;
        entry.allocated = file.size.allocated;
        entries->append(entry);
    }
    if (listing.restCount > 0) {
        Entry rest { QString(), listing.rest.bytes(basis), Kind::Other };
        rest.count = int(std::min<qint64>(listing.restCount, std::numeric_limits<int>::max()));
        rest.length = listing.rest.length;
        rest.allocated = listing.rest.allocated;
        entries->append(rest);
    }
}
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

TreemapContent::Top TreemapContent::top(const QString& folder, const FolderIndex& index, SizeBasis basis, int keepFiles)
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
    const FolderFiles::Listing listing = FolderFiles::list(folder, basis, keepFiles);
    for (const QString& path : listing.subFolders) {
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
    }
    // Files, and links with their own bytes, never their target's.
    appendFiles(listing, basis, &result.entries);
    for (const FolderFiles::File& file : listing.largest)
        known = MeasuredSize::add(known, file.size.bytes(basis));
    known = MeasuredSize::add(known, listing.rest.bytes(basis));
    result.unmeasured = unmeasured.size();
    const qint64 weight = unmeasuredWeight(known, result.recorded ? ownTotal : 0, unmeasured.size());
    for (const QString& path : qAsConst(unmeasured))
        result.entries.append(Entry { path, weight, Kind::Unmeasured });
    result.total = result.recorded ? std::max(ownTotal, known) : known;
    return result;
}

int TreemapContent::fileSlots(const QRect& inner, qint64 folderBytes, qint64 fileBytes, int minSide)
{
    if (fileBytes <= 0 || folderBytes <= 0 || inner.width() < minSide || inner.height() < minSide)
        return 0;
    const double share = std::min(1.0, double(fileBytes) / double(folderBytes));
    const double cell = 4.0 * std::max(1, minSide) * std::max(1, minSide);
    return int(std::min(double(1 << 20), double(inner.width()) * double(inner.height()) * share / cell));
}

QVector<Entry> TreemapContent::inside(const FolderIndex& index, const Entry& folder, SizeBasis basis, int fileSlots)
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
    if (folder.files <= 0)
        return entries;
    if (fileSlots <= 0) {
        entries.append(Entry { folder.path, folder.files, Kind::Files });
        return entries;
    }
    const FolderFiles::Listing listing = FolderFiles::list(folder.path, basis, fileSlots);
    if (!listing.listed) {
        // Gone or unreadable since it was measured: its files as recorded.
        entries.append(Entry { folder.path, folder.files, Kind::Files });
        return entries;
    }
    appendFiles(listing, basis, &entries);
    return entries;
}
