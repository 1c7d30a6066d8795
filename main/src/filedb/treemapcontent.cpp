#include "treemapcontent.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

using Entry = TreemapLayout::Entry;
using Kind = TreemapLayout::Kind;

namespace {
// The share of the known bytes each unmeasured folder gets at least, so that
// it stays visible in the picture.
constexpr double unmeasuredMinShare = 0.02;

// The bytes a link occupies itself: the length of the target text it holds.
qint64 linkBytes(const QString& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
    return error ? 0 : qint64(target.native().size());
}
} // namespace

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

TreemapContent::Top TreemapContent::top(const QString& folder, const FolderIndex& index)
{
    Top result;
    FolderIndex::Record own;
    result.recorded = index.find(folder, &own);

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
        if (info.isSymLink()) {
            // A link counts its own bytes, never its target's.
            const qint64 bytes = linkBytes(path);
            result.entries.append(Entry { path, bytes, Kind::File });
            known += bytes;
        } else if (info.isDir()) {
            const auto record = records.constFind(path);
            if (record != records.cend()) {
                result.entries.append(Entry { path, record->total, Kind::Folder, record->files, record->lowerBound });
                known += record->total;
            } else {
                unmeasured.append(path);
            }
        } else {
            result.entries.append(Entry { path, info.size(), Kind::File });
            known += info.size();
        }
    }
    result.unmeasured = unmeasured.size();
    const qint64 weight = unmeasuredWeight(known, result.recorded ? own.total : 0, unmeasured.size());
    for (const QString& path : qAsConst(unmeasured))
        result.entries.append(Entry { path, weight, Kind::Unmeasured });
    result.total = result.recorded ? std::max(own.total, known) : known;
    return result;
}

QVector<Entry> TreemapContent::inside(const FolderIndex& index, const Entry& folder)
{
    const QVector<FolderIndex::Record> records = index.children(folder.path);
    QVector<Entry> entries;
    entries.reserve(records.size() + 1);
    for (const FolderIndex::Record& r : records)
        entries.append(Entry { r.path, r.total, Kind::Folder, r.files, r.lowerBound });
    if (folder.files > 0)
        entries.append(Entry { folder.path, folder.files, Kind::Files });
    return entries;
}
