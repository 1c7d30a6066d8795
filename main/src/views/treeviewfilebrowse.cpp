#include "treeviewfilebrowse.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>
#include <mutex>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>

#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/shell.h"
#include "support/workertask.h"
#include "views/contextmenu.h"
#include "views/uieventbus.h"
#include "window/uistatusbar.h"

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
constexpr int sliceRows = 20000;
// The next slice waits for a timer, not a zero-time call: zero-time calls run
// back to back in the same pass over the posted events, which would make the
// slices one long block again; a timer lets input and painting go first.
constexpr int sliceGapMilliseconds = 1;

std::mutex listingHookMutex;
std::function<void(const QString&)> listingHook;

} // namespace

struct TreeViewFileBrowse::Impl {
    explicit Impl(TreeViewFileBrowse* q)
        : owner(q)
    {
    }

    TreeViewFileBrowse* owner;
    std::unique_ptr<ContextMenu> contextMenu;
    mutable std::mutex itemsMutex; // guards folderItems
    QHash<QString, ItemR*> folderItems;
    QHash<QString, ItemR*> linkTargetItems; // GUI thread only
    QFuture<void> listFuture;
    QFutureWatcher<void> listWatcher;
    // Stops the running listing. A stopped listing is not waited for (a
    // folder on a hung mount would freeze the window); it ends on its own,
    // and only the list's destructor waits for it.
    std::shared_ptr<std::atomic<bool>> stopListing;
    QList<QFuture<void>> stoppedListings;
    QString currentPath;
    // Number of the latest listing (GUI thread). Rows handed over by an
    // older listing arrive after the list has moved on and are left hidden.
    int listingNumber = 0;
    bool sortingSuspended = false;
    // Rows of the current listing waiting to go in once it has ended, and
    // the sorted rows going in slice by slice from stagedFrom on.
    QList<QTreeWidgetItem*> pendingRows;
    QList<QTreeWidgetItem*> stagedRows;
    int stagedFrom = 0;

    void onStart();
    void onClose();
    void onSelectPath(const QString& path);
    void onFileLoaded();
    void onAnalysisDone();
    void onDeleteItem(const QString& fullPath);
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onItemDoubleClicked();

    void listFolder(const QString& path, int number, const std::atomic<bool>& stop);
    ItemR* itemFor(const QString& entry, bool& made);
    void stopRunningListing();
    void waitForListings();
    void showRows(const QList<QTreeWidgetItem*>& items, int number);
    void hideAllRows();
    void suspendSorting();
    void resumeSorting();
    void finishListing(int number);
    void addNextSlice(int number);
    void sortRows(QList<QTreeWidgetItem*>& rows) const;
    void resumeSortingOfSortedRows();
    QList<ItemR*> uniqueItems() const;
};

TreeViewFileBrowse::TreeViewFileBrowse(QWidget* parent)
    : OrvTreeWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    qRegisterMetaType<QList<QTreeWidgetItem*>>("QList<QTreeWidgetItem*>");
    if (UIEventBus* window = UIEventBus::instance()) {
        connect(
            window, &UIEventBus::signal_start, this, [this] { d->onStart(); }, Qt::DirectConnection);
        connect(
            window, &UIEventBus::signal_closeWindow, this, [this] { d->onClose(); }, Qt::DirectConnection);
    }
}

TreeViewFileBrowse::~TreeViewFileBrowse()
{
    d->stopRunningListing();
    d->waitForListings();
    // Rows not in the list (hidden ones, and rows whose hand-over was still
    // queued) belong to the list all the same.
    const QList<ItemR*> items = d->uniqueItems();
    for (ItemR* item : items) {
        if (!item->treeWidget())
            delete item;
    }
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

bool TreeViewFileBrowse::isListing() const
{
    return d->sortingSuspended;
}

QList<ItemR*> TreeViewFileBrowse::allItems() const
{
    return d->uniqueItems();
}

void TreeViewFileBrowse::mouseReleaseEvent(QMouseEvent* event)
{
    qCDebug(lcViews) << "release";
    OrvTreeWidget::mouseReleaseEvent(event);
}

void TreeViewFileBrowse::mouseMoveEvent(QMouseEvent* event)
{
    // No drag selection and no drag start in this list.
    qCDebug(lcViews) << event->buttons();
}

void TreeViewFileBrowse::Impl::onStart()
{
    Config& config = Config::instance();
    owner->header()->restoreState(QByteArray::fromHex(config.treeWidgetHeaderSize.toLatin1()));
    installContextMenu(contextMenu, owner);
    owner->sortByColumn(3, Qt::DescendingOrder);
    owner->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);

    connect(owner, &QTreeWidget::itemDoubleClicked, owner, [this] { onItemDoubleClicked(); });
    connect(owner, &QTreeWidget::itemChanged, owner,
        [this](QTreeWidgetItem* item, int column) { onItemChanged(item, column); });
    UIEventBus* window = UIEventBus::instance();
    connect(
        window, &UIEventBus::signal_selectPath, owner, [this](const QString& path) { onSelectPath(path); },
        Qt::DirectConnection);
    connect(owner, &TreeViewFileBrowse::signal_addTop, owner,
        [this](const QList<QTreeWidgetItem*>& items, int number) { showRows(items, number); });
    connect(owner, &TreeViewFileBrowse::setHidden, owner,
        [this](const QList<QTreeWidgetItem*>& items, int number) { showRows(items, number); });
    connect(window, &UIEventBus::deleteItem, owner, [this](const QString& path) { onDeleteItem(path); });
    connect(
        FileDB::instance(), &FileDB::signal_completeFileLoad, owner, [this] { onFileLoaded(); }, Qt::DirectConnection);
    connect(
        FileDB::instance(), &FileDB::signal_completeAnalize, owner, [this] { onAnalysisDone(); }, Qt::DirectConnection);
    // The listing's last rows are in: put them in order once.
    connect(&listWatcher, &QFutureWatcher<void>::finished, owner, [this] {
        handOverAcquire(listFuture);
        finishListing(listingNumber);
    });
}

void TreeViewFileBrowse::Impl::onClose()
{
    stopRunningListing();
    resumeSorting();
    Config::instance().treeWidgetHeaderSize = QString::fromLatin1(owner->header()->saveState().toHex());
}

void TreeViewFileBrowse::Impl::onSelectPath(const QString& path)
{
    if (path == currentPath)
        return;
    currentPath = path;
    stopRunningListing();
    // From here on, rows still queued by the listing just stopped are ignored.
    ++listingNumber;
    pendingRows.clear();
    stagedRows.clear();
    stagedFrom = 0;
    hideAllRows();

    const PathInfo pathInfo(path);
    if (isLink(pathInfo)) {
        resumeSorting();
        const QString target = linkTarget(pathInfo);
        ItemR* item = linkTargetItems.value(target);
        if (!item) {
            item = new ItemR(owner, target, true);
            linkTargetItems.insert(target, item);
        }
        owner->addTopLevelItem(item);
        return;
    }

    suspendSorting();
    const int number = listingNumber;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stopListing = stop;
    listFuture = startTask([this, path, number, stop] { listFolder(path, number, *stop); });
    listWatcher.setFuture(listFuture);
}

// Worker thread: touches no widget; rows reach the list through the two
// queued signals, in the order they were emitted.
void TreeViewFileBrowse::Impl::listFolder(const QString& path, int number, const std::atomic<bool>& stop)
{
    std::function<void(const QString&)> hook;
    {
        std::lock_guard<std::mutex> lock(listingHookMutex);
        hook = listingHook;
    }
    if (hook)
        hook(path);
    const void* token = currentTaskToken();
    const QStringList dirs = listDirs(path, QStringLiteral("*"), 0, QDir::Hidden);
    const QStringList files = listFiles(path, QStringLiteral("*"), 0, QDir::Hidden);

    QList<QTreeWidgetItem*> added;
    QList<QTreeWidgetItem*> known;
    QElapsedTimer sinceHandOver;
    sinceHandOver.start();
    const auto handOver = [&] {
        handOverEmit(token, [&] {
            if (!known.isEmpty())
                emit owner->setHidden(known, number);
            if (!added.isEmpty())
                emit owner->signal_addTop(added, number);
        });
        known.clear();
        added.clear();
        sinceHandOver.restart();
    };
    const auto visit = [&](const QString& entry) {
        bool made = false;
        ItemR* item = itemFor(entry, made);
        if (made)
            added.append(item);
        else
            known.append(item);
        if (added.size() + known.size() >= batchRows || sinceHandOver.elapsed() >= batchMilliseconds)
            handOver();
    };
    for (const QString& entry : dirs) {
        if (stop)
            break;
        visit(entry);
    }
    for (const QString& entry : files) {
        if (stop)
            break;
        visit(entry);
    }
    handOver();
}

// The row of an entry: the one made before, or a new one (made == true). A
// stopped listing may still run beside the next one; the row made first wins.
ItemR* TreeViewFileBrowse::Impl::itemFor(const QString& entry, bool& made)
{
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        if (ItemR* known = folderItems.value(entry))
            return known;
    }
    auto* item = new ItemR(owner, entry, false);
    std::lock_guard<std::mutex> lock(itemsMutex);
    if (ItemR* known = folderItems.value(entry)) {
        delete item;
        return known;
    }
    folderItems.insert(entry, item);
    made = true;
    return item;
}

void TreeViewFileBrowse::Impl::stopRunningListing()
{
    // Entries not reached yet are made by the next listing of the folder.
    if (stopListing)
        stopListing->store(true);
    stopListing.reset();
    stoppedListings.erase(std::remove_if(stoppedListings.begin(), stoppedListings.end(),
                              [](const QFuture<void>& f) { return f.isFinished(); }),
        stoppedListings.end());
    if (listFuture.isRunning())
        stoppedListings.append(listFuture);
}

void TreeViewFileBrowse::Impl::waitForListings()
{
    for (QFuture<void>& listing : stoppedListings) {
        listing.waitForFinished();
        handOverAcquire(listing);
    }
    stoppedListings.clear();
    listFuture.waitForFinished();
    handOverAcquire(listFuture);
}

void TreeViewFileBrowse::Impl::showRows(const QList<QTreeWidgetItem*>& items, int number)
{
    if (number != listingNumber)
        return;
    handOverAcquire(listFuture);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(items.size());
    for (QTreeWidgetItem* item : items) {
        if (!item->treeWidget())
            rows.append(item);
    }
    if (pendingRows.isEmpty() && owner->topLevelItemCount() + rows.size() <= directRows) {
        // Sorting is suspended while a listing runs: one append, then a sort of a short list.
        owner->addTopLevelItems(rows);
        owner->sortItems(owner->header()->sortIndicatorSection(), owner->header()->sortIndicatorOrder());
        return;
    }
    pendingRows += rows;
}

void TreeViewFileBrowse::Impl::finishListing(int number)
{
    if (number != listingNumber || !sortingSuspended)
        return;
    if (pendingRows.isEmpty()) {
        resumeSortingOfSortedRows();
        return;
    }
    stagedRows = owner->invisibleRootItem()->takeChildren();
    stagedRows += pendingRows;
    pendingRows.clear();
    sortRows(stagedRows);
    stagedFrom = 0;
    QTimer::singleShot(sliceGapMilliseconds, owner, [this, number] { addNextSlice(number); });
}

void TreeViewFileBrowse::Impl::addNextSlice(int number)
{
    if (number != listingNumber)
        return;
    const int count = qMin(sliceRows, stagedRows.size() - stagedFrom);
    owner->addTopLevelItems(stagedRows.mid(stagedFrom, count));
    stagedFrom += count;
    if (stagedFrom < stagedRows.size()) {
        QTimer::singleShot(sliceGapMilliseconds, owner, [this, number] { addNextSlice(number); });
        return;
    }
    stagedRows.clear();
    stagedFrom = 0;
    QTimer::singleShot(sliceGapMilliseconds, owner, [this, number] {
        if (number == listingNumber)
            resumeSortingOfSortedRows();
    });
}

// The order the list itself would give (the rows' own sort rule, stable),
// with each row's key taken once.
void TreeViewFileBrowse::Impl::sortRows(QList<QTreeWidgetItem*>& rows) const
{
    const int column = owner->header()->sortIndicatorSection();
    const bool descending = owner->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    const auto arrange = [&rows, descending](auto& keyed) {
        using Keyed = typename std::decay_t<decltype(keyed)>::value_type;
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
            return descending ? b.first < a.first : a.first < b.first;
        });
        QList<QTreeWidgetItem*> sorted;
        sorted.reserve(rows.size());
        for (const Keyed& k : keyed)
            sorted.append(rows.at(k.second));
        rows.swap(sorted);
    };
    if (column == 0 || column == 2) {
        std::vector<std::pair<QString, int>> keyed;
        keyed.reserve(size_t(rows.size()));
        for (int i = 0; i < rows.size(); ++i)
            keyed.emplace_back(rows.at(i)->text(column).toLower(), i);
        arrange(keyed);
    } else {
        std::vector<std::pair<qint64, int>> keyed;
        keyed.reserve(size_t(rows.size()));
        for (int i = 0; i < rows.size(); ++i)
            keyed.emplace_back(static_cast<ItemR*>(rows.at(i))->size, i);
        arrange(keyed);
    }
}

// The rows are in order already; switching sorting back on would sort them
// all again. The view skips that for "no column", so the column is set
// aside for that moment without telling anyone.
void TreeViewFileBrowse::Impl::resumeSortingOfSortedRows()
{
    if (!sortingSuspended)
        return;
    sortingSuspended = false;
    QHeaderView* header = owner->header();
    const int column = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    // Sizes refreshed while the rows went in can have changed their order:
    // then the view sorts them the usual way.
    QTreeWidgetItem* root = owner->invisibleRootItem();
    for (int i = 1; i < root->childCount(); ++i) {
        const bool outOfOrder = order == Qt::AscendingOrder ? *root->child(i) < *root->child(i - 1)
                                                            : *root->child(i - 1) < *root->child(i);
        if (outOfOrder) {
            owner->setSortingEnabled(true);
            return;
        }
    }
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(-1, order);
    }
    owner->setSortingEnabled(true);
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(column, order);
    }
}

// A hidden row is taken out of the list (the list still owns it): hiding and
// showing many rows stays cheap, and sorting only touches the rows on screen.
void TreeViewFileBrowse::Impl::hideAllRows()
{
    owner->invisibleRootItem()->takeChildren();
}

void TreeViewFileBrowse::Impl::suspendSorting()
{
    if (sortingSuspended)
        return;
    sortingSuspended = true;
    owner->setSortingEnabled(false);
}

void TreeViewFileBrowse::Impl::resumeSorting()
{
    if (!sortingSuspended)
        return;
    sortingSuspended = false;
    owner->setSortingEnabled(true);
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

void TreeViewFileBrowse::Impl::onFileLoaded()
{
    const QList<ItemR*> items = uniqueItems();
    for (ItemR* item : items)
        item->refreshSize();
    owner->sortByColumn(3, Qt::DescendingOrder);
}

// Folder rows show the sizes of the analysis that has just ended; without this
// they would keep the size they had when made until the next start.
void TreeViewFileBrowse::Impl::onAnalysisDone()
{
    const QList<ItemR*> items = uniqueItems();
    for (ItemR* item : items) {
        if (item->info.info.isDir())
            item->refreshSize();
    }
    if (!sortingSuspended)
        owner->sortItems(owner->header()->sortIndicatorSection(), owner->header()->sortIndicatorOrder());
}

void TreeViewFileBrowse::Impl::onDeleteItem(const QString& fullPath)
{
    ItemR* item;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        item = folderItems.value(fullPath);
    }
    if (!item)
        return;
    if (item->treeWidget() == owner) {
        owner->takeTopLevelItem(owner->indexOfTopLevelItem(item));
        return;
    }
    // Not in the list yet: it must not go in with the rest of its listing.
    pendingRows.removeOne(item);
    const int staged = stagedRows.indexOf(item, stagedFrom);
    if (staged >= 0)
        stagedRows.removeAt(staged);
}

void TreeViewFileBrowse::Impl::onItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != 0)
        return;
    auto* row = dynamic_cast<ItemR*>(item);
    if (!row) {
        UIStatusBar::showWarning(QStringLiteral("アイテムの型が違う"), 10000);
        return;
    }
    const QString oldPath = row->fullPath;
    if (row->rename()) {
        std::lock_guard<std::mutex> lock(itemsMutex);
        folderItems.insert(row->fullPath, row);
        // The old name is free again: an entry made there later is another
        // entry and gets a row of its own.
        if (folderItems.value(oldPath) == row)
            folderItems.remove(oldPath);
    }
}

void TreeViewFileBrowse::Impl::onItemDoubleClicked()
{
    const QList<QTreeWidgetItem*> selected = owner->selectedItems();
    if (selected.isEmpty())
        return;
    auto* row = dynamic_cast<ItemR*>(selected.first());
    if (!row)
        return;
    if (row->info.info.isDir())
        emit UIEventBus::instance()->signal_selectPath(row->fullPath);
    else
        row->launchFile();
}
