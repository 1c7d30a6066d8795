#include "treeviewfilebrowse.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QSet>
#include <QStyle>
#include <QFontMetrics>
#include <QTimer>

#include "app/config.h"
#include "filedb/filedb.h"
#include "items/changecolumn.h"
#include "items/itemr.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/shell.h"
#include "support/workertask.h"
#include "views/panecontext.h"
#include "views/rowfeed.h"
#include "views/rowtotals.h"
#include "views/sharebardelegate.h"
#include "views/sharecolumnfit.h"
#include "views/filelist/filelistmodel.h"
#include "views/filelist/nameranks.h"
#include "views/uieventbus.h"

namespace {

// The listing hands its rows over in batches: one queued call per row costs
// more than building the row, and each call would re-sort the whole list.
constexpr int batchRows = 2000;
constexpr qint64 batchMilliseconds = 40;
// Up to this many rows a listing's rows go straight into the list, sorted on
// arrival. Beyond it they wait and go in once, in order, a slice per turn of
// the event loop: sorting a list of 100,000 rows in the view takes longer
// than the GUI thread may be blocked.
constexpr int directRows = 2000;
constexpr int sliceRows = 10000;
// The next slice waits for a timer, not a zero-time call: zero-time calls run
// back to back in the same pass over the posted events, which would make the
// slices one long block again; a timer lets input and painting go first.
constexpr int sliceGapMilliseconds = 1;
// Changes in the watched folder are gathered this long, then the folder is
// read once: a burst of thousands of changes costs one listing.
constexpr int changeGatherMilliseconds = 250;
// Files are watched one by one (so that a file that grows is seen) only in
// folders with at most this many; the folder itself is always watched.
constexpr int watchedFileLimit = 1000;
// Beyond that limit the shown folder is read again now and then, so a file
// that grows still shows its size: at least this often apart, and at least
// ten times as long apart as a listing of the folder takes.
constexpr int pollMilliseconds = 3000;
constexpr int pollListingFactor = 10;

// glibc reads the zone file's status again on every conversion to local
// time when TZ is unset: four times per row for the modified time. Naming
// the same default zone in TZ makes it read once. Done before any listing
// runs; a zone changed while the program runs is seen after a restart.
void pinLocalTimeZone()
{
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        const QString zoneFile = QStringLiteral("/etc/localtime");
        if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(zoneFile))
            qputenv("TZ", ":" + zoneFile.toLocal8Bit());
    });
}

// The room a cell's text needs beside it: the style's margin on both sides,
// and a pixel of slack for rounding.
int sizeTextMargin(const QWidget* widget)
{
    return 2 * (widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1) + 2;
}

std::mutex listingHookMutex;
std::function<void(const QString&)> listingHook;
std::function<void(const QString&)> rowHook;

} // namespace

struct TreeViewFileBrowse::Impl {
    explicit Impl(TreeViewFileBrowse* q)
        : owner(q)
        , model(new FileListModel(q))
        , feed(q, &Config::treeWidgetHeaderSize,
              { [this] { onStart(); }, [this] { onClose(); }, [this] { onListingEnded(); } })
    {
    }

    TreeViewFileBrowse* owner;
    // The rows on screen, in order (a child of the list).
    FileListModel* model;
    PaneContext context;
    // The listings: a stopped one is not waited for (a folder on a hung
    // mount would freeze the window); it ends on its own, and only the
    // list's destructor waits for it.
    RowFeed feed;
    mutable std::mutex itemsMutex; // guards folderItems and rowsOfFolder
    QHash<QString, ItemR*> folderItems;
    // The rows made for the entries of each listed folder, by the folder's
    // path: a complete listing frees the rows of entries it did not meet.
    QHash<QString, QSet<ItemR*>> rowsOfFolder;
    // The number of the last listing that read its folder to the end.
    std::atomic<int> completeListing { -1 };
    QElapsedTimer listingClock;
    qint64 lastListingMilliseconds = 0;
    QHash<QString, ItemR*> linkTargetItems; // GUI thread only
    // Rows replaced by a row of another kind (a file made again as a folder);
    // out of every list, deleted when the listing is done. GUI thread only.
    QList<ItemR*> replacedRows;
    QString currentPath;
    // Sort keys of rows in the list changed while sorting was suspended.
    bool keysChanged = false;
    // Rows of the current listing waiting to go in once it has ended, and
    // the sorted rows going in slice by slice from stagedFrom on.
    QList<ItemR*> pendingRows;
    std::vector<ItemR*> stagedRows;
    int stagedFrom = 0;
    // The current listing reads the shown folder again: its rows stay on
    // screen, and those it does not meet go at its end.
    bool refreshing = false;
    QSet<const ItemR*> listedRows;
    // Rows on screen whose texts a refresh changed: they may have to move.
    QSet<ItemR*> changedRows;
    // A change came in while a listing ran: read the folder again after it.
    bool refreshWanted = false;
    // Selection and current row of a refresh that re-sorts the rows.
    QList<ItemR*> keptSelection;
    ItemR* keptCurrent = nullptr;

    QFileSystemWatcher watcher;
    QTimer changeTimer;
    // The folders above the shown one: the shown folder removed, renamed
    // with a folder above it, or made again is noticed through them.
    QFileSystemWatcher ancestorWatcher;
    QTimer ancestorTimer;
    // A folder too big to watch file by file is read again on this timer.
    QTimer pollTimer;
    // The shown folder is gone, and the status bar has said so.
    bool missingReported = false;
    // The sum of the rows' sizes (-1: none), made again when rows or their data change.
    mutable qint64 shownTotal = -1;
    mutable bool shownTotalStale = true;
    // Whether the shown folder has a record, as the folder database last said.
    bool shownKnown = false;
    // Folder rows follow their totals from when the listing makes them (it
    // reads their values as it registers them, so nothing is read back);
    // the shown folder and the rows of link targets are followed as one
    // small list. Their values come with signal_totalsChanged.
    void followTotals();
    void takeTotals(const QVector<FolderTotals>& totals);

    void onStart();
    void onClose();
    void onSelectPath(const QString& path);
    void onFileLoaded();
    void onAnalysisDone();
    void onDeleteItem(const QString& fullPath);
    void onRenamed(ItemR* row, const QString& oldPath);
    void onItemDoubleClicked();
    void onFolderChanged();
    void onListingEnded();

    void startListing(const QString& path);
    void startRefresh();
    void listFolder(const QString& path, const RowFeed::Task& task);
    void receiveRows(const ListedRows& rows, int number);
    ItemR* applyRow(const ListedRow& row);
    void takeAllRows();
    void finishListing(int number);
    void finishRefresh(int number);
    void stageRows(std::vector<ItemR*> rows, int number);
    void restoreSelection();
    void addNextSlice(int number);
    // The model places rows in the order the header shows.
    void takeHeaderOrder();
    void resumeSortingOfSortedRows();
    // Folder rows read their totals again; with allRows, file rows show
    // their sizes again too (in the basis now chosen).
    void refreshFolderSizes(bool allRows = false);
    // Widens the size column to its widest text, taking the room from the
    // share column; fitPending coalesces the requests of one turn.
    // Only the rows from fitFirst to fitLast are measured (the column only
    // grows): the rows a change or an insertion touched, all of them after
    // rows moved while a fit was pending.
    void fitSizeColumn();
    void requestFit(int first = 0, int last = std::numeric_limits<int>::max());
    bool fitPending = false;
    int fitFirst = 0;
    int fitLast = -1;
    void watch(const QString& folder);
    void watchFiles();
    void onAncestorChanged();
    void listingDone();
    void releaseGoneRows();
    // Ranks the shown rows' names on a worker when there are many and they
    // are not ranked together yet: sorting them by name then compares
    // integers. A result comes back only while no row was freed since.
    void rankNames(const std::vector<ItemR*>& rows);
    void applyRanks(const std::vector<NameRanks::Entry>& entries, const std::vector<int>& ranks, int request);
    // A result names rows of request rankRequest only (moved on when rows
    // are freed or another folder is shown); one ranking at a time.
    int rankRequest = 0;
    bool rankingPending = false;
    // Measures the size texts of rows (the rows a change touched) instead of
    // the rows in the range the model announces.
    void fitRows(const std::vector<ItemR*>& rows);
    bool fittingRows = false;
    QList<QFuture<void>> rankings;
    QList<ItemR*> uniqueItems() const;
};

TreeViewFileBrowse::TreeViewFileBrowse(QWidget* parent)
    : QTreeView(parent)
    , d(std::make_unique<Impl>(this))
{
    pinLocalTimeZone();
    qRegisterMetaType<TreeViewFileBrowse::ListedRows>("TreeViewFileBrowse::ListedRows");
    // Every row is one line high: the view lays out 100,000 rows without
    // asking each for its height.
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setModel(d->model);
    d->model->setSortingAllowed([this] { return isSortingEnabled(); });
    const QList<int> widths = ItemR::columnWidths();
    for (int column = 0; column < widths.size(); ++column)
        header()->resizeSection(column, widths.at(column));
    setItemDelegateForColumn(ItemR::ShareColumn, new ShareBarDelegate(this));
    new ShareColumnFit(this, ItemR::ShareColumn);
    // The order the header shows is the order new rows are placed in.
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
        [this](int column, Qt::SortOrder order) { d->model->setSortOrder(column, order); });
    d->changeTimer.setSingleShot(true);
    d->changeTimer.setInterval(changeGatherMilliseconds);
    connect(&d->changeTimer, &QTimer::timeout, this, [this] { d->onFolderChanged(); });
    // A changed folder or file is gathered with the changes that follow it;
    // the timer is not restarted, so a steady stream of changes still shows
    // within a quarter second of the first.
    const auto gather = [this] {
        if (!d->changeTimer.isActive())
            d->changeTimer.start();
    };
    // Any row in, out or changed makes the share column's total stale.
    const auto stale = [this] { d->shownTotalStale = true; };
    FileListModel* rows = d->model;
    connect(rows, &QAbstractItemModel::rowsInserted, this, stale);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(rows, &QAbstractItemModel::modelReset, this, stale);
    connect(rows, &QAbstractItemModel::layoutChanged, this, stale);
    connect(rows, &QAbstractItemModel::dataChanged, this, stale);
    // A longer size text widens its column.
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Rows that come in while a fit is pending move the rows after them.
        if (d->fitPending)
            d->requestFit();
        else
            d->requestFit(first, last);
    });
    connect(rows, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        if (!d->fittingRows && from.column() <= ItemR::SizeColumn && to.column() >= ItemR::SizeColumn)
            d->requestFit(from.row(), to.row());
    });
    // Rows that move while a fit is pending: its rows are no longer where they were.
    const auto moved = [this] {
        if (d->fitPending)
            d->requestFit();
    };
    connect(rows, &QAbstractItemModel::rowsRemoved, this, moved);
    connect(rows, &QAbstractItemModel::layoutChanged, this, moved);
    connect(rows, &QAbstractItemModel::modelReset, this, moved);
    connect(rows, &FileListModel::rowRenamed, this,
        [this](ItemR* row, const QString& oldPath) { d->onRenamed(row, oldPath); });
    connect(&d->watcher, &QFileSystemWatcher::directoryChanged, this, gather);
    connect(&d->watcher, &QFileSystemWatcher::fileChanged, this, gather);
    d->ancestorTimer.setSingleShot(true);
    d->ancestorTimer.setInterval(changeGatherMilliseconds);
    connect(&d->ancestorTimer, &QTimer::timeout, this, [this] { d->onAncestorChanged(); });
    connect(&d->ancestorWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!d->ancestorTimer.isActive())
            d->ancestorTimer.start();
    });
    d->pollTimer.setSingleShot(true);
    connect(&d->pollTimer, &QTimer::timeout, this, [this] {
        if (!d->feed.isReceiving() && !d->changeTimer.isActive())
            d->startRefresh();
    });
}

TreeViewFileBrowse::~TreeViewFileBrowse()
{
    // The model outlives this body (it goes with the view's children): nothing
    // of d may hear it, and it lets go of the rows before they are deleted.
    disconnect(d->model, nullptr, this, nullptr);
    d->model->clear();
    FileDB::followTotals(this, {});
    FileDB::followTotals(d->model, {});
    d->feed.stop();
    d->feed.waitForAll();
    for (QFuture<void>& ranking : d->rankings) {
        ranking.waitForFinished();
        handOverAcquire(ranking);
    }
    // Every row made belongs to the list, shown or not (and rows whose
    // hand-over was still queued).
    qDeleteAll(d->uniqueItems());
    qDeleteAll(d->replacedRows);
}

void TreeViewFileBrowse::attach(const PaneContext& context)
{
    d->context = context;
    d->feed.attach(context);
}

QString TreeViewFileBrowse::currentPath() const
{
    return d->currentPath;
}

ItemR* TreeViewFileBrowse::folderItem(const QString& path) const
{
    std::lock_guard<std::mutex> lock(d->itemsMutex);
    return d->folderItems.value(path);
}

ItemR* TreeViewFileBrowse::linkTargetItem(const QString& targetPath) const
{
    return d->linkTargetItems.value(targetPath);
}

void TreeViewFileBrowse::setListingHook(std::function<void(const QString&)> hook)
{
    std::lock_guard<std::mutex> lock(listingHookMutex);
    listingHook = std::move(hook);
}

void TreeViewFileBrowse::setRowHook(std::function<void(const QString&)> hook)
{
    std::lock_guard<std::mutex> lock(listingHookMutex);
    rowHook = std::move(hook);
}

bool TreeViewFileBrowse::isReceivingRows() const
{
    return d->feed.isReceiving();
}

QList<ItemR*> TreeViewFileBrowse::allItems() const
{
    return d->uniqueItems();
}

FileListModel* TreeViewFileBrowse::listModel() const
{
    return d->model;
}

ItemR* TreeViewFileBrowse::rowAt(int index) const
{
    return d->model->row(index);
}

int TreeViewFileBrowse::rowCount() const
{
    return d->model->rowCount();
}

bool TreeViewFileBrowse::isShown(const ItemR* row) const
{
    return d->model->contains(row);
}

ItemR* TreeViewFileBrowse::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? d->model->row(current.row()) : nullptr;
}

void TreeViewFileBrowse::setCurrentRow(ItemR* row)
{
    const QModelIndex index = d->model->indexOf(row);
    if (!index.isValid()) {
        selectionModel()->clear();
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<ItemR*> TreeViewFileBrowse::selectedRows() const
{
    QModelIndexList indexes = selectionModel()->selectedRows();
    std::sort(
        indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QList<ItemR*> rows;
    rows.reserve(indexes.size());
    for (const QModelIndex& index : qAsConst(indexes))
        rows.append(d->model->row(index.row()));
    return rows;
}

QRect TreeViewFileBrowse::rowRect(const ItemR* row) const
{
    const QModelIndex index = d->model->indexOf(row);
    return index.isValid() ? visualRect(index) : QRect();
}

void TreeViewFileBrowse::editName(ItemR* row)
{
    const QModelIndex index = d->model->indexOf(row, ItemR::NameColumn);
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    edit(index);
}

void TreeViewFileBrowse::refresh()
{
    d->changeTimer.stop();
    d->startRefresh();
}

qint64 TreeViewFileBrowse::shownTotal() const
{
    // Asked per cell: one lookup under the registry lock (an analysis may
    // have measured the folder since), and the sum made again only when
    // rows changed.
    if (d->currentPath.isEmpty() || !d->shownKnown)
        return -1;
    if (!d->shownTotalStale)
        return d->shownTotal;
    d->shownTotalStale = false;
    qint64 total = 0;
    for (const ItemR* row : d->model->rows()) {
        const qint64 bytes = row->size;
        if (bytes > 0)
            total = bytes > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max()
                                                                       : total + bytes;
    }
    d->shownTotal = total > 0 ? total : -1;
    return d->shownTotal;
}

QStringList TreeViewFileBrowse::watchedPaths() const
{
    return d->watcher.directories() + d->watcher.files();
}

void TreeViewFileBrowse::mouseReleaseEvent(QMouseEvent* event)
{
    qCDebug(lcViews) << "release";
    QTreeView::mouseReleaseEvent(event);
}

void TreeViewFileBrowse::mouseMoveEvent(QMouseEvent* event)
{
    // No drag selection and no drag start in this list.
    qCDebug(lcViews) << event->buttons();
}

void TreeViewFileBrowse::Impl::onStart()
{
    owner->sortByColumn(ItemR::SizeColumn, Qt::DescendingOrder);
    // A name is edited on purpose only (F2, "名前の変更"): a click on the
    // selected row, which often comes just before the right button, is no edit.
    owner->setEditTriggers(QAbstractItemView::EditKeyPressed);

    connect(owner, &QAbstractItemView::doubleClicked, owner, [this] { onItemDoubleClicked(); });
    UIEventBus* window = context.bus;
    connect(
        window, &UIEventBus::signal_selectPath, owner, [this](const QString& path) { onSelectPath(path); },
        Qt::DirectConnection);
    connect(owner, &TreeViewFileBrowse::signal_addTop, owner,
        [this](const ListedRows& rows, int number) { receiveRows(rows, number); });
    connect(owner, &TreeViewFileBrowse::setHidden, owner,
        [this](const ListedRows& rows, int number) { receiveRows(rows, number); });
    connect(window, &UIEventBus::deleteItem, owner, [this](const QString& path) { onDeleteItem(path); });
    connect(window, &UIEventBus::signal_sizeBasisChanged, owner, [this] { refreshFolderSizes(true); });
    connect(
        FileDB::instance(), &FileDB::signal_completeFileLoad, owner, [this] { onFileLoaded(); }, Qt::DirectConnection);
    connect(
        FileDB::instance(), &FileDB::signal_completeAnalize, owner, [this] { onAnalysisDone(); }, Qt::DirectConnection);
    // Folder rows take new totals (an analysis, a re-check, a live change, a
    // move to the trash, another program's records) from this one signal.
    connect(FileDB::instance(), &FileDB::signal_totalsChanged, owner,
        [this](const QVector<FolderTotals>& totals) { takeTotals(totals); });
    // The "増減" column follows the baseline in the model, in one pass.
    // "最新の情報に更新" reads the shown folder again.
    feed.onRefresh([this] { owner->refresh(); });
}

void TreeViewFileBrowse::Impl::onClose()
{
    changeTimer.stop();
    ancestorTimer.stop();
    pollTimer.stop();
    feed.stop();
    feed.resumeSorting();
}

// The listing's last rows are in: put them in order once.
void TreeViewFileBrowse::Impl::onListingEnded()
{
    if (refreshing)
        finishRefresh(feed.number());
    else
        finishListing(feed.number());
}

void TreeViewFileBrowse::Impl::onSelectPath(const QString& path)
{
    if (path == currentPath)
        return;
    currentPath = path;
    // A ranking of the rows shown before is of no use any more.
    ++rankRequest;
    rankingPending = false;
    FileDB::noteShown(path);
    shownKnown = FileDB::sizeInfo(path).known;
    followTotals();
    changeTimer.stop();
    pollTimer.stop();
    missingReported = false;
    refreshWanted = false;
    feed.stop();
    // From here on, rows still queued by the listing just stopped are ignored.
    feed.skip();
    refreshing = false;
    listedRows.clear();
    changedRows.clear();
    keptSelection.clear();
    keptCurrent = nullptr;
    pendingRows.clear();
    stagedRows.clear();
    stagedFrom = 0;
    takeAllRows();
    model->setNamesRanking(false);

    const PathInfo pathInfo(path);
    if (isLink(pathInfo)) {
        watch(QString());
        feed.resumeSorting();
        const QString target = linkTarget(pathInfo);
        ItemR* item = linkTargetItems.value(target);
        if (!item) {
            item = new ItemR(target, true, context.sizeBasis(), context.sizeUnit());
            linkTargetItems.insert(target, item);
        }
        model->append({ item });
        followTotals();
        return;
    }
    watch(path);
    startListing(path);
}

void TreeViewFileBrowse::Impl::startListing(const QString& path)
{
    if (!feed.isSortingSuspended())
        keysChanged = false;
    listingClock.start();
    feed.start([this, path](const RowFeed::Task& task) { listFolder(path, task); });
}

// Reads the shown folder again while its rows stay on screen.
void TreeViewFileBrowse::Impl::startRefresh()
{
    if (currentPath.isEmpty() || isLink(PathInfo(currentPath)))
        return;
    if (feed.isReceiving()) {
        // The running listing may have read the entry before it changed.
        refreshWanted = true;
        return;
    }
    refreshWanted = false;
    pollTimer.stop();
    refreshing = true;
    listedRows.clear();
    changedRows.clear();
    pendingRows.clear();
    if (!isDir(currentPath)) {
        // Removed, or a folder above it renamed: the list empties, says so
        // once, and the folders above tell when it is back.
        if (!missingReported)
            context.warning(QStringLiteral("表示中のフォルダが見つかりません: ") + visibleName(currentPath), 10000);
        missingReported = true;
        // A watch on it would follow a folder moved elsewhere with its parent.
        if (watcher.directories().contains(currentPath))
            watcher.removePath(currentPath);
    } else {
        missingReported = false;
        // A folder made again after it was removed is watched again.
        if (!watcher.directories().contains(currentPath))
            watch(currentPath);
    }
    startListing(currentPath);
}

void TreeViewFileBrowse::Impl::onFolderChanged()
{
    startRefresh();
}

// Worker thread: touches no widget; rows reach the list through the two
// queued signals, in the order they were emitted.
void TreeViewFileBrowse::Impl::listFolder(const QString& path, const RowFeed::Task& task)
{
    std::function<void(const QString&)> hook;
    std::function<void(const QString&)> onRow;
    {
        std::lock_guard<std::mutex> lock(listingHookMutex);
        hook = listingHook;
        onRow = rowHook;
    }
    if (hook)
        hook(path);
    RowReader reader;
    // A folder row's totals are read below, as it is followed.
    reader.setReadsFolderTotals(false);
    ListedRows added;
    ListedRows known;
    QElapsedTimer sinceHandOver;
    sinceHandOver.start();
    const auto handOver = [&] {
        task.send([&] {
            if (!known.isEmpty())
                emit owner->setHidden(known, task.number);
            if (!added.isEmpty())
                emit owner->signal_addTop(added, task.number);
        });
        // Fresh lists, not cleared ones: the GUI thread may still hold the
        // handed-over data, and clearing a list whose other holder has just
        // let go writes into that data without waiting for the release.
        known = ListedRows();
        added = ListedRows();
        sinceHandOver.restart();
    };
    // One pass over the folder: sub-folders, files and links whose target is
    // missing (hidden ones too), the type of each known from the listing,
    // one status read per entry. Pipes, sockets and devices are left out.
    QDirIterator entries(path, QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext() && !task.stop) {
        const QString entry = entries.next();
        ListedRow row;
        row.info = entries.fileInfo();
        if (!row.info.isDir() && !row.info.isFile() && !row.info.isSymbolicLink())
            continue;
        row.facts = reader.read(row.info, entry);
        {
            std::lock_guard<std::mutex> lock(itemsMutex);
            row.item = folderItems.value(entry);
        }
        if (row.item) {
            known.append(row);
        } else {
            // Only the row travels: it shows its facts already.
            // A stopped listing may still run beside the next one: the row
            // made first stands for the entry.
            ListedRow made;
            made.made = true;
            ItemR* first = nullptr;
            if (row.facts.kind == RowFacts::Kind::Folder) {
                // The values are read as the folder is followed and the row is
                // made and found (all under the list's lock): a change sent
                // after that read finds the row (takeTotals looks it up under
                // the same lock); one sent before is in what was read.
                std::lock_guard<std::mutex> lock(itemsMutex);
                first = folderItems.value(entry);
                if (!first) {
                    RowReader::takeFolderSize(FileDB::followFolder(owner, entry), &row.facts);
                    made.item = new ItemR(row.info, entry, row.facts, context.sizeBasis(), context.sizeUnit());
                    made.item->findChange();
                    folderItems.insert(entry, made.item);
                    rowsOfFolder[path].insert(made.item);
                }
            } else {
                made.item = new ItemR(row.info, entry, row.facts, context.sizeBasis(), context.sizeUnit());
                // The "増減" column's value, against the baseline of now.
                made.item->findChange();
                std::lock_guard<std::mutex> lock(itemsMutex);
                first = folderItems.value(entry);
                if (!first) {
                    folderItems.insert(entry, made.item);
                    rowsOfFolder[path].insert(made.item);
                }
            }
            if (first) {
                delete made.item;
                row.item = first;
                known.append(row);
            } else {
                added.append(made);
            }
        }
        if (onRow)
            onRow(entry);
        if (added.size() + known.size() >= batchRows || sinceHandOver.elapsed() >= batchMilliseconds)
            handOver();
    }
    handOver();
    // Read to the end: the rows of entries this listing did not meet are gone.
    if (!task.stop)
        completeListing.store(task.number);
}

// Gives a listed row what it shows now; a row of another kind is made anew.
// Returns the row that stands for the entry.
ItemR* TreeViewFileBrowse::Impl::applyRow(const ListedRow& row)
{
    ItemR* item = row.item;
    if (item->isOtherKind(row.facts)) {
        RowFacts facts = row.facts;
        if (facts.kind == RowFacts::Kind::Folder)
            RowReader::takeFolderSize(FileDB::followFolder(owner, item->fullPath), &facts);
        else if (item->isFolderRow())
            FileDB::unfollowTotals(owner, { item->fullPath });
        auto* fresh = new ItemR(row.info, item->fullPath, facts, context.sizeBasis(), context.sizeUnit());
        {
            std::lock_guard<std::mutex> lock(itemsMutex);
            folderItems.insert(item->fullPath, fresh);
            QSet<ItemR*>& rows = rowsOfFolder[currentPath];
            rows.remove(item);
            rows.insert(fresh);
        }
        model->remove(item);
        pendingRows.removeOne(item);
        listedRows.remove(item);
        changedRows.remove(item);
        replacedRows.append(item);
        return fresh;
    }
    // A folder row keeps the totals it was sent: the listing read none, and
    // a value it read could be older than one sent since.
    bool changed = false;
    if (item->isFolderRow()) {
        RowFacts facts = row.facts;
        item->keepTotalsIn(&facts);
        changed = item->update(row.info, facts);
    } else {
        changed = item->update(row.info, row.facts);
    }
    if (changed && model->contains(item)) {
        if (refreshing)
            changedRows.insert(item);
        else
            model->rowsChanged({ item });
    }
    return item;
}

void TreeViewFileBrowse::Impl::receiveRows(const ListedRows& listed, int number)
{
    if (!feed.accept(number))
        return;
    QList<ItemR*> rows;
    rows.reserve(listed.size());
    for (const ListedRow& row : listed) {
        ItemR* item = row.made ? row.item : applyRow(row);
        listedRows.insert(item);
        if (!model->contains(item))
            rows.append(item);
    }
    if (refreshing) {
        // The rows on screen stay as they are until the folder is read whole.
        pendingRows += rows;
        return;
    }
    if (pendingRows.isEmpty() && model->rowCount() + rows.size() <= directRows) {
        // Sorting is suspended while a listing runs: a short list takes its
        // new rows at their places.
        takeHeaderOrder();
        for (ItemR* row : qAsConst(rows))
            model->insertSorted(row);
        return;
    }
    pendingRows += rows;
}

void TreeViewFileBrowse::Impl::finishListing(int number)
{
    if (number != feed.number() || !feed.isSortingSuspended())
        return;
    if (pendingRows.isEmpty()) {
        resumeSortingOfSortedRows();
        listingDone();
        // A change that came while the folder was being read.
        if (refreshWanted)
            changeTimer.start();
        return;
    }
    std::vector<ItemR*> rows = model->takeAll();
    rows.insert(rows.end(), pendingRows.cbegin(), pendingRows.cend());
    pendingRows.clear();
    // Ranked while the rows go in, ready for a sort by name.
    rankNames(rows);
    stageRows(std::move(rows), number);
}

// The shown folder has been read again: rows of entries that are gone leave,
// new ones come in and changed ones move to their places. Few such rows go
// one by one, so the rest stay where they are, selected as they were.
void TreeViewFileBrowse::Impl::finishRefresh(int number)
{
    if (number != feed.number() || !refreshing)
        return;
    refreshing = false;
    keptSelection = owner->selectedRows();
    keptCurrent = owner->currentRow();
    QSet<const ItemR*> gone;
    for (const ItemR* row : model->rows()) {
        if (!listedRows.contains(row))
            gone.insert(row);
    }
    if (gone.size() + pendingRows.size() + changedRows.size() > directRows) {
        // Many rows move: they go in again, in order, slice by slice, and the
        // selection comes back after the last.
        std::vector<ItemR*> rows;
        const std::vector<ItemR*> shown = model->takeAll();
        rows.reserve(shown.size() + size_t(pendingRows.size()));
        for (ItemR* row : shown) {
            if (!gone.contains(row))
                rows.push_back(row);
        }
        rows.insert(rows.end(), pendingRows.cbegin(), pendingRows.cend());
        pendingRows.clear();
        changedRows.clear();
        rankNames(rows);
        stageRows(std::move(rows), number);
        return;
    }
    // Few rows: each goes or moves on its own, the rest stay where they are,
    // selected as they were (the view follows its rows).
    takeHeaderOrder();
    model->remove(gone);
    for (ItemR* row : qAsConst(changedRows)) {
        if (model->contains(row)) {
            model->remove(row);
            model->insertSorted(row);
        }
    }
    changedRows.clear();
    for (ItemR* row : qAsConst(pendingRows))
        model->insertSorted(row);
    pendingRows.clear();
    resumeSortingOfSortedRows();
    restoreSelection();
    listingDone();
    if (refreshWanted)
        changeTimer.start();
}

void TreeViewFileBrowse::Impl::takeHeaderOrder()
{
    model->setSortOrder(owner->header()->sortIndicatorSection(), owner->header()->sortIndicatorOrder());
}

void TreeViewFileBrowse::Impl::restoreSelection()
{
    QItemSelection selection;
    for (const ItemR* row : qAsConst(keptSelection)) {
        const int place = model->rowOf(row);
        if (place >= 0)
            selection.select(model->index(place, 0), model->index(place, ItemR::ColumnCount - 1));
    }
    QItemSelectionModel* selected = owner->selectionModel();
    if (!selection.isEmpty())
        selected->select(selection, QItemSelectionModel::Select);
    const QModelIndex current = model->indexOf(keptCurrent);
    if (current.isValid())
        selected->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    keptSelection.clear();
    keptCurrent = nullptr;
}

// Sorts rows and puts them into the (empty) list a slice per turn of the
// event loop; sorting is switched back on after the last slice.
void TreeViewFileBrowse::Impl::stageRows(std::vector<ItemR*> rows, int number)
{
    takeHeaderOrder();
    model->sortRows(rows);
    stagedRows = std::move(rows);
    stagedFrom = 0;
    QTimer::singleShot(sliceGapMilliseconds, owner, [this, number] { addNextSlice(number); });
}

void TreeViewFileBrowse::Impl::addNextSlice(int number)
{
    if (number != feed.number())
        return;
    const int count = qMin(sliceRows, int(stagedRows.size()) - stagedFrom);
    model->append(std::vector<ItemR*>(stagedRows.begin() + stagedFrom, stagedRows.begin() + stagedFrom + count));
    stagedFrom += count;
    if (stagedFrom < int(stagedRows.size())) {
        QTimer::singleShot(sliceGapMilliseconds, owner, [this, number] { addNextSlice(number); });
        return;
    }
    stagedRows.clear();
    stagedFrom = 0;
    QTimer::singleShot(sliceGapMilliseconds, owner, [this, number] {
        if (number != feed.number())
            return;
        resumeSortingOfSortedRows();
        restoreSelection();
        listingDone();
        if (refreshWanted)
            changeTimer.start();
    });
}

// Sorting back on without sorting all rows again: they are in order.
void TreeViewFileBrowse::Impl::resumeSortingOfSortedRows()
{
    if (!feed.isSortingSuspended())
        return;
    // Sizes refreshed while the rows went in can have changed their order:
    // then the model sorts them again with the keys the rows hold (the
    // selection follows its rows).
    if (keysChanged || model->isOrderStale())
        model->sort(owner->header()->sortIndicatorSection(), owner->header()->sortIndicatorOrder());
    keysChanged = false;
    feed.resumeSortingOfSortedRows();
}

// A hidden row is taken out of the list (the list still owns it): hiding and
// showing many rows stays cheap, and sorting only touches the rows on screen.
void TreeViewFileBrowse::Impl::takeAllRows()
{
    model->clear();
}

// Watches folder (nothing for an empty path) instead of what was watched.
void TreeViewFileBrowse::Impl::watch(const QString& folder)
{
    const QStringList old = watcher.directories() + watcher.files();
    if (!old.isEmpty())
        watcher.removePaths(old);
    if (!folder.isEmpty() && isDir(folder))
        watcher.addPath(folder);
    const QStringList oldAncestors = ancestorWatcher.directories();
    if (!oldAncestors.isEmpty())
        ancestorWatcher.removePaths(oldAncestors);
    QStringList ancestors;
    for (QString above = parentPath(folder); !above.isEmpty(); above = parentPath(above)) {
        if (isDir(above))
            ancestors.append(above);
        if (parentPath(above) == above)
            break;
    }
    if (!ancestors.isEmpty())
        ancestorWatcher.addPaths(ancestors);
}

// Something changed in a folder above the shown one: the shown folder may be
// gone (removed, or renamed with a folder above it) or back.
void TreeViewFileBrowse::Impl::onAncestorChanged()
{
    if (currentPath.isEmpty() || isLink(PathInfo(currentPath)))
        return;
    const bool exists = isDir(currentPath);
    const bool watched = watcher.directories().contains(currentPath);
    if (exists != watched || (!exists && model->rowCount() > 0)) {
        if (!changeTimer.isActive())
            changeTimer.start();
    }
    // Folders above that were made again (or renamed back) are watched again.
    if (!exists)
        watch(QString(currentPath));
}

// The listing (or the refresh) has put all its rows in place.
void TreeViewFileBrowse::Impl::listingDone()
{
    lastListingMilliseconds = listingClock.isValid() ? listingClock.elapsed() : 0;
    watchFiles();
    releaseGoneRows();
    rankNames(model->rows());
}

void TreeViewFileBrowse::Impl::rankNames(const std::vector<ItemR*>& rows)
{
    for (auto it = rankings.begin(); it != rankings.end();) {
        if (it->isFinished()) {
            handOverAcquire(*it);
            it = rankings.erase(it);
        } else {
            ++it;
        }
    }
    if (int(rows.size()) <= directRows || rankingPending)
        return;
    const quint64 set = rows.front()->nameRankSet();
    if (set != 0
        && std::all_of(rows.cbegin(), rows.cend(), [set](const ItemR* row) { return row->nameRankSet() == set; }))
        return;
    auto entries = std::make_shared<std::vector<NameRanks::Entry>>();
    entries->reserve(rows.size());
    for (ItemR* row : rows)
        entries->push_back({ row, row->nameSortKey() });
    const int request = rankRequest;
    rankingPending = true;
    model->setNamesRanking(true);
    TreeViewFileBrowse* view = owner;
    rankings.append(startTask([this, view, entries, request] {
        auto ranks = std::make_shared<std::vector<int>>(NameRanks::rank(*entries));
        handOverPost(view, [this, entries, ranks, request] { applyRanks(*entries, *ranks, request); });
    }));
}

void TreeViewFileBrowse::Impl::applyRanks(
    const std::vector<NameRanks::Entry>& entries, const std::vector<int>& ranks, int request)
{
    if (request != rankRequest)
        return;
    rankingPending = false;
    const quint64 set = NameRanks::nextSet();
    for (size_t i = 0; i < entries.size(); ++i) {
        // A row renamed since keeps its own key, unranked.
        if (entries[i].row->nameSortKey() == entries[i].key)
            entries[i].row->setNameRank(set, ranks[i]);
    }
    // A sort by name asked for meanwhile runs now, by the ranks.
    model->setNamesRanking(false);
}

void TreeViewFileBrowse::Impl::followTotals()
{
    QStringList paths;
    if (!currentPath.isEmpty())
        paths.append(currentPath);
    for (auto it = linkTargetItems.cbegin(); it != linkTargetItems.cend(); ++it) {
        if (!it.value()->info.info.isFile())
            paths.append(it.key());
    }
    FileDB::followTotals(model, paths);
}

void TreeViewFileBrowse::Impl::takeTotals(const QVector<FolderTotals>& totals)
{
    for (const FolderTotals& folder : totals) {
        if (folder.path == currentPath)
            shownKnown = folder.size.known;
    }
    // The rows of the paths sent (not every row: few values come at a time).
    QList<ItemR*> rows;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        for (const FolderTotals& folder : totals) {
            if (ItemR* row = folderItems.value(folder.path))
                rows.append(row);
        }
    }
    for (const FolderTotals& folder : totals) {
        ItemR* row = linkTargetItems.value(folder.path);
        if (row && !rows.contains(row))
            rows.append(row);
    }
    // Rows that show these values already stay as they are, in their places.
    const QList<ItemR*> due = RowTotals::due(rows, totals, context.sizeBasis(), context.sizeUnit());
    if (due.isEmpty()) {
        owner->viewport()->update();
        return;
    }
    if (RowTotals::apply(due, totals, context.sizeBasis(), context.sizeUnit()))
        keysChanged = true;
    // The model tells the view once and keeps its order (while sorting is on;
    // otherwise the order is put right when it comes back on). Only these
    // rows' size texts are measured for the column's width.
    fittingRows = true;
    model->rowsChanged(QVector<ItemR*>(due.cbegin(), due.cend()));
    fittingRows = false;
    fitRows(std::vector<ItemR*>(due.cbegin(), due.cend()));
    if (owner->isSortingEnabled())
        keysChanged = false;
    owner->viewport()->update();
}

// Frees the rows of the shown folder's entries that its complete listing did
// not meet (removed or renamed since), and rows replaced by another kind: a
// folder's history costs nothing once its entries are gone.
void TreeViewFileBrowse::Impl::releaseGoneRows()
{
    QList<ItemR*> gone;
    if (completeListing.load() == feed.number()) {
        std::lock_guard<std::mutex> lock(itemsMutex);
        auto rows = rowsOfFolder.find(currentPath);
        if (rows != rowsOfFolder.end()) {
            for (auto it = rows->begin(); it != rows->end();) {
                ItemR* row = *it;
                if (listedRows.contains(row) || model->contains(row)) {
                    ++it;
                    continue;
                }
                if (folderItems.value(row->fullPath) == row)
                    folderItems.remove(row->fullPath);
                gone.append(row);
                it = rows->erase(it);
            }
        }
    }
    listedRows.clear();
    // A ranking on its way may name the rows freed below.
    if (!gone.isEmpty() || !replacedRows.isEmpty()) {
        ++rankRequest;
        rankingPending = false;
        model->setNamesRanking(false);
    }
    QStringList unfollowed;
    for (const ItemR* row : qAsConst(gone)) {
        if (row->isFolderRow())
            unfollowed.append(row->fullPath);
    }
    if (!unfollowed.isEmpty())
        FileDB::unfollowTotals(owner, unfollowed);
    const bool many = gone.size() + replacedRows.size() >= sliceRows;
    qDeleteAll(gone);
    qDeleteAll(replacedRows);
    replacedRows.clear();
#if defined(__GLIBC__)
    // Give the memory of many rows back to the system, not only to the heap.
    if (many)
        malloc_trim(0);
#else
    Q_UNUSED(many);
#endif
}

// The files of the shown folder, while there are few enough: a file that
// grows changes no folder entry, so only its own watch sees it.
void TreeViewFileBrowse::Impl::watchFiles()
{
    if (currentPath.isEmpty() || !watcher.directories().contains(currentPath))
        return;
    QStringList wanted;
    const int count = model->rowCount();
    if (count <= watchedFileLimit) {
        for (const ItemR* row : model->rows()) {
            if (row->info.info.isFile())
                wanted.append(row->fullPath);
        }
    }
    const QStringList watchedFiles = watcher.files();
    const QSet<QString> want(wanted.cbegin(), wanted.cend());
    const QSet<QString> have(watchedFiles.cbegin(), watchedFiles.cend());
    QStringList gone;
    for (const QString& path : watchedFiles) {
        if (!want.contains(path))
            gone.append(path);
    }
    QStringList added;
    for (const QString& path : qAsConst(wanted)) {
        if (!have.contains(path))
            added.append(path);
    }
    if (!gone.isEmpty())
        watcher.removePaths(gone);
    if (!added.isEmpty())
        watcher.addPaths(added);
    if (count > watchedFileLimit) {
        // Too many files to watch one by one: read the folder again now and then.
        const qint64 interval = std::max<qint64>(pollMilliseconds, lastListingMilliseconds * pollListingFactor);
        qCDebug(lcViews) << "more than" << watchedFileLimit << "rows: read again every" << interval << "ms";
        pollTimer.start(int(std::min<qint64>(interval, 600000)));
    } else {
        pollTimer.stop();
    }
}

QList<ItemR*> TreeViewFileBrowse::Impl::uniqueItems() const
{
    QSet<ItemR*> seen;
    QList<ItemR*> result;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        for (ItemR* item : folderItems) {
            if (!seen.contains(item)) {
                seen.insert(item);
                result.append(item);
            }
        }
    }
    for (ItemR* item : linkTargetItems) {
        if (!seen.contains(item)) {
            seen.insert(item);
            result.append(item);
        }
    }
    return result;
}

// Folder rows show the stored totals as they are now: after the cache load,
// an analysis, or a move to the trash that changed them.
void TreeViewFileBrowse::Impl::refreshFolderSizes(bool allRows)
{
    const QList<ItemR*> items = uniqueItems();
    const SizeBasis basis = context.sizeBasis();
    for (ItemR* item : items) {
        // A file with several names may count under another name now.
        if (allRows || (item->info.info.isFile() && item->hardLinks > 1)) {
            const qint64 before = item->size;
            item->refreshSize(basis, context.sizeUnit());
            // Rows in the list or on their way in may have to move.
            if (item->size != before)
                keysChanged = true;
        }
    }
    // The view is told once; the model keeps its order with the rows' own
    // keys while sorting is on (otherwise it is put right when it comes back).
    model->allRowsChanged();
    if (owner->isSortingEnabled())
        keysChanged = false;
}

void TreeViewFileBrowse::Impl::onFileLoaded()
{
    refreshFolderSizes();
    QHeaderView* header = owner->header();
    if (!feed.isSortingSuspended()
        && (header->sortIndicatorSection() != ItemR::SizeColumn || header->sortIndicatorOrder() != Qt::DescendingOrder))
        owner->sortByColumn(ItemR::SizeColumn, Qt::DescendingOrder);
}

// Folder rows show the sizes of the analysis that has just ended; without this
// they would keep the size they had when made until the next start.
void TreeViewFileBrowse::Impl::onAnalysisDone()
{
    refreshFolderSizes();
}

void TreeViewFileBrowse::Impl::onDeleteItem(const QString& fullPath)
{
    ItemR* item;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        item = folderItems.value(fullPath);
    }
    if (item) {
        if (model->contains(item)) {
            model->remove(item);
        } else {
            // Not in the list yet: it must not go in with the rest of its listing.
            pendingRows.removeOne(item);
            const auto staged = std::find(stagedRows.begin() + stagedFrom, stagedRows.end(), item);
            if (staged != stagedRows.end())
                stagedRows.erase(staged);
        }
    }
    // The stored totals of the folders above it have changed.
    refreshFolderSizes();
}

void TreeViewFileBrowse::Impl::onRenamed(ItemR* row, const QString& oldPath)
{
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        folderItems.insert(row->fullPath, row);
        // The old name is free again: an entry made there later is another
        // entry and gets a row of its own.
        if (folderItems.value(oldPath) == row)
            folderItems.remove(oldPath);
    }
    if (!row->isFolderRow())
        return;
    // The row follows its new path: the values there are its values now.
    FileDB::unfollowTotals(owner, { oldPath });
    takeTotals({ FileDB::followFolder(owner, row->fullPath) });
}

void TreeViewFileBrowse::Impl::onItemDoubleClicked()
{
    const QList<ItemR*> selected = owner->selectedRows();
    if (selected.isEmpty())
        return;
    ItemR* row = selected.first();
    if (row->info.info.isDir())
        context.selectPath(row->fullPath);
    else
        row->launchFile();
}

void TreeViewFileBrowse::Impl::requestFit(int first, int last)
{
    if (fitPending && fitFirst <= fitLast) {
        fitFirst = std::min(fitFirst, first);
        fitLast = std::max(fitLast, last);
    } else {
        fitFirst = first;
        fitLast = last;
    }
    if (fitPending)
        return;
    fitPending = true;
    QTimer::singleShot(0, owner, [this] {
        fitPending = false;
        fitSizeColumn();
    });
}

void TreeViewFileBrowse::Impl::fitSizeColumn()
{
    QHeaderView* header = owner->header();
    const std::vector<ItemR*>& all = model->rows();
    const int first = std::max(0, fitFirst);
    const int last = int(std::min<qint64>(fitLast, qint64(all.size()) - 1));
    fitFirst = 0;
    fitLast = -1;
    if (first > last || header->isSectionHidden(ItemR::SizeColumn))
        return;
    fitRows(std::vector<ItemR*>(all.begin() + first, all.begin() + last + 1));
}

void TreeViewFileBrowse::Impl::fitRows(const std::vector<ItemR*>& rows)
{
    QHeaderView* header = owner->header();
    if (rows.empty() || header->isSectionHidden(ItemR::SizeColumn))
        return;
    // Digits are about equally wide: only the longest texts are measured, so
    // 100,000 rows cost one pass over their lengths. Each is measured in its
    // shape, every digit written as the widest digit: a bound on any text of
    // that shape, and a few shapes ("0 KB", "12,345 KB") stand for them all.
    int longest = 0;
    for (const ItemR* row : rows)
        longest = std::max(longest, row->sizeCellText().size());
    const QFontMetrics metrics(owner->font());
    QChar widestDigit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(digit);
    }
    QSet<QString> shapes;
    int widest = 0;
    for (const ItemR* row : rows) {
        const QString& text = row->sizeCellText();
        if (text.size() + 1 < longest)
            continue;
        QString shape = text;
        for (QChar& c : shape) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                c = widestDigit;
        }
        if (!shapes.contains(shape)) {
            widest = std::max(widest, metrics.horizontalAdvance(shape));
            shapes.insert(shape);
        }
    }
    const int needed = widest + sizeTextMargin(owner);
    const int now = header->sectionSize(ItemR::SizeColumn);
    if (needed <= now)
        return;
    // The share column gives up what it can spare first; the list grows
    // (and scrolls) only beyond that.
    const int share = header->sectionSize(ItemR::ShareColumn);
    const int spare = std::max(0, share - header->minimumSectionSize());
    header->resizeSection(ItemR::ShareColumn, share - std::min(spare, needed - now));
    header->resizeSection(ItemR::SizeColumn, needed);
}
