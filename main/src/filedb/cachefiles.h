#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QChar>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "filedb/cacheclaims.h"
#include "filedb/drivecache.h"
#include "filedb/pendingsnapshots.h"
#include "support/cachefilelock.h"

class AnalysisRun;
class FileDB;
class FolderRegistry;
class QFileSystemWatcher;

// The drives' files in the working folder, one part of FileDB's private
// part: the load at start, the writes of "%1_drive.cache" with the second
// per-drive file (root_drive.alloc), "%1_drive.largest" and the history
// snapshot of an analysed tree, the writes of changes made since, and the
// take-in of what other processes wrote there. Members said to be guarded
// by the registry lock are guarded by registryMutex; the rest belong to the
// GUI thread or to the tasks as said.
class CacheFiles final {
public:
    CacheFiles(FileDB* owner, FolderRegistry* registryPart, AnalysisRun* runPart);
    ~CacheFiles();
    Q_DISABLE_COPY(CacheFiles)

    FileDB* q;
    FolderRegistry* registry;
    AnalysisRun* run;

    QFuture<void> loadFuture;
    QFutureWatcher<void> loadWatcher;
    // Set when the application quits: the cache load stops within a moment.
    std::atomic_bool loadStop { false };
    // A folder the process is about to analyse (and then quit): the load
    // does not work out which of its records leave something out. Set before
    // the load starts.
    QString measuredAgain;
    // Cache files the load refused. Guarded by the registry lock.
    QStringList refusedFiles;
    // Why the last analysis's cache file could not be written; empty when it
    // was. Written by the task, read after it; guarded by the registry lock.
    QString saveError;
    // One cache file write at a time, each with the registry as it is when
    // the write begins: a later write never holds older records.
    std::mutex saveMutex;
    // Drives whose records a rename or a move to the trash changed since
    // their file was last written. Guarded by the registry lock.
    QSet<QChar> changedDrives;
    // GUI thread: changes are gathered this long, then written once.
    QTimer changeSaveTimer;
    QFuture<void> changeSaveFuture;
    // Each drive's cache file as this process last read or wrote it; a file
    // that differs was written by another process. Guarded by the registry lock.
    QHash<QChar, FileStamp> knownStamps;
    // What background re-checks walked to their end, for the history with the
    // drive's next write.
    PendingSnapshots recheckSnapshots;
    // GUI thread, the window only: the watch on the working folder, and the
    // task that takes in what another process wrote there.
    std::unique_ptr<QFileSystemWatcher> folderWatch;
    QTimer takeInTimer;
    QFuture<void> takeInFuture;

    void startLoad();
    void loadTask();
    // Follows the working folder (GUI thread).
    void watch();
    // Under the cache lock: merges the drive's largest-files file with this
    // process's trees and writes it.
    void writeLargest(QChar drive);
    // rollUpFrom: the analysed folder whose ancestors are rewritten, once the
    // records other processes wrote meanwhile are in; empty for none.
    // snapshotTree: the analysed folder whose measured folders (the run's
    // `measured`) go to the drive's history after the write; empty for none.
    void saveResult(QChar drive, const QString& rollUpFrom = QString(), const QString& snapshotTree = QString());
    // Called under the registry lock: the drive's file is written soon.
    void noteDriveChanged(QChar drive);
    void startChangeSave();
    void saveChangedDrives();
    // Writes one drive's records; a failure is kept in saveError.
    bool writeCache(const DriveCache& cache, QChar drive);
    // Writes one drive's cache file under the working folder's lock: the file
    // is read again first and keeps every record this process did not claim.
    // Called under saveMutex.
    void writeMerged(QChar drive, const QString& rollUpFrom, const QString& snapshotTree = QString());
    // Puts disk, with this process's claims over it, in the drive's place in
    // the registry. takeClaims: this is a write, which answers for the claims
    // from here on; they are handed out in *taken. Keys whose lower-bound
    // marks are still to be worked out go to *fresh; *linksMoved tells
    // whether the links changed. True when the records changed.
    bool mergeIntoRegistry(
        QChar drive, const DriveCache& disk, bool takeClaims, CacheClaims* taken, QStringList* fresh, bool* linksMoved);
    // Works out the marks of records taken from another process (reads the disk).
    void settleLowerBounds(QChar drive, const QStringList& fresh);
    void startTakeIn();
    // Takes in the cache files other processes wrote (a worker task).
    void takeInOtherWrites();
};
