#pragma once

#include <atomic>
#include <functional>

#include <QString>

// Where a scan delivers what it finds. The scanner calls these one at a time
// (never two at once), so the receiver needs no lock of its own for them.
struct ScanSink {
    // One call per plain folder, each after the calls of all its descendants.
    std::function<void(const QString& path, qint64 total, qint64 files)> folder;
    // One call per symbolic link (or junction) to a folder met as a sub-folder.
    std::function<void(const QString& linkPath, const QString& target)> link;
    // The folder being visited, for progress display; may be called often.
    std::function<void(const QString& path)> visiting;
};

// Measures every folder below a root: total and files bytes, links recorded
// instead of entered. Checks the stop flag between folders.
class FolderScanner final {
public:
    explicit FolderScanner(const std::atomic_bool* stop = nullptr);
    ~FolderScanner();

    // Returns the root's total (0 when it cannot be listed).
    qint64 scan(const QString& root, const ScanSink& sink);

private:
    const std::atomic_bool* m_stop;
};
