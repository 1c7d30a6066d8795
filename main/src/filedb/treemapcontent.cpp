#include "treemapcontent.h"

#include <algorithm>
#include <cmath>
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
// The bytes of a listing's files, kept or not.
qint64 listedBytes(const FolderFiles::Listing& listing, SizeBasis basis)
{
    qint64 sum = listing.rest.bytes(basis);
    for (const FolderFiles::File& file : listing.largest)
        sum = MeasuredSize::add(sum, file.size.bytes(basis));
    return sum;
}

// What a layout of the entries shares out.
qint64 sharedBytes(const QVector<Entry>& entries)
{
    qint64 sum = 0;
    for (const Entry& entry : entries)
        sum = MeasuredSize::add(sum, std::max<qint64>(0, entry.size));
    return sum;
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

qint64 TreemapContent::leastDrawn(const QRect& area, qint64 total, int minSide)
{
    const double pixels = double(area.width()) * double(area.height());
    if (minSide <= 1 || total <= 0 || pixels <= 0)
        return 0;
    const double side = minSide - 1;
    return qint64(std::floor(double(total) * side * side / pixels));
}

TreemapContent::Top TreemapContent::top(
    const QString& folder, const FolderIndex& index, SizeBasis basis, int keepFiles, const QRect& area, int minSide)
{
    Top own;
    FolderIndex::Record record;
    own.recorded = index.find(folder, &record);
    qint64 ownTotal = 0;
    qint64 ownFiles = 0;
    if (own.recorded && !recordSizes(index, record, basis, &ownTotal, &ownFiles))
        ++own.allocatedUnknown;

    // One lookup table for the sub-folders, instead of a search per entry.
    QHash<QString, FolderIndex::Record> records;
    const QVector<FolderIndex::Record> children = index.children(folder);
    records.reserve(children.size());
    for (const FolderIndex::Record& r : children)
        records.insert(r.path, r);

    const auto fill = [&](const FolderFiles::Listing& listing) {
        Top result = own;
        QStringList unmeasured;
        qint64 known = 0;
        for (const QString& path : listing.subFolders) {
            const auto found = records.constFind(path);
            if (found != records.cend()) {
                qint64 total = 0;
                qint64 files = 0;
                if (!recordSizes(index, *found, basis, &total, &files))
                    ++result.allocatedUnknown;
                result.entries.append(Entry { path, total, Kind::Folder, files, found->lowerBound });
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
    };

    // Files too small to be drawn are only counted, judged by the recorded
    // total: the picture shares out at least that much unless the folder
    // has shrunk since. Then, if a file left out could have been drawn in
    // what it holds now, it is listed again by that.
    const qint64 least = leastDrawn(area, own.recorded ? ownTotal : 0, minSide);
    const FolderFiles::Listing listing = FolderFiles::list(folder, basis, keepFiles, least);
    Top result = fill(listing);
    if (listing.largestUnderBound > 0
        && listing.largestUnderBound >= leastDrawn(area, sharedBytes(result.entries), minSide))
        result
            = fill(FolderFiles::list(folder, basis, keepFiles, leastDrawn(area, sharedBytes(result.entries), minSide)));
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

QVector<Entry> TreemapContent::inside(
    const FolderIndex& index, const Entry& folder, SizeBasis basis, int fileSlots, const QRect& inner, int minSide)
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
    // As at the top: files too small for the folder's rectangle by its
    // recorded total are only counted, listed again if one of them would
    // not be by what the folder holds now.
    const qint64 least = leastDrawn(inner, folder.size, minSide);
    FolderFiles::Listing listing = FolderFiles::list(folder.path, basis, fileSlots, least);
    if (listing.largestUnderBound > 0) {
        const qint64 shared = MeasuredSize::add(sharedBytes(entries), listedBytes(listing, basis));
        if (listing.largestUnderBound >= leastDrawn(inner, shared, minSide))
            listing = FolderFiles::list(folder.path, basis, fileSlots, leastDrawn(inner, shared, minSide));
    }
    if (!listing.listed) {
        // Gone or unreadable since it was measured: its files as recorded.
        entries.append(Entry { folder.path, folder.files, Kind::Files });
        return entries;
    }
    appendFiles(listing, basis, &entries);
    return entries;
}
