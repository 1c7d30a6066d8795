#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "support/measuredsize.h"

class FileTally;

// Where a scan delivers what it finds. The scanner calls these one at a time
// (never two at once), so the receiver needs no lock of its own for them.
// They may come from any of the scanner's threads.
struct ScanSink {
    // One call per plain folder, each after the calls of all its descendants:
    // the whole tree below it and the entries directly in it.
    std::function<void(const QString& path, const MeasuredSize& total, const MeasuredSize& files)> folder;
    // A folder that could not be read, or only in part: error is the system's
    // reason (an errno, such as EACCES). Its record, and those of the folders
    // above it, leave something out. Comes before the folder's own record.
    std::function<void(const QString& path, int error)> unreadable;
    // One call per symbolic link (or junction) to a folder met as a sub-folder.
    std::function<void(const QString& linkPath, const QString& target)> link;
    // The folder being visited, for progress display; may be called often.
    std::function<void(const QString& path)> visiting;
    // Once per file met under several names, after the walk: the name that
    // carries its bytes and the other names (full paths, the system's bytes).
    std::function<void(quint64 device, quint64 inode, const QByteArray& counted, const std::vector<QByteArray>& others)>
        linkedFile;
    // Where single files are tallied (the largest, the kinds); null: nowhere.
    // Each walking thread keeps its own tally, merged into this one at the end.
    FileTally* tally = nullptr;
};

// One folder's own files and plain sub-folders, counted as the analysis
// counts them.
struct FolderListing {
    MeasuredSize files;
    // Full paths of the plain sub-folders, hidden ones included, links not.
    QStringList subFolders;
};

// Measures every folder below a root: total and files bytes, links recorded
// instead of entered. Checks the stop flag between folders.
//
// Where the system offers it (POSIX), the walk reads folders with system calls
// relative to their parents' handles on several threads, enters each folder at
// most once (by device and inode) and never enters a virtual file system such
// as proc or sysfs. A folder that cannot be entered for one of these reasons,
// or cannot be listed at all (no access, vanished), is reported with total and
// files 0. Elsewhere (Windows) it walks with Qt's directory iterator. Neither
// walk recurses, so a tree of any depth is fine.
//
// After a stop, scan() returns 0 and no further calls reach the sink; folders
// reported before the stop were measured completely, the root never is.
class FolderScanner final {
public:
    explicit FolderScanner(const std::atomic_bool* stop = nullptr);
    ~FolderScanner();
    FolderScanner(const FolderScanner&) = delete;
    FolderScanner& operator=(const FolderScanner&) = delete;

    // Threads of the system-call walk, at least 1. By default the disk under
    // the root decides: one for a spinning disk, whose folders are then read
    // one at a time in inode order, several for others (StorageDevice).
    void setThreadCount(int count);
    // Folder handles the walk may keep open at once; beyond that, deeper folders
    // are reopened name by name from the root. 0: the system's share (default).
    void setHandleBudget(int count);
    // Walks with Qt's directory iterator even where the system calls are offered.
    void setIteratorWalk(bool on);

    // Reads one folder without entering its sub-folders (the roll-up of the
    // ancestors of an analysed folder). False when it cannot be read.
    static bool readFolder(const QString& path, FolderListing* listing);

    // Returns the root's total (0 when it cannot be listed or the scan stopped).
    qint64 scan(const QString& root, const ScanSink& sink);

    // Figures of the last scan: folder records and links reported, files counted.
    qint64 folderCount() const;
    qint64 linkCount() const;
    qint64 fileCount() const;
    // Folders that could not be opened or read, or whose entries could not all
    // be measured (gone ones not included): one sink.unreadable call each.
    qint64 unreadableCount() const;
    bool wasStopped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
