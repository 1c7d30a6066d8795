#include "filedb.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QtDebug>

#include "filedb/folderscanner.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/report.h"
#include "support/workertask.h"

namespace {
// Serialises every access to the registry, and the exchange of the private
// part that holds it. Defined before the object so it outlives it. A standard
// mutex: its hand-over is visible to the thread sanitizer, which cannot see
// into the contended path of a Qt library built without it.
std::mutex registryMutex;
using RegistryLock = std::unique_lock<std::mutex>;
FileDB theFileDB;

// Visited paths arrive far faster than anyone can read them; show at most
// one per this many milliseconds, and always the last one.
constexpr qint64 progressIntervalMs = 40;
// Analysis results go into the registry in batches, so the lock is taken
// once per batch instead of once per folder.
constexpr size_t recordBatch = 512;
} // namespace

struct FileDB::Impl {
    explicit Impl(FileDB* owner);
    ~Impl();

    FileDB* q;
    QFuture<void> analysisFuture;
    QFutureWatcher<void> analysisWatcher;
    QFuture<void> loadFuture;
    QFutureWatcher<void> loadWatcher;
    QHash<QChar, DriveCache> caches;
    QChar currentDrive;
    // Link paths by target over all drives, in the order linksTo answers
    // them; rebuilt when a link table has changed. Guarded by the registry lock.
    QHash<QString, QStringList> linksByTarget;
    bool linksIndexStale = true;

    // GUI thread only: set by analize, cleared by the completion step.
    bool analysing = false;
    // Set when the application quits: the analysis stops at the next folder.
    std::atomic_bool stopRequested { false };

    void startLoad();
    void loadTask();
    void scanFolder(const QString& root);
    void rollUpAncestors(const QString& path);
    void rewriteFromChildren(const QString& folder);
    void saveResult(QChar drive);
    void completeAnalysis();
};

namespace {
// Takes what the scanner finds and writes it into the registry in batches.
class RegistrySink final {
public:
    RegistrySink(QHash<QChar, DriveCache>& caches, bool& linksIndexStale, const std::atomic_bool& stop)
        : m_caches(caches)
        , m_linksIndexStale(linksIndexStale)
        , m_stop(stop)
    {
    }

    ~RegistrySink() { flush(); }

    Q_DISABLE_COPY(RegistrySink)

    void folder(const QString& path, qint64 total, qint64 files)
    {
        // After a stop request the folders still coming were cut short: drop them.
        if (m_stop.load())
            return;
        m_sizes.push_back({ path, total, files });
        if (m_sizes.size() >= recordBatch)
            flush();
    }

    void link(const QString& linkPath, const QString& target)
    {
        m_links.push_back({ linkPath, target });
        if (m_links.size() >= recordBatch)
            flush();
    }

    void flush()
    {
        if (m_sizes.empty() && m_links.empty())
            return;
        RegistryLock lock(registryMutex);
        for (const SizeRecord& r : m_sizes)
            m_caches[driveOf(r.path)].setSize(r.path, r.total, r.files);
        for (const LinkRecord& r : m_links)
            m_caches[driveOf(r.path)].addLink(r.path, r.target);
        if (!m_links.empty())
            m_linksIndexStale = true;
        lock.unlock();
        m_sizes.clear();
        m_links.clear();
    }

private:
    struct SizeRecord {
        QString path;
        qint64 total;
        qint64 files;
    };
    struct LinkRecord {
        QString path;
        QString target;
    };

    QHash<QChar, DriveCache>& m_caches;
    bool& m_linksIndexStale;
    const std::atomic_bool& m_stop;
    std::vector<SizeRecord> m_sizes;
    std::vector<LinkRecord> m_links;
};

// Shows visited paths at a readable pace; the last one always gets shown.
class ProgressThrottle final {
public:
    explicit ProgressThrottle(QFutureWatcher<void>& watcher)
        : m_watcher(watcher)
    {
    }

    ~ProgressThrottle()
    {
        if (!m_shown)
            emit m_watcher.progressTextChanged(m_latest);
    }

    Q_DISABLE_COPY(ProgressThrottle)

    void visiting(const QString& path)
    {
        m_latest = path;
        m_shown = false;
        if (m_clock.isValid() && m_clock.elapsed() < progressIntervalMs)
            return;
        // Emitted on this worker thread; the receiver's context lives in the
        // GUI thread, so the text arrives there queued.
        emit m_watcher.progressTextChanged(path);
        m_clock.start();
        m_shown = true;
    }

private:
    QFutureWatcher<void>& m_watcher;
    QElapsedTimer m_clock;
    QString m_latest;
    bool m_shown = true;
};

// The path as the rest of the program writes it: "/" separators, no trailing
// one except on a drive root.
QString analysisPath(const QString& path)
{
    QString clean = QDir::cleanPath(toSlashPath(path));
    if (clean.size() > 1 && clean.endsWith(QLatin1Char('/')) && !QFileInfo(clean).isRoot())
        clean.chop(1);
    return clean;
}
} // namespace

FileDB::Impl::Impl(FileDB* owner)
    : q(owner)
{
    QObject::connect(&analysisWatcher, &QFutureWatcherBase::progressTextChanged, q,
        [](const QString& text) { reportInfo(text, 5000); });
    QObject::connect(&analysisWatcher, &QFutureWatcherBase::finished, q, [this] { completeAnalysis(); });
    QObject::connect(&loadWatcher, &QFutureWatcherBase::finished, q, [this] { emit q->signal_completeFileLoad(); });
    // A running analysis must not keep a quitting application waiting for a
    // whole drive, and its partial result must not replace the cache file.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &analysisWatcher, [this] { stopRequested = true; });
}

FileDB::Impl::~Impl()
{
    stopRequested = true;
    // The tasks write into this object's registry; they must be over first.
    analysisFuture.waitForFinished();
    loadFuture.waitForFinished();
}

void FileDB::Impl::startLoad()
{
    emit q->signal_startFileLoad();
    loadFuture = startTask([this] { loadTask(); });
    loadWatcher.setFuture(loadFuture);
}

void FileDB::Impl::loadTask()
{
    const QStringList files = listFiles(currentDir(), QStringLiteral("*.cache"), 0);
    for (const QString& file : files) {
        DriveCache cache;
        loadCache(cache, file);
        const QChar letter = driveOfCacheFile(fileName(file));
        RegistryLock lock(registryMutex);
        caches.insert(letter, cache);
        linksIndexStale = true;
    }
}

void FileDB::Impl::scanFolder(const QString& root)
{
    RegistrySink records(caches, linksIndexStale, stopRequested);
    ProgressThrottle progress(analysisWatcher);
    ScanSink sink;
    sink.folder = [&records](const QString& path, qint64 total, qint64 files) { records.folder(path, total, files); };
    sink.link = [&records](const QString& linkPath, const QString& target) { records.link(linkPath, target); };
    sink.visiting = [&progress](const QString& path) { progress.visiting(path); };
    FolderScanner scanner(&stopRequested);
    scanner.scan(root, sink);
}

void FileDB::Impl::rewriteFromChildren(const QString& folder)
{
    // Hidden folders are not listed here, links are (and have no record).
    const QStringList children = listDirs(folder, QStringLiteral("*"), 0);
    RegistryLock lock(registryMutex);
    DriveCache& cache = caches[driveOf(folder)];
    qint64 sum = 0;
    for (const QString& child : children)
        sum += cache.sizeOf(child).total;
    const qint64 files = cache.sizeOf(folder).files;
    cache.setSize(folder, sum + files, files);
}

void FileDB::Impl::rollUpAncestors(const QString& path)
{
    QStringList parts = pathPartsKeepDrive(path);
    if (!parts.isEmpty())
        parts.removeLast();
    while (parts.size() > 1) {
        if (stopRequested.load())
            return;
        rewriteFromChildren(parts.join(QLatin1Char('/')));
        parts.removeLast();
    }
    // The drive root keeps its record under its root path, where the views
    // read it, so that is the record rewritten last.
    if (!stopRequested.load())
        rewriteFromChildren(driveRoot(driveOf(path)));
}

void FileDB::Impl::saveResult(QChar drive)
{
    // Writing a drive of a million folders takes seconds: it happens here on
    // the task's thread, so the window stays responsive, and before the task
    // counts as finished, so the file is whole when the completion is shown.
    if (stopRequested.load())
        return;
    DriveCache cache;
    {
        RegistryLock lock(registryMutex);
        cache = caches[drive];
    }
    saveCache(cache, drive);
}

void FileDB::Impl::completeAnalysis()
{
    analysing = false;
    if (stopRequested.load())
        return;
    emit q->signal_completeAnalize();
}

FileDB::FileDB() = default;
FileDB::~FileDB() = default;

FileDB* FileDB::instance()
{
    return &theFileDB;
}

void FileDB::init()
{
    auto fresh = std::make_unique<Impl>(&theFileDB);
    std::unique_ptr<Impl> old;
    {
        RegistryLock lock(registryMutex);
        old = std::move(theFileDB.d);
        theFileDB.d = std::move(fresh);
    }
    old.reset();
    theFileDB.d->startLoad();
}

qint64 FileDB::folderSize(const QString& path)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return 0;
    return theFileDB.d->caches[driveOf(path)].sizeOf(path).total;
}

DriveCache FileDB::driveCache(QChar drive)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return DriveCache();
    return theFileDB.d->caches[drive];
}

std::optional<QHash<QString, QString>> FileDB::driveLinks(QChar drive)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return std::nullopt;
    const DriveCache& cache = theFileDB.d->caches[drive];
    if (cache.isEmpty())
        return std::nullopt;
    // A copy that shares no table with the registry: the registry may write
    // its own in place once no copy shares it.
    QHash<QString, QString> links = cache.links;
    links.detach();
    return links;
}

void FileDB::addLink(const QString& linkPath, const QString& targetPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d) {
        qCWarning(lcFileDB) << "FileDB::addLink before FileDB::init:" << linkPath;
        return;
    }
    DriveCache& cache = theFileDB.d->caches[driveOf(linkPath)];
    // Rows record the links they show every time they are built; only a new
    // or changed link makes the target index stale.
    const auto known = cache.links.constFind(linkPath);
    if (known == cache.links.cend() || known.value() != targetPath)
        theFileDB.d->linksIndexStale = true;
    cache.addLink(linkPath, targetPath);
}

QStringList FileDB::linksTo(const QString& targetPath)
{
    RegistryLock lock(registryMutex);
    if (!theFileDB.d)
        return QStringList();
    Impl* d = theFileDB.d.get();
    // The folder tree asks for every row it adds: one hash lookup each
    // instead of a walk over every link of every drive.
    if (d->linksIndexStale) {
        d->linksByTarget.clear();
        for (auto it = d->caches.cbegin(); it != d->caches.cend(); ++it) {
            for (auto l = it->links.cbegin(); l != it->links.cend(); ++l)
                d->linksByTarget[l.value()].append(l.key());
        }
        d->linksIndexStale = false;
    }
    return d->linksByTarget.value(targetPath);
}

QList<QChar> FileDB::cachedDrives()
{
    RegistryLock lock(registryMutex);
    return theFileDB.d ? theFileDB.d->caches.keys() : QList<QChar>();
}

void FileDB::analize(const QString& path)
{
    Impl* d = theFileDB.d.get();
    if (!d) {
        qCWarning(lcFileDB) << "FileDB::analize before FileDB::init:" << path;
        return;
    }
    // A second task would write the same records and leave the first one's
    // drive unsaved when the watcher moves on; one at a time.
    if (d->analysing) {
        reportWarning(QStringLiteral("フォルダ容量を計算中です。終わってからもう一度実行してください"), 10000);
        return;
    }
    const QString folder = analysisPath(path);
    // A relative or empty path would measure the working folder under names
    // that match no folder of any drive.
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        qCWarning(lcFileDB) << "FileDB::analize needs an absolute path:" << path;
        return;
    }
    reportInfo(QStringLiteral("analize"), 5000);
    d->currentDrive = driveOf(folder);
    const QChar drive = d->currentDrive;
    d->analysing = true;
    d->stopRequested = false;
    // Results written while the cache files are still loading would be
    // replaced by the loaded entry, so the task waits for the load first.
    QFuture<void> load = d->loadFuture;
    if (QFileInfo(folder).isRoot()) {
        d->analysisFuture = startLongTask([d, folder, load, drive]() mutable {
            load.waitForFinished();
            d->scanFolder(folder);
            d->saveResult(drive);
        });
    } else {
        d->analysisFuture = startLongTask([d, folder, load, drive]() mutable {
            load.waitForFinished();
            d->scanFolder(folder);
            if (!d->stopRequested.load())
                d->rollUpAncestors(folder);
            d->saveResult(drive);
        });
    }
    d->analysisWatcher.setFuture(d->analysisFuture);
    emit theFileDB.signal_startAnalize();
}

bool FileDB::isAnalysing()
{
    return theFileDB.d && theFileDB.d->analysing;
}

void FileDB::stopAnalysis()
{
    if (theFileDB.d)
        theFileDB.d->stopRequested = true;
}
