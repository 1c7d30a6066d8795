#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <QtGlobal>

struct DriveCache;

// The recorded sub-folders of every recorded folder of a drive, built once
// from a copy of its cache (after a load or an analysis), so that a picture
// of a folder can walk down its records without a pass over all of them.
class FolderIndex final {
public:
    struct Record {
        QString path;
        qint64 total = 0;
        qint64 files = 0;
        // The total leaves out sub-folders never measured.
        bool lowerBound = false;
        // The tree's space on the disk; -1 when not known.
        qint64 allocated = -1;
    };

    FolderIndex() = default;
    explicit FolderIndex(const DriveCache& cache);

    // The recorded sub-folders of a folder, in no particular order.
    QVector<Record> children(const QString& folder) const;
    // The record of a folder; false when it has none.
    bool find(const QString& path, Record* record) const;
    // How many records the index was built from.
    int recordCount() const { return m_count; }

    // The folder that holds path ("/a" for "/a/b", "/" for "/a", "C:/" for
    // "C:/a"); empty for a drive root or a path without a separator.
    static QString parentOf(const QString& path);

private:
    QHash<QString, QVector<Record>> m_children;
    // Records that have no parent among the paths (drive roots).
    QHash<QString, Record> m_tops;
    int m_count = 0;
};
