#pragma once

#include <atomic>
#include <memory>

#include <QString>

#include "filedb/folderscanner.h"

// What a walk leaves behind besides the sink's calls.
struct ScanFigures {
    qint64 rootTotal = 0;
    qint64 folders = 0;
    qint64 files = 0;
    qint64 links = 0;
    // Folders that could not be opened or read (no access, an I/O error).
    qint64 unreadable = 0;
    bool stopped = false;
};

// The folder-size walk on system calls (DirReader): a few threads share the
// tree by stealing sub-folders from each other, and each folder's sum is
// formed when its last sub-folder is done, so its record follows all of its
// descendants'. The sink's calls are serialised by one lock.
class ScanEngine final {
public:
    ScanEngine(const ScanSink& sink, const std::atomic_bool* stop, int threads, int handleBudget);
    ~ScanEngine();
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // Each folder's entries measured in inode order (a spinning disk's walk).
    void setInodeOrder(bool on);

    ScanFigures run(const QString& root);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
