#include "scanengine.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QDir>
#include <QFile>

#include "filedb/drivecache.h"
#include "filedb/linkedfiles.h"
#include "filedb/filetally.h"
#include "support/dirreader.h"
#include "support/fileutil.h"

namespace {

// One folder from the moment its parent listed it until its sum is formed.
struct Node {
    Node* parent = nullptr;
    // The name within the parent, as the system spells it (empty for the root).
    QByteArray name;
    QString path;
    quint64 device = 0;
    // Open while sub-folders of this one are still to be opened through it.
    int handle = -1;
    std::atomic<int> unopened { 0 };
    // The folder's own listing plus every sub-folder not yet summed.
    std::atomic<int> pending { 1 };
    // The measure of the tree below, summed from several threads.
    std::atomic<qint64> total { 0 };
    std::atomic<qint64> allocated { 0 };
    std::atomic<qint64> count { 0 };
    MeasuredSize files;
    // Holds, or has below it, a file with several names: its record waits
    // until the whole walk has decided where each such file counts.
    std::atomic_bool held { false };
    // Met twice rule: the folder waited for the decision and won it; its
    // slot in the parent's handle was given back when it began to wait.
    bool resumed = false;
    // A mount table entry names this folder, or one below it. Only such
    // folders' sub-folders can be mount points (and automount points).
    bool mountsBelow = false;
    bool mountPoint = false;
    std::pair<quint64, quint64> identity;
};

// Adds to a sum that other threads add to as well; stays at the largest
// count instead of wrapping.
void addTo(std::atomic<qint64>& sum, qint64 bytes)
{
    qint64 old = sum.load(std::memory_order_relaxed);
    while (!sum.compare_exchange_weak(old, addSaturated(old, bytes), std::memory_order_relaxed)) { }
}

void addTo(Node* node, const MeasuredSize& size)
{
    addTo(node->total, size.length);
    addTo(node->allocated, size.allocated);
    addTo(node->count, size.files);
}

MeasuredSize totalOf(const Node* node)
{
    return MeasuredSize { node->total.load(std::memory_order_relaxed), node->allocated.load(std::memory_order_relaxed),
        node->count.load(std::memory_order_relaxed) };
}

// Where a file with several names counts: under the name whose full path
// sorts first, byte by byte, whatever order the threads met the names in.
struct LinkedClaim {
    MeasuredSize size;
    QByteArray path;
    Node* node = nullptr;
    // The names that do not carry the bytes.
    std::vector<QByteArray> others;
    qint64 modified = -1;
};

struct IdentityHash {
    size_t operator()(const std::pair<quint64, quint64>& id) const
    {
        return std::hash<quint64>()(id.first * 0x9e3779b97f4a7c15ULL ^ id.second);
    }
};

QString childPath(const QString& parentPath, const QByteArray& name)
{
    QString path = parentPath;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += fromNativeBytes(name);
    return path;
}

// The target as QFileInfo::symLinkTarget gives it: absolute and clean, a
// relative link text taken against the link's folder; empty when unreadable.
QString linkTargetPath(const QString& folderPath, const QByteArray& text)
{
    if (text.isEmpty())
        return QString();
    QString target = fromNativeBytes(text);
    if (!target.startsWith(QLatin1Char('/'))) {
        const QString folder
            = QDir::isAbsolutePath(folderPath) ? folderPath : QDir::current().absoluteFilePath(folderPath);
        target.prepend(folder + QLatin1Char('/'));
    }
    target = QDir::cleanPath(target);
    if (target.size() > 1 && target.endsWith(QLatin1Char('/')))
        target.chop(1);
    return target;
}

// The folders entered so far, by device and inode: an open-addressing table
// split into locked shards so the threads rarely meet.
class IdentitySet {
public:
    // False when the identity was already there.
    bool insert(quint64 device, quint64 inode)
    {
        const quint64 h = mix(device * 0x9e3779b97f4a7c15ULL ^ inode);
        Shard& shard = m_shards[h & (ShardCount - 1)];
        std::lock_guard<std::mutex> lock(shard.mutex);
        if ((shard.used + 1) * 2 > shard.table.size())
            grow(shard);
        if (!place(shard.table, Slot { device, inode, true }, h >> 8))
            return false;
        ++shard.used;
        return true;
    }

private:
    struct Slot {
        quint64 device = 0;
        quint64 inode = 0;
        bool used = false;
    };
    struct Shard {
        std::mutex mutex;
        std::vector<Slot> table;
        size_t used = 0;
    };
    static constexpr size_t ShardCount = 16;

    static quint64 mix(quint64 x)
    {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }
    static bool place(std::vector<Slot>& table, const Slot& slot, quint64 h)
    {
        const size_t mask = table.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            Slot& s = table[i];
            if (!s.used) {
                s = slot;
                return true;
            }
            if (s.device == slot.device && s.inode == slot.inode)
                return false;
        }
    }
    static void grow(Shard& shard)
    {
        std::vector<Slot> old;
        old.swap(shard.table);
        shard.table.resize(old.empty() ? 1024 : old.size() * 2);
        for (const Slot& s : old) {
            if (s.used)
                place(shard.table, s, mix(s.device * 0x9e3779b97f4a7c15ULL ^ s.inode) >> 8);
        }
    }

    Shard m_shards[ShardCount];
};

// One thread's share: its own stack of folders to open, taken from the back
// (depth first, so few handles stay open), stolen by the others from the front
// (near the top, so a theft brings a large sub-tree).
struct Worker {
    std::mutex mutex;
    std::deque<Node*> queue;
    DirListing listing;
    std::vector<char> buffer;
    qint64 files = 0;
    // This thread's share of the single files' tally; null when none is kept.
    std::unique_ptr<FileTally> tally;
};

} // namespace

struct ScanEngine::Impl {
    const ScanSink& sink;
    const std::atomic_bool* stop;
    int threadCount;
    int handleBudget;
    bool inodeOrder = false;
    DirReader reader;
    IdentitySet identities;

    QByteArray rootNative;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<long> queued { 0 };
    std::atomic<int> openHandles { 0 };
    std::atomic_bool stopped { false };

    std::mutex idleMutex;
    std::condition_variable idleCondition;
    int idle = 0;
    bool done = false;

    // Serialises every call into the sink and guards the figures below.
    std::mutex sinkMutex;
    qint64 folders = 0;
    qint64 links = 0;
    qint64 rootTotal = 0;
    // Folders whose records wait for the files with several names, in the
    // order they were done (each after its descendants). Guarded by sinkMutex.
    std::vector<Node*> heldNodes;

    // Folders that may be reached along more than one path (the ones that
    // a mount table entry names, and the folders those show): which path
    // counts is decided once every candidate the walk can meet before it
    // is known, not by thread timing.
    std::unordered_map<std::pair<quint64, quint64>, bool, IdentityHash> contested; // identity -> decided
    std::vector<Node*> waiting;
    std::mutex contestMutex;
    // Mount points below the root, and the folders on the way to them.
    std::unordered_set<std::string> mountPoints;
    std::unordered_set<std::string> mountAncestors;

    std::mutex claimMutex;
    std::unordered_map<std::pair<quint64, quint64>, LinkedClaim, IdentityHash> claims;

    Impl(const ScanSink& s, const std::atomic_bool* flag, int threads, int budget)
        : sink(s)
        , stop(flag)
        , threadCount(threads)
        , handleBudget(budget)
    {
    }

    void work(int self);
    Node* take(int self);
    void process(Worker& worker, Node* node);
    enum class Entry { Entered, NotEntered, Waiting };
    Entry enter(Node* node, int* handle);
    Entry enterPlain(Node* node, int* handle);
    void noteMounts(Node* child);
    // A folder reached along several paths: false when it was decided for
    // another path; waits while the decision is still to come.
    bool joinContest(Node* node, const DirReader::Identity& id, bool* waits);
    void findContested();
    bool decideOne(int self);
    void releaseParentSlot(Node* node);
    int reopen(const Node* node);
    void finish(Node* node);
    void push(Worker& worker, std::vector<Node*>& children);
    void claimLinkedFiles(Node* node, const DirListing& listing);
    // A folder that could not be opened or read; one that is gone is not counted.
    void noteUnreadable(const Node* node, int error)
    {
        if (error == 0 || error == ENOENT || error == ENOTDIR)
            return;
        unreadable.fetch_add(1, std::memory_order_relaxed);
        if (sink.unreadable) {
            std::lock_guard<std::mutex> lock(sinkMutex);
            sink.unreadable(node->path, error);
        }
    }
    std::atomic<qint64> unreadable { 0 };
    void reportHeld();
};

ScanEngine::ScanEngine(const ScanSink& sink, const std::atomic_bool* stop, int threads, int handleBudget)
    : d(new Impl(sink, stop, qMax(1, threads), handleBudget > 0 ? handleBudget : DirReader::handleBudget()))
{
}

ScanEngine::~ScanEngine() = default;

void ScanEngine::setInodeOrder(bool on)
{
    d->inodeOrder = on;
}

ScanFigures ScanEngine::run(const QString& root)
{
    d->rootNative = toNativeBytes(root);
    d->workers.clear();
    for (int i = 0; i < d->threadCount; ++i) {
        d->workers.push_back(std::make_unique<Worker>());
        if (d->sink.tally) {
            d->workers.back()->tally = std::make_unique<FileTally>(d->sink.tally->largest.limit());
            d->workers.back()->listing.observer = d->workers.back()->tally.get();
        }
    }

    d->findContested();
    auto* rootNode = new Node;
    rootNode->path = root;
    rootNode->mountsBelow = d->mountAncestors.count(d->rootNative.toStdString()) > 0;
    d->process(*d->workers[0], rootNode);

    std::vector<std::thread> helpers;
    for (int i = 1; i < d->threadCount; ++i)
        helpers.emplace_back([this, i] { d->work(i); });
    d->work(0);
    for (std::thread& t : helpers)
        t.join();
    if (d->sink.tally) {
        for (const auto& w : d->workers)
            d->sink.tally->merge(*w->tally);
    }
    d->reportHeld();

    ScanFigures figures;
    figures.stopped = d->stopped.load();
    figures.rootTotal = figures.stopped ? 0 : d->rootTotal;
    figures.folders = d->folders;
    figures.links = d->links;
    figures.unreadable = d->unreadable.load();
    for (const auto& w : d->workers)
        figures.files += w->files;
    return figures;
}

void ScanEngine::Impl::work(int self)
{
    for (;;) {
        if (Node* node = take(self)) {
            process(*workers[size_t(self)], node);
            continue;
        }
        std::unique_lock<std::mutex> lock(idleMutex);
        if (done)
            return;
        ++idle;
        // Everyone idle and nothing queued, yet the root is not done: folders
        // are waiting for the met-twice decision. Decide one and go on.
        if (idle == threadCount && queued.load() == 0) {
            --idle;
            lock.unlock();
            if (decideOne(self))
                continue;
            lock.lock();
            ++idle;
        }
        idleCondition.wait(lock, [this] { return done || queued.load() > 0; });
        --idle;
        if (done)
            return;
    }
}

Node* ScanEngine::Impl::take(int self)
{
    {
        Worker& own = *workers[size_t(self)];
        std::lock_guard<std::mutex> lock(own.mutex);
        if (!own.queue.empty()) {
            Node* node = own.queue.back();
            own.queue.pop_back();
            queued.fetch_sub(1);
            return node;
        }
    }
    for (size_t i = 1; i < workers.size(); ++i) {
        Worker& other = *workers[(size_t(self) + i) % workers.size()];
        std::lock_guard<std::mutex> lock(other.mutex);
        if (!other.queue.empty()) {
            Node* node = other.queue.front();
            other.queue.pop_front();
            queued.fetch_sub(1);
            return node;
        }
    }
    return nullptr;
}

void ScanEngine::Impl::push(Worker& worker, std::vector<Node*>& children)
{
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        // Reversed, so the first listed is taken first.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            worker.queue.push_back(*it);
    }
    queued.fetch_add(long(children.size()));
    std::lock_guard<std::mutex> lock(idleMutex);
    if (idle > 0)
        idleCondition.notify_all();
}

// Opens a folder for listing, or says why it is not listed: gone, no access,
// entered before (a bind mount or a mount loop), or a virtual file system.
// A folder that may be reached along another path waits for the decision.
ScanEngine::Impl::Entry ScanEngine::Impl::enter(Node* node, int* handle)
{
    DirReader::Identity id;
    if (!node->parent) {
        errno = 0;
        *handle = DirReader::openPath(rootNative, &id);
        if (*handle < 0) {
            noteUnreadable(node, errno);
            return Entry::NotEntered;
        }
        node->device = id.device;
        {
            // The root is where the walk starts: it has the shortest path.
            std::lock_guard<std::mutex> lock(contestMutex);
            const auto it = contested.find(std::make_pair(id.device, id.inode));
            if (it != contested.end())
                it->second = true;
        }
        if (!identities.insert(id.device, id.inode) || reader.isVirtual(*handle, id.device)) {
            DirReader::close(*handle);
            *handle = -1;
            return Entry::NotEntered;
        }
        return Entry::Entered;
    }

    if (!node->mountPoint && !node->resumed)
        return enterPlain(node, handle);

    const Node* parent = node->parent;
    // A folder that waited gave its slot back; the parent's handle may be gone.
    int parentHandle = node->resumed ? -1 : parent->handle;
    const bool reopened = parentHandle < 0;
    if (reopened)
        parentHandle = reopen(parent);
    errno = 0;
    bool ok = parentHandle >= 0 && DirReader::identify(parentHandle, node->name, &id);
    if (!ok && parentHandle >= 0)
        noteUnreadable(node, errno);
    bool waits = false;
    if (ok && !node->resumed && !contested.empty())
        ok = joinContest(node, id, &waits);
    if (ok && !waits) {
        node->device = id.device;
        const bool crossesMount = id.device != parent->device;
        ok = identities.insert(id.device, id.inode) && !(crossesMount && reader.isVirtual(-1, id.device));
        if (ok) {
            *handle = DirReader::openAt(parentHandle, node->name);
            ok = *handle >= 0;
            if (!ok)
                noteUnreadable(node, errno);
            if (ok && crossesMount && reader.isVirtual(*handle, id.device)) {
                DirReader::close(*handle);
                *handle = -1;
                ok = false;
            }
        }
    }
    if (reopened)
        DirReader::close(parentHandle);
    if (!node->resumed)
        releaseParentSlot(node);
    if (waits)
        return Entry::Waiting;
    return ok ? Entry::Entered : Entry::NotEntered;
}

// A folder no mount table entry names lies on its parent's file system and
// triggers no automount: it is opened by name at once, and known by its
// handle (one name lookup instead of two). What it may be besides (a folder
// entered before, or one reached along another path) is checked as for any.
ScanEngine::Impl::Entry ScanEngine::Impl::enterPlain(Node* node, int* handle)
{
    const Node* parent = node->parent;
    int parentHandle = parent->handle;
    const bool reopened = parentHandle < 0;
    if (reopened)
        parentHandle = reopen(parent);
    DirReader::Identity id;
    errno = 0;
    *handle = parentHandle >= 0 ? DirReader::openAt(parentHandle, node->name) : -1;
    // Gone, or no folder any more (a file, or a link: O_NOFOLLOW says ELOOP).
    if (*handle < 0 && parentHandle >= 0 && errno != ELOOP)
        noteUnreadable(node, errno);
    bool ok = *handle >= 0 && DirReader::identifyHandle(*handle, &id);
    bool waits = false;
    if (ok && !contested.empty())
        ok = joinContest(node, id, &waits);
    if (ok && !waits) {
        node->device = id.device;
        ok = identities.insert(id.device, id.inode)
            && !(id.device != parent->device && reader.isVirtual(*handle, id.device));
    }
    if ((!ok || waits) && *handle >= 0) {
        DirReader::close(*handle);
        *handle = -1;
    }
    if (reopened)
        DirReader::close(parentHandle);
    releaseParentSlot(node);
    if (waits)
        return Entry::Waiting;
    return ok ? Entry::Entered : Entry::NotEntered;
}

// Whether a new sub-folder may be a mount point, or lead to one.
void ScanEngine::Impl::noteMounts(Node* child)
{
    if (!child->parent->mountsBelow)
        return;
    const std::string native = toNativeBytes(child->path).toStdString();
    child->mountPoint = mountPoints.count(native) > 0;
    child->mountsBelow = mountAncestors.count(native) > 0;
}

// The identities of the mount points below the root: only through these
// can one folder be reached along two paths.
void ScanEngine::Impl::findContested()
{
    const QByteArray prefix = rootNative.endsWith('/') ? rootNative : rootNative + '/';
    for (const QByteArray& point : reader.mountPoints()) {
        if (!point.startsWith(prefix) || point.size() == prefix.size())
            continue;
        mountPoints.insert(point.toStdString());
        for (int cut = point.lastIndexOf('/'); cut > 0 && cut >= prefix.size() - 1;
             cut = point.lastIndexOf('/', cut - 1))
            mountAncestors.insert(point.left(cut).toStdString());
        mountAncestors.insert(rootNative.toStdString());
        DirReader::Identity id;
        if (DirReader::identifyPath(point, &id))
            contested.emplace(std::make_pair(id.device, id.inode), false);
    }
}

// Of the waiting folders, the one with the shortest path (then the one that
// sorts first byte by byte) wins its identity: any path to it not met yet
// lies below a waiting folder, so it is longer. The others of the same
// identity get no listing. False when nothing was waiting.
bool ScanEngine::Impl::joinContest(Node* node, const DirReader::Identity& id, bool* waits)
{
    const auto key = std::make_pair(id.device, id.inode);
    std::lock_guard<std::mutex> lock(contestMutex);
    const auto it = contested.find(key);
    if (it == contested.end())
        return true;
    if (it->second)
        return false; // decided for another path
    node->identity = key;
    waiting.push_back(node);
    *waits = true;
    return true;
}

bool ScanEngine::Impl::decideOne(int self)
{
    Node* winner = nullptr;
    std::vector<Node*> losers;
    {
        std::lock_guard<std::mutex> lock(contestMutex);
        if (waiting.empty())
            return false;
        QByteArray best;
        for (Node* n : waiting) {
            const QByteArray path = toNativeBytes(n->path);
            if (!winner || path.size() < best.size() || (path.size() == best.size() && path < best)) {
                winner = n;
                best = path;
            }
        }
        contested[winner->identity] = true;
        std::vector<Node*> still;
        for (Node* n : waiting) {
            if (n == winner)
                continue;
            if (n->identity == winner->identity)
                losers.push_back(n);
            else
                still.push_back(n);
        }
        waiting.swap(still);
    }
    for (Node* n : losers)
        finish(n);
    winner->resumed = true;
    std::vector<Node*> next { winner };
    push(*workers[size_t(self)], next);
    return true;
}

// The last sub-folder opened through the parent's handle closes it.
void ScanEngine::Impl::releaseParentSlot(Node* node)
{
    Node* parent = node->parent;
    if (parent && parent->unopened.fetch_sub(1, std::memory_order_acq_rel) == 1 && parent->handle >= 0) {
        DirReader::close(parent->handle);
        parent->handle = -1;
        openHandles.fetch_sub(1);
    }
}

// Opens a folder whose handle was not kept, name by name from the root.
int ScanEngine::Impl::reopen(const Node* node)
{
    std::vector<const QByteArray*> names;
    for (const Node* n = node; n->parent; n = n->parent)
        names.push_back(&n->name);
    DirReader::Identity id;
    int handle = DirReader::openPath(rootNative, &id);
    for (auto it = names.rbegin(); it != names.rend() && handle >= 0; ++it) {
        const int next = DirReader::openAt(handle, **it);
        DirReader::close(handle);
        handle = next;
    }
    return handle;
}

void ScanEngine::Impl::process(Worker& worker, Node* node)
{
    if (!stopped.load(std::memory_order_relaxed) && stop && stop->load(std::memory_order_relaxed))
        stopped.store(true);
    if (stopped.load(std::memory_order_relaxed)) {
        // Drain without listing; finish() reports nothing any more.
        if (!node->resumed)
            releaseParentSlot(node);
        finish(node);
        return;
    }
    if (node->parent && sink.visiting) {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sink.visiting(node->path);
    }

    int handle = -1;
    const Entry entry = enter(node, &handle);
    if (entry == Entry::Waiting)
        return;
    if (entry == Entry::NotEntered) {
        finish(node);
        return;
    }

    DirListing& listing = worker.listing;
    if (worker.tally)
        worker.tally->setFolder(node->path);
    errno = 0;
    if (!DirReader::read(handle, &listing, &worker.buffer, inodeOrder))
        noteUnreadable(node, errno == 0 ? EIO : errno);
    else if (listing.entryError != 0)
        noteUnreadable(node, listing.entryError);
    worker.files += listing.files.files;
    node->files = listing.files;
    addTo(node, listing.files);
    if (!listing.linkedFiles.empty())
        claimLinkedFiles(node, listing);

    if (!listing.linkNames.empty()) {
        std::vector<std::pair<QString, QString>> found;
        found.reserve(listing.linkNames.size());
        for (size_t i = 0; i < listing.linkNames.size(); ++i)
            found.emplace_back(
                childPath(node->path, listing.linkNames[i]), linkTargetPath(node->path, listing.linkTargets[i]));
        std::lock_guard<std::mutex> lock(sinkMutex);
        for (const auto& link : found) {
            if (sink.link)
                sink.link(link.first, link.second);
            ++links;
        }
    }

    const int count = int(listing.subDirs.size());
    if (count == 0) {
        DirReader::close(handle);
        finish(node);
        return;
    }
    std::vector<Node*> children;
    children.reserve(size_t(count));
    for (const QByteArray& name : listing.subDirs) {
        auto* child = new Node;
        child->parent = node;
        child->name = name;
        child->path = childPath(node->path, name);
        child->device = node->device;
        noteMounts(child);
        children.push_back(child);
    }
    // Keep the handle for the sub-folders while the budget allows; past it
    // they are reopened from the root, which only very wide deep trees need.
    if (openHandles.fetch_add(1) < handleBudget) {
        node->handle = handle;
    } else {
        openHandles.fetch_sub(1);
        DirReader::close(handle);
    }
    node->unopened.store(count, std::memory_order_relaxed);
    node->pending.fetch_add(count, std::memory_order_relaxed);
    push(worker, children);
    finish(node);
}

// Files with several names count where their first full path is; which
// that is, only the end of the walk knows. Until then this folder and its
// ancestors keep their records back.
void ScanEngine::Impl::claimLinkedFiles(Node* node, const DirListing& listing)
{
    for (Node* n = node; n && !n->held.exchange(true); n = n->parent) { }
    QByteArray folder = toNativeBytes(node->path);
    if (!folder.endsWith('/'))
        folder += '/';
    std::lock_guard<std::mutex> lock(claimMutex);
    for (const LinkedFile& f : listing.linkedFiles) {
        QByteArray path = folder + f.name;
        LinkedClaim& claim = claims[std::make_pair(f.device, f.inode)];
        if (claim.node && !LinkedFiles::countsBefore(path, claim.path)) {
            if (path != claim.path)
                claim.others.push_back(std::move(path));
            continue;
        }
        if (claim.node)
            claim.others.push_back(std::move(claim.path));
        claim.size = f.size;
        claim.path = std::move(path);
        claim.node = node;
        claim.modified = f.modified;
    }
}

// After the walk: each file with several names adds its bytes to the folder
// of its first name and that folder's ancestors; then the held records go
// out, still each after its descendants'.
void ScanEngine::Impl::reportHeld()
{
    if (!stopped.load()) {
        for (const auto& entry : claims) {
            const LinkedClaim& claim = entry.second;
            if (sink.linkedFile)
                sink.linkedFile(entry.first.first, entry.first.second, claim.path, claim.others);
            claim.node->files += claim.size;
            if (sink.tally)
                sink.tally->addLinked(fromNativeBytes(claim.path), claim.size, claim.modified);
            for (Node* n = claim.node; n; n = n->parent)
                addTo(n, claim.size);
        }
        for (Node* node : heldNodes) {
            const MeasuredSize total = totalOf(node);
            if (sink.folder)
                sink.folder(node->path, total, node->files);
            ++folders;
            if (!node->parent)
                rootTotal = total.length;
        }
    }
    for (Node* node : heldNodes)
        delete node;
    heldNodes.clear();
    claims.clear();
}

// One part of the folder is done. When it was the last, the folder's record
// goes out and its sum moves on to the parent, and so on up.
void ScanEngine::Impl::finish(Node* node)
{
    while (node) {
        if (node->pending.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        const MeasuredSize total = totalOf(node);
        const bool held = node->held.load();
        if (!stopped.load()) {
            std::lock_guard<std::mutex> lock(sinkMutex);
            if (held) {
                heldNodes.push_back(node);
            } else {
                if (sink.folder)
                    sink.folder(node->path, total, node->files);
                ++folders;
            }
        }
        Node* parent = node->parent;
        if (parent) {
            addTo(parent, total);
        } else {
            {
                std::lock_guard<std::mutex> lock(sinkMutex);
                rootTotal = total.length;
            }
            std::lock_guard<std::mutex> lock(idleMutex);
            done = true;
            idleCondition.notify_all();
        }
        // A held folder stays until the end of the walk; its files may still
        // gain the bytes of a file with several names.
        if (!held || stopped.load()) {
            if (held) {
                std::lock_guard<std::mutex> lock(sinkMutex);
                heldNodes.erase(std::remove(heldNodes.begin(), heldNodes.end(), node), heldNodes.end());
            }
            delete node;
        }
        node = parent;
    }
}
