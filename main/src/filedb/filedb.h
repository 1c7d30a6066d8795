#pragma once

#include <memory>
#include <optional>

#include <QChar>
#include <QHash>
#include <QObject>
#include <QStringList>

#include "filedb/drivecache.h"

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
    // The drive's links in a table of their own, copied under the lock, so a
    // worker may read it while an analysis writes the registry; nothing
    // while the drive's cache is empty (no sizes and no links).
    static std::optional<QHash<QString, QString>> driveLinks(QChar drive);
    static void addLink(const QString& linkPath, const QString& targetPath);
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
