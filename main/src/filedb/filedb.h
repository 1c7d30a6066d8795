#pragma once

#include <memory>

#include <QChar>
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
    static void addLink(const QString& linkPath, const QString& targetPath);
    static QStringList linksTo(const QString& targetPath);
    // Starts the folder-size analysis of a folder or a whole drive (GUI thread).
    static void analize(const QString& path);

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
