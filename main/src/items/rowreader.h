#pragma once

#include <memory>

#include <QFileInfo>
#include <QIcon>
#include <QString>
#include <QtGlobal>

class QCollatorSortKey;

// What a row of the file list shows of one entry, read off the GUI thread
// and applied to a row there.
struct RowFacts {
    // BrokenLink: a symbolic link whose target is missing, shown with its own
    // bytes and date.
    enum class Kind { File, Folder, FolderLink, BrokenLink };

    Kind kind = Kind::File;
    QString name; // column 0
    QIcon icon;
    QString timeText; // column 1, "yyyy/MM/dd hh:mm"
    qint64 time = -1; // modified, milliseconds since the epoch; -1 for link rows
    QString kindText; // column 2
    QString sizeText; // column 3: empty for links to folders and folders never measured
    // The sort key of column 3, counted as the analysis counts the entry: a
    // symbolic link to a file has its own bytes, not its target's.
    qint64 size = -1;
    bool sizeKnown = false; // false: no record for the folder (or a link row)
    bool lowerBound = false; // the totals miss sub-folders never measured or not read
    // Both measures, for the size basis the view shows (size above is the
    // length): a file's own, a folder's recorded tree. allocated is -1 for a
    // folder whose space on the disk is not known (or never measured).
    qint64 length = -1;
    qint64 allocated = -1;
    // A file's number of names (hard links); 1 for everything else.
    quint32 hardLinks = 1;
    // For a file with several names: the name an analysis of this run
    // counted its bytes under (empty when none met it). For a folder: how
    // many such files its total leaves out, counted under a name elsewhere.
    QString countedLinkName;
    int linkedLeftOut = 0;
    // Why the last analysis could not read this folder, or only part of it.
    QString unreadableReason;
    // A folder's total: when it was last confirmed (0 unknown), and whether
    // it follows the disk now.
    qint64 confirmed = 0;
    bool live = false;
    // Natural, case-insensitive sort keys of columns 0 and 2.
    std::shared_ptr<const QCollatorSortKey> nameKey;
    std::shared_ptr<const QCollatorSortKey> kindKey;
    // Set for a symbolic link to a folder and a broken link: its target as the link holds it.
    QString linkTargetText;
};

// Reads entries for the file list. One reader serves one listing on one
// thread: icons and kind texts are looked up once per kind (all folders,
// each file suffix), and each entry is asked of the file system once,
// through the QFileInfo the caller hands in (a directory iterator's knows
// the entry's type from the folder listing itself).
struct FolderTotals;

class RowReader final {
public:
    RowReader();
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // showFullPath: the name column shows the whole path (the row of a link's target).
    RowFacts read(const QFileInfo& info, const QString& path, bool showFullPath = false);
    // Whether read asks the folder database for a folder's totals (on by
    // default); off, a folder's size facts stay empty for the caller to fill
    // (takeFolderSize).
    void setReadsFolderTotals(bool reads);

    // The size column of a folder from the folder database, and its sort key.
    static void readFolderSize(const QString& path, RowFacts* facts);
    // The same from a folder's values as the folder database sent them.
    static void takeFolderSize(const FolderTotals& totals, RowFacts* facts);
    // The name a file with several names was counted under (see RowFacts).
    static QString readCountedLinkName(const QString& path);
    // A sort key that orders "file2" before "file10", ignoring letter case.
    static std::shared_ptr<const QCollatorSortKey> naturalKey(const QString& text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
