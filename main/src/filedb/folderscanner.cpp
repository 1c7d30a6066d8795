/*
 * Measures a folder tree and delivers the records through a sink, or lists one folder alone. A
 * scan goes to the threaded engine where system calls are offered and otherwise to the iterator
 * walk, and both return the same kind of figures, which the accessors then answer from until the
 * next scan replaces them. The iterator walk has two phases: a depth-first pass that reports
 * finished folders at once, and a settling pass that places the bytes of files with several names
 * before the folders held back for them are reported. Settings have to be made before the scan
 * that should use them.
 */
#include "folderscanner.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "filedb/drivecache.h"
#include "filedb/linkedfiles.h"
#include "filedb/filetally.h"
#include "filedb/scanengine.h"
#include "support/dirreader.h"
#include "support/fileutil.h"
#include "support/shell.h"
#include "support/storagedevice.h"

namespace {

// The walk with Qt's directory iterator, for systems without DirReader: two
// listings per folder, junctions and symbolic links recorded, shortcuts
// skipped. The stack is the program's own, so depth costs heap, not stack.
// A file with several names counts once, under its byte-smallest full path:
// the folders that hold such files, and their ancestors, keep their records
// back until the end of the walk, when it is known where each one counts.
ScanFigures iteratorScan(const QString& root, const ScanSink& sink, const std::atomic_bool* stop)
{
    // One folder on the way from the root to the folder being walked. total gathers the finished
    // sub-folders, files the links' own bytes until the folder's files are listed; heldId stays -1
    // while no file with several names has been met in or below it.
    struct Frame {
        QString path;
        QStringList subDirs;
        int next = 0;
        MeasuredSize total;
        MeasuredSize files;
        int heldId = -1;
    };
    // A folder record waiting for the settling pass. parent indexes the same vector and is -1 for
    // the root alone, so following it visits all ancestors.
    struct Held {
        QString path;
        MeasuredSize total;
        MeasuredSize files;
        int parent = -1;
    };
    // The name that currently carries a file's bytes, with the other names seen. A heldId of -1
    // marks an entry the hash has just created.
    struct Claim {
        MeasuredSize size;
        QByteArray path;
        int heldId = -1;
        std::vector<QByteArray> others;
        qint64 modified = -1;
    };
    const QString all = QStringLiteral("*");
    ScanFigures figures;
    std::vector<Frame> stack;
    std::vector<Held> held;
    std::vector<int> heldOrder;
    QHash<QPair<quint64, quint64>, Claim> claims;
    stack.push_back(Frame { root, listDirs(root, all, 0, QDir::Hidden), 0, MeasuredSize(), MeasuredSize() });
    while (!stack.empty()) {
        // The reference is good only until the next push_back, which may move the frames; the loop
        // therefore continues right after pushing.
        Frame& top = stack.back();
        if (top.next < top.subDirs.size()) {
            const QString sub = top.subDirs.at(top.next++);
            // A stop returns before the settling pass, so held folders and linked files are never
            // reported then.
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
                const DirReader::EntryInfo own = DirReader::entryInfo(sub);
                top.files += own.size;
                if (sink.tally) {
                    const QByteArray name = toNativeBytes(sub.mid(sub.lastIndexOf(QLatin1Char('/')) + 1));
                    sink.tally->setFolder(top.path);
                    sink.tally->entry(name.constData(), size_t(name.size()), own.size, own.modified, false);
                }
                continue;
            }
            // The folder is pushed all the same, so its own record still follows this call.
            if (!info.isReadable()) {
                ++figures.unreadable;
                if (sink.unreadable)
                    sink.unreadable(sub, EACCES);
            }
            QStringList subDirs = listDirs(sub, all, 0, QDir::Hidden);
            stack.push_back(Frame { sub, std::move(subDirs), 0, MeasuredSize(), MeasuredSize() });
            continue;
        }
        // System: pipes, sockets, devices and broken links are entries too.
        // Every entry counts its own size, a link never its target's.
        MeasuredSize files = top.files;
        // Set again because the sub-folders walked in between pointed the tally at themselves.
        if (sink.tally)
            sink.tally->setFolder(top.path);
        forEachFile(top.path, all, 0, QDir::Hidden | QDir::System, [&](const QString& file) {
            ++figures.files;
            DirReader::EntryInfo entry = DirReader::entryInfo(file);
            const QByteArray name
                = sink.tally ? toNativeBytes(file.mid(file.lastIndexOf(QLatin1Char('/')) + 1)) : QByteArray();
            // Ordinary files are added at once; only those with more than one name go through the
            // claims.
            if (entry.links <= 1) {
                files += entry.size;
                if (sink.tally)
                    sink.tally->entry(name.constData(), size_t(name.size()), entry.size, entry.modified, false);
                return true;
            }
            if (sink.tally)
                sink.tally->entry(
                    name.constData(), size_t(name.size()), MeasuredSize { 0, 0, 1 }, entry.modified, true);
            // The name counts here; the bytes where the file counts.
            files.files = MeasuredSize::add(files.files, 1);
            // Each name has been counted already, so the claimed size must bring bytes only. With
            // a/x and b/x naming one file of 10 bytes, the root ends with two files but 10 bytes.
            entry.size.files = 0;
            // Every folder up to the root is held, since the bytes may still move to a name
            // elsewhere. Going from the root down gives a parent its id before its child needs it;
            // folders already held keep theirs.
            for (size_t i = 0; i < stack.size(); ++i) {
                if (stack[i].heldId < 0) {
                    stack[i].heldId = int(held.size());
                    held.push_back(
                        Held { stack[i].path, MeasuredSize(), MeasuredSize(), i > 0 ? stack[i - 1].heldId : -1 });
                }
            }
            QByteArray path = toNativeBytes(file);
            Claim& claim = claims[qMakePair(entry.device, entry.inode)];
            // A later name that does not come first joins the others, unless it is the very same
            // path met again. Otherwise it takes over the claim, and the name it displaces joins
            // the others.
            if (claim.heldId >= 0 && !LinkedFiles::countsBefore(path, claim.path)) {
                if (path != claim.path)
                    claim.others.push_back(std::move(path));
            } else {
                if (claim.heldId >= 0)
                    claim.others.push_back(std::move(claim.path));
                claim.size = entry.size;
                claim.path = std::move(path);
                claim.heldId = stack.back().heldId;
                claim.modified = entry.modified;
            }
            return true;
        });
        Frame& done = stack.back();
        // The links' own bytes are in files by now, so they reach the total too.
        const MeasuredSize total = done.total + files;
        if (done.heldId >= 0) {
            held[size_t(done.heldId)].total = total;
            held[size_t(done.heldId)].files = files;
            // Ids are given from the root down, but folders finish from the bottom up; this order
            // keeps descendants ahead of their ancestors when the held records are reported.
            heldOrder.push_back(done.heldId);
        } else {
            if (sink.folder)
                sink.folder(done.path, total, files);
            ++figures.folders;
        }
        stack.pop_back();
        if (stack.empty())
            figures.rootTotal = total.length;
        else
            stack.back().total += total;
    }
    // The hash order does not matter, as sizes are only added. In the example of a/x and b/x, a
    // gets 10 bytes in files and total, the root 10 in its total, and b none.
    for (auto it = claims.cbegin(); it != claims.cend(); ++it) {
        const Claim& claim = it.value();
        if (sink.linkedFile)
            sink.linkedFile(it.key().first, it.key().second, claim.path, claim.others);
        held[size_t(claim.heldId)].files += claim.size;
        if (sink.tally)
            sink.tally->addLinked(fromNativeBytes(claim.path), claim.size, claim.modified);
        for (int i = claim.heldId; i >= 0; i = held[size_t(i)].parent)
            held[size_t(i)].total += claim.size;
    }
    for (int id : heldOrder) {
        const Held& h = held[size_t(id)];
        if (sink.folder)
            sink.folder(h.path, h.total, h.files);
        ++figures.folders;
        // Replaces the figure set when the root left the stack, which lacked the claimed bytes.
        if (h.parent < 0)
            figures.rootTotal = h.total.length;
    }
    return figures;
}

} // namespace

struct FolderScanner::Impl {
    const std::atomic_bool* stop = nullptr;
    // 0: chosen by the disk under the root.
    int threads = 0;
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
    // At least 1, because 0 stands for the choice by disk; once a count is set, that choice cannot
    // be restored.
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
        StorageDevice::Kind kind = StorageDevice::Kind::Unknown;
        // The kind is needed even with a fixed thread count, since it also decides the inode order
        // below.
        if (!StorageDevice::forcedKind(&kind))
            kind = StorageDevice::kindOf(toNativeBytes(root));
        const int threads = d->threads > 0 ? d->threads : StorageDevice::walkThreads(kind, QThread::idealThreadCount());
        ScanEngine engine(sink, d->stop, threads, d->handleBudget);
        engine.setInodeOrder(kind == StorageDevice::Kind::Rotational);
        d->figures = engine.run(root);
    } else {
        // The iterator walk runs on the calling thread and uses neither the thread count nor the
        // handle budget.
        d->figures = iteratorScan(root, sink, d->stop);
    }
    return d->figures.stopped ? 0 : d->figures.rootTotal;
}

// The listing is emptied first and filled only after a successful read, so false leaves it empty.
// The iterator setting has no influence here, the function being static.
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
            // A link to a folder adds its own size and is not listed as a sub-folder, just as in
            // the walk.
            if (info.isJunction() || info.isSymLink())
                listing->files += DirReader::entryInfo(sub).size;
            else if (!info.isShortcut())
                listing->subFolders.append(sub);
            return true;
        });
        // A file with several names counts here whole: an ancestor's own
        // files, read again, have no walk to share them with.
        forEachFile(path, all, 0, QDir::Hidden | QDir::System, [listing](const QString& file) {
            listing->files += DirReader::entryInfo(file).size;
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
    // Closed before the result is looked at, so a failed read leaves no handle open.
    DirReader::close(handle);
    if (!ok)
        return false;
    listing->files = found.files + found.uniqueLinked();
    // A root such as "/" already ends with the separator: "/" and "usr" give "/usr", "/home" and
    // "usr" give "/home/usr".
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
    // The iterator walk counts names here, so a file with three names in the tree counts three
    // times.
    return d->figures.files;
}

qint64 FolderScanner::unreadableCount() const
{
    return d->figures.unreadable;
}

bool FolderScanner::wasStopped() const
{
    return d->figures.stopped;
}
