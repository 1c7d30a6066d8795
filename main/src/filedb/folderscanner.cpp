#include "folderscanner.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "filedb/drivecache.h"
#include "filedb/scanengine.h"
#include "support/dirreader.h"
#include "support/fileutil.h"
#include "support/shell.h"

namespace {

// The walk with Qt's directory iterator, for systems without DirReader: two
// listings per folder, junctions and symbolic links recorded, shortcuts
// skipped. The stack is the program's own, so depth costs heap, not stack.
ScanFigures iteratorScan(const QString& root, const ScanSink& sink, const std::atomic_bool* stop)
{
    struct Frame {
        QString path;
        QStringList subDirs;
        int next = 0;
        qint64 total = 0;
        qint64 files = 0;
    };
    const QString all = QStringLiteral("*");
    ScanFigures figures;
    std::vector<Frame> stack;
    stack.push_back(Frame { root, listDirs(root, all, 0, QDir::Hidden) });
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.subDirs.size()) {
            const QString sub = top.subDirs.at(top.next++);
            if (stop && stop->load()) {
                figures.stopped = true;
                return figures;
            }
            if (sink.visiting)
                sink.visiting(sub);
            const QFileInfo info(sub);
            // Qt lists links to pipes and devices with the folders as well;
            // they are no folders, and the file listing counts them.
            if (info.isShortcut() || (info.isSymLink() && !info.isDir()))
                continue;
            if (info.isJunction() || info.isSymLink()) {
                if (sink.link)
                    sink.link(sub, info.isJunction() ? readJunctionTarget(sub) : info.symLinkTarget());
                ++figures.links;
                // The link's own bytes belong to the folder it stands in.
                top.files = addSaturated(top.files, DirReader::ownSize(sub));
                continue;
            }
            QStringList subDirs = listDirs(sub, all, 0, QDir::Hidden);
            stack.push_back(Frame { sub, std::move(subDirs) });
            continue;
        }
        // System: pipes, sockets, devices and broken links are entries too.
        // Every entry counts its own size, a link never its target's.
        qint64 files = top.files;
        forEachFile(top.path, all, 0, QDir::Hidden | QDir::System, [&](const QString& file) {
            files = addSaturated(files, DirReader::ownSize(file));
            ++figures.files;
            return true;
        });
        const qint64 total = addSaturated(top.total, files);
        if (sink.folder)
            sink.folder(top.path, total, files);
        ++figures.folders;
        stack.pop_back();
        if (stack.empty())
            figures.rootTotal = total;
        else
            stack.back().total = addSaturated(stack.back().total, total);
    }
    return figures;
}

} // namespace

struct FolderScanner::Impl {
    const std::atomic_bool* stop = nullptr;
    int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    int handleBudget = 0;
    bool iteratorWalk = false;
    ScanFigures figures;
};

FolderScanner::FolderScanner(const std::atomic_bool* stop)
    : d(new Impl)
{
    d->stop = stop;
}

FolderScanner::~FolderScanner() = default;

void FolderScanner::setThreadCount(int count)
{
    d->threads = std::max(1, count);
}

void FolderScanner::setHandleBudget(int count)
{
    d->handleBudget = std::max(0, count);
}

void FolderScanner::setIteratorWalk(bool on)
{
    d->iteratorWalk = on;
}

qint64 FolderScanner::scan(const QString& root, const ScanSink& sink)
{
    if (!d->iteratorWalk && DirReader::isAvailable()) {
        ScanEngine engine(sink, d->stop, d->threads, d->handleBudget);
        d->figures = engine.run(root);
    } else {
        d->figures = iteratorScan(root, sink, d->stop);
    }
    return d->figures.stopped ? 0 : d->figures.rootTotal;
}

bool FolderScanner::readFolder(const QString& path, FolderListing* listing)
{
    *listing = FolderListing();
    const QString all = QStringLiteral("*");
    if (!DirReader::isAvailable()) {
        if (!QFileInfo(path).isDir())
            return false;
        forEachDir(path, all, 0, QDir::Hidden, [listing](const QString& sub) {
            const QFileInfo info(sub);
            if (info.isSymLink() && !info.isDir())
                return true;
            if (info.isJunction() || info.isSymLink())
                listing->fileBytes = addSaturated(listing->fileBytes, DirReader::ownSize(sub));
            else if (!info.isShortcut())
                listing->subFolders.append(sub);
            return true;
        });
        forEachFile(path, all, 0, QDir::Hidden | QDir::System, [listing](const QString& file) {
            listing->fileBytes = addSaturated(listing->fileBytes, DirReader::ownSize(file));
            return true;
        });
        return true;
    }
    DirReader::Identity id;
    const int handle = DirReader::openPath(toNativeBytes(path), &id);
    if (handle < 0)
        return false;
    DirListing found;
    std::vector<char> buffer;
    const bool ok = DirReader::read(handle, &found, &buffer);
    DirReader::close(handle);
    if (!ok)
        return false;
    listing->fileBytes = found.fileBytes + found.uniqueLinkedBytes();
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QByteArray& name : found.subDirs)
        listing->subFolders.append(prefix + fromNativeBytes(name));
    return true;
}

qint64 FolderScanner::folderCount() const
{
    return d->figures.folders;
}

qint64 FolderScanner::linkCount() const
{
    return d->figures.links;
}

qint64 FolderScanner::fileCount() const
{
    return d->figures.files;
}

bool FolderScanner::wasStopped() const
{
    return d->figures.stopped;
}
