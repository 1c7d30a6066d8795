#pragma once

#include <memory>

#include <QChar>
#include <QObject>
#include <QStringList>

#include "filedb/drivecache.h"

// What is known of one folder's size. known: the folder has a record;
// lowerBound: its total leaves out sub-folders that were never measured.
struct SizeInfo {
    bool known = false;
    bool lowerBound = false;
    qint64 total = 0;
    qint64 files = 0;
};

// The program's memory of folder sizes and links: one DriveCache per drive,
// loaded from the cache files at start, filled by analyses, queried from any
// thread. Every access to the registry is serialised by one mutex.
class FileDB final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(FileDB)

public:
    FileDB();
    ~FileDB() override;

    static FileDB* instance();

    // Starts loading every cache file of the working directory (GUI thread).
    static void init();
    static qint64 folderSize(const QString& path);
    // A copy of the drive's cache, taken under the lock; created empty when absent.
    static DriveCache driveCache(QChar drive);
    static void addLink(const QString& linkPath, const QString& targetPath);
    // The folder's record and whether its total is whole (any thread).
    static SizeInfo sizeInfo(const QString& path);
    // After an entry has gone (moved to the trash): takes its bytes off the
    // parent's files (for a file) and off the totals of the parent and every
    // ancestor; a folder's own records and links, and its sub-folders', go.
    static void removeEntry(const QString& path, qint64 bytes, bool isFolder);
    // After a folder has been renamed or moved: its records and links, and
    // its sub-folders', move to the new path; when the parent changes, the
    // totals of the old and the new ancestors follow.
    static void renameEntry(const QString& oldPath, const QString& newPath);
    static QStringList linksTo(const QString& targetPath);
    // The letters that have an entry in the registry, in its order.
    static QList<QChar> cachedDrives();
    // Starts the folder-size analysis of a folder or a whole drive (GUI thread).
    // Refused with a status warning while another analysis runs.
    static void analize(const QString& path);
    // True from analize until the analysis task has ended.
    static bool isAnalysing();
    // Asks a running analysis to stop at the next folder; nothing of it is saved
    // to the cache file. Done automatically when the application quits.
    static void stopAnalysis();

signals:
    void signal_startAnalize();
    void signal_completeAnalize();
    void signal_startFileLoad();
    void signal_completeFileLoad();
    void signal_errorCache(const QString& path);

public:
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
