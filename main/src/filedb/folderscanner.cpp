#include "folderscanner.h"

#include <QDir>
#include <QFileInfo>

#include "support/fileutil.h"

// Straightforward placeholder: one recursive walk with QFileInfo.
namespace {
qint64 scanFolder(const QString& path, const ScanSink& sink, const std::atomic_bool* stop)
{
    qint64 total = 0;
    forEachDir(path, QStringLiteral("*"), 0, QDir::Hidden, [&](const QString& sub) {
        if (stop && stop->load())
            return false;
        if (sink.visiting)
            sink.visiting(sub);
        const QFileInfo info(sub);
        if (info.isSymLink()) {
            if (sink.link)
                sink.link(sub, info.symLinkTarget());
            return true;
        }
        total += scanFolder(sub, sink, stop);
        return true;
    });
    qint64 files = 0;
    forEachFile(path, QStringLiteral("*"), 0, QDir::Hidden, [&](const QString& file) {
        files += QFileInfo(file).size();
        return true;
    });
    total += files;
    if (sink.folder)
        sink.folder(path, total, files);
    return total;
}
} // namespace

FolderScanner::FolderScanner(const std::atomic_bool* stop)
    : m_stop(stop)
{
}

FolderScanner::~FolderScanner() = default;

qint64 FolderScanner::scan(const QString& root, const ScanSink& sink)
{
    return scanFolder(root, sink, m_stop);
}
