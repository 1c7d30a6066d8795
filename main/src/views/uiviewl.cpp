#include "uiviewl.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFuture>
#include <QHash>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "filedb/filedb.h"
#include "items/iteml.h"
#include "items/uirowlinkitem.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/sortedinsertion.h"
#include "views/actioncalcfolder.h"
#include "ui_uiviewl.h"
#include "views/contextmenu.h"
#include "views/handoverchannel.h"
#include "views/orvtreewidget.h"
#include "views/panecontext.h"
#include "views/uieventbus.h"

namespace {
// The longest the tree places waiting rows in one turn of the event loop.
constexpr qint64 placeSliceMs = 8;
// Rows of one parent placed together at most (the time is looked at between).
constexpr size_t placeRunRows = 512;

// Hands the events of the watched objects to a function; never eats them.
class EventWatch final : public QObject {
public:
    EventWatch(QObject* parent, std::function<void(QEvent*)> seen)
        : QObject(parent)
        , m_seen(std::move(seen))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_seen(event);
        return false;
    }

private:
    std::function<void(QEvent*)> m_seen;
};
} // namespace

struct UIViewL::Impl {
    explicit Impl(UIViewL* q)
        : owner(q)
        , channel(q)
    {
    }

    Ui::UIViewL ui;
    QVBoxLayout* verticalLayout = nullptr;
    OrvTreeWidget* treeWidget = nullptr;
    UIViewL* owner;
    PaneContext context;
    // The select, expand and refresh tasks, and the items they make on
    // their way to the tree (the channel owns them until they are placed).
    HandOverChannel channel;
    QFuture<void> expandFuture;
    QFuture<void> selectFuture;
    std::unique_ptr<ContextMenu> contextMenu;
    // The tree's one lock. It guards what the tasks and the GUI thread
    // share: the item of each path, and currentRoot, currentDrive and
    // driveRoots (written by the select task). Held only for lookups and
    // insertions, never across a read of the disk. A standard mutex: the
    // thread sanitizer sees it, unlike QMutex in an uninstrumented Qt.
    mutable std::mutex treeMutex;
    ItemL* currentRoot = nullptr;
    QChar currentDrive;
    QHash<QString, ItemL*> driveRoots;
    QHash<QString, ItemL*> itemsByPath;
    QString currentPath;
    // Folder rows handed over and waiting for their place, in the order they
    // came (parent, child). They go in a slice per turn of the event loop,
    // each run of one parent's rows at once, so that a folder of tens of
    // thousands of sub-folders never holds the window up.
    std::deque<std::pair<ItemL*, ItemL*>> waitingRows;
    QTimer placeTimer;
    // A folder's sub-folders listed while some of its rows still waited.
    std::pair<ItemL*, QSet<QString>> listedLater;
    // The rows of a listed folder shown or hidden as their folders exist or
    // not, a slice per turn of the event loop.
    struct ListedCheck {
        ItemL* folder = nullptr;
        QSet<QString> existing;
        int next = 0;
        int rows = 0;
    };
    std::optional<ListedCheck> listedCheck;
    QTimer checkTimer;
    void checkListedRows();
    // Places waiting rows in order until the item is in the tree.
    void placeUntil(ItemL* item);
    // Places the next rows of one parent (at most placeRunRows); run is scratch.
    void placeNextRun(std::vector<ItemL*>& run);
    // Places waiting rows for about `budgetMs` (all of them when negative).
    void placeWaitingRows(qint64 budgetMs);
    void placeRun(ItemL* parent, std::vector<ItemL*>& children);
    void placed(ItemL* item) { channel.placed(item); }
    // Requests that arrived while a task of their kind was running; started
    // in order when it ends, so the GUI thread never waits for a listing.
    QStringList pendingSelects;
    QList<ItemL*> pendingExpands;
    bool waitShown = false;
    // Re-reading the selected folder's sub-folders: the task, and whether
    // another read was asked for while it ran.
    QFuture<void> refreshFuture;
    bool refreshWanted = false;
    QFileSystemWatcher watcher;
    QTimer changeTimer;
    // The folder last focused by a selection, kept in view until the user
    // scrolls, clicks or types in the tree: rows that arrive above it after
    // the focus, and the window's first sizes, would push it out of sight.
    // Only compared with the current item, never used when it is not that.
    QTreeWidgetItem* keepInView = nullptr;
    QTimer keepInViewTimer;
    // Set while the tree makes current the folder it was told to show: the
    // other panes were told too, so it is no new choice to announce.
    bool focusing = false;
    void watchForKeepInView();
    void scrollKeptInView();

    ItemL* selectedFolder() const;
    ItemL* root() const;
    void onStart();
    void onSelectionChanged();
    void onSelectPath(const QString& path);
    void startSelect(const QString& path);
    void onSelectFinished();
    void selectTask(const QString& path);
    void changeDrive(QChar drive);
    void onAddChild(ItemL* parent, ItemL* child, bool bCurrent);
    void onItemExpanded(QTreeWidgetItem* item);
    void startNextExpand();
    void onFocusItem(ItemL* item, bool changedrive);
    void onMoveParent();
    void onCalcFolder();
    void onDeleteItem(const QString& fullPath);
    void onFileLoaded();
    void sortItems();
    void insertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* child);
    // childrenToo: the new sub-folders' own sub-folders are read too (for their marks).
    void startRefresh(bool childrenToo = true);
    void onChildrenListed(ItemL* folder, const QSet<QString>& paths);
    // The model's index of a row of the tree (invalid for none).
    QModelIndex indexOf(QTreeWidgetItem* item) const;
    void watch(const QString& path);
    // Selects the nearest existing folder above a selected folder that is
    // gone; false when the selected folder exists (or none is selected).
    bool selectNearestExisting();
};

UIViewL::UIViewL(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    qRegisterMetaType<ItemL*>("ItemL*");
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
    d->ui.setupUi(this);
    d->verticalLayout = d->ui.verticalLayout;
    d->treeWidget = d->ui.treeWidget;
    // The tree shows its rows sorted by name, but the pane puts each new row
    // in its place itself (placeRun) instead of leaving it to Qt: Qt
    // re-sorts the whole tree after every batch of new rows, which takes
    // hundreds of milliseconds once a folder has tens of thousands of them.
    // A click on the header still sorts, as with Qt's own sorting.
    OrvTreeWidget* tree = d->treeWidget;
    tree->setSortingEnabled(false);
    tree->header()->setSortIndicatorShown(true);
    tree->header()->setSectionsClickable(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    connect(tree->header(), &QHeaderView::sortIndicatorChanged, this,
        [tree](int column, Qt::SortOrder order) { tree->sortItems(column, order); });

    // Sub-folders made or removed in the selected folder show without a
    // user action; a burst of changes costs one read.
    d->changeTimer.setSingleShot(true);
    d->changeTimer.setInterval(250);
    connect(&d->changeTimer, &QTimer::timeout, this, [this] { d->startRefresh(); });
    d->placeTimer.setSingleShot(true);
    d->placeTimer.setInterval(0);
    connect(&d->placeTimer, &QTimer::timeout, this, [this] { d->placeWaitingRows(placeSliceMs); });
    d->checkTimer.setSingleShot(true);
    d->checkTimer.setInterval(0);
    connect(&d->checkTimer, &QTimer::timeout, this, [this] { d->checkListedRows(); });
    connect(&d->watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!d->changeTimer.isActive())
            d->changeTimer.start();
    });
}

void UIViewL::attach(const PaneContext& context)
{
    d->context = context;
    if (context.bus)
        connect(
            context.bus, &UIEventBus::signal_start, this, [this] { d->onStart(); }, Qt::DirectConnection);
}

UIViewL::~UIViewL()
{
    // No task runs any more; what was announced and never placed in a tree
    // or under another item is freed with the channel, and its children
    // with it.
    dropPendingTasksAndWait();
}

void UIViewL::registerItem(const QString& path, ItemL* item)
{
    std::lock_guard<std::mutex> lock(d->treeMutex);
    d->itemsByPath.insert(path, item);
}

ItemL* UIViewL::findItem(const QString& path) const
{
    std::lock_guard<std::mutex> lock(d->treeMutex);
    return d->itemsByPath.value(path);
}

ItemL* UIViewL::claimItem(const QString& path, ItemL* made)
{
    std::lock_guard<std::mutex> lock(d->treeMutex);
    ItemL*& item = d->itemsByPath[path];
    if (!item)
        item = made;
    return item;
}

void UIViewL::handOverTop(ItemL* root)
{
    d->channel.hold(root);
    d->channel.send([&] { emit signal_addTop(root); });
}

void UIViewL::handOverChild(ItemL* parent, ItemL* child)
{
    d->channel.hold(child);
    d->channel.send([&] { emit signal_addChild(parent, child, false); });
}

void UIViewL::linkButtonMade(UIRowLinkItem* button)
{
    UIEventBus* bus = d->context.bus;
    if (!bus)
        return;
    connect(button, &UIRowLinkItem::signal_linkChosen, bus, &UIEventBus::signal_selectPath);
    connect(button, &UIRowLinkItem::signal_allLinksAsked, bus, &UIEventBus::signal_showLinksTo);
}

int UIViewL::unplacedCount() const
{
    return d->channel.heldCount();
}

OrvTreeWidget* UIViewL::treeWidget() const
{
    return d->treeWidget;
}

bool UIViewL::isBusy() const
{
    return d->selectFuture.isRunning() || d->expandFuture.isRunning() || d->refreshFuture.isRunning()
        || !d->pendingSelects.isEmpty() || !d->pendingExpands.isEmpty() || !d->waitingRows.empty() || d->listedCheck;
}

void UIViewL::dropPendingTasksAndWait()
{
    dropPendingTasks();
    d->channel.waitForAll();
}

void UIViewL::dropPendingTasks()
{
    d->changeTimer.stop();
    d->pendingSelects.clear();
    d->pendingExpands.clear();
    d->refreshWanted = false;
}

void UIViewL::refresh()
{
    d->changeTimer.stop();
    // The selected folder is gone: the nearest folder above it that exists
    // is selected instead, and read again as a selection is.
    if (d->selectNearestExisting())
        return;
    d->startRefresh();
}

QStringList UIViewL::watchedPaths() const
{
    return d->watcher.directories();
}

ItemL* UIViewL::Impl::selectedFolder() const
{
    const QList<QTreeWidgetItem*> selected = treeWidget->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return dynamic_cast<ItemL*>(selected.first());
}

ItemL* UIViewL::Impl::root() const
{
    std::lock_guard<std::mutex> lock(treeMutex);
    return currentRoot;
}

void UIViewL::Impl::onStart()
{
    installContextMenu(contextMenu, treeWidget, context);
    UIEventBus* window = context.bus;

    connect(window, &UIEventBus::signal_selectPath, owner, [this](const QString& path) { onSelectPath(path); });
    connect(window, &UIEventBus::signal_moveParent, owner, [this] { onMoveParent(); });
    connect(window, &UIEventBus::signal_calcFolder, owner, [this] { onCalcFolder(); });
    connect(window, &UIEventBus::deleteItem, owner, [this](const QString& path) { onDeleteItem(path); });
    connect(window, &UIEventBus::uiViewL_sortItem, owner, [this] { sortItems(); });
    // Closing the window starts nothing new and waits for nothing: a listing
    // of a hung mount must not keep the window from closing. The running
    // tasks end before the pane goes (its destructor waits for them).
    connect(window, &UIEventBus::signal_closeWindow, owner, [this] { owner->dropPendingTasks(); });
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, owner, [this] { onFileLoaded(); });
    // A folder renamed or moved to the trash took recorded links with it.
    connect(FileDB::instance(), &FileDB::signal_linksChanged, owner, [this] { onFileLoaded(); });

    connect(owner, &UIViewL::signal_addTop, owner, [this](ItemL* root) {
        channel.received();
        placed(root);
        insertSorted(treeWidget->invisibleRootItem(), root);
    });
    connect(owner, &UIViewL::signal_addChild, owner,
        [this](ItemL* parent, ItemL* child, bool bCurrent) { onAddChild(parent, child, bCurrent); });
    connect(owner, &UIViewL::signal_setHidden, owner, [this](ItemL* item, bool flg) {
        channel.received();
        placeUntil(item);
        item->setHidden(flg);
    });
    connect(owner, &UIViewL::signal_focusItem, owner,
        [this](ItemL* item, bool changedrive) { onFocusItem(item, changedrive); });
    watchForKeepInView();

    connect(treeWidget, &QTreeWidget::itemSelectionChanged, owner, [this] { onSelectionChanged(); });
    connect(
        treeWidget, &QTreeWidget::itemExpanded, owner, [this](QTreeWidgetItem* item) { onItemExpanded(item); },
        Qt::DirectConnection);
    connect(owner, &UIViewL::signal_childrenListed, owner,
        [this](ItemL* folder, const QSet<QString>& paths) { onChildrenListed(folder, paths); });
    // "最新の情報に更新" reads the selected folder's sub-folders again.
    if (QAction* refreshAction = window->findChild<QAction*>(QStringLiteral("action")))
        connect(refreshAction, &QAction::triggered, owner, [this] { owner->refresh(); });
}

void UIViewL::Impl::onSelectionChanged()
{
    ItemL* item = selectedFolder();
    if (!item)
        return;
    emit owner->signal_itemSelectionChanged(item);
    if (focusing)
        return;
    // A choice made here: the tree takes it at once, then tells the other
    // panes (the bus brings it back here as the folder already shown).
    onSelectPath(item->fullPath);
    context.selectPath(item->fullPath);
}

void UIViewL::Impl::onSelectPath(const QString& path)
{
    if (path == currentPath)
        return;
    currentPath = path;
    watch(path);
    if (selectFuture.isRunning() || !pendingSelects.isEmpty()) {
        // The running selection ends first; this one follows it in order.
        if (!waitShown)
            context.busy(QCoreApplication::translate("UIViewL", "フォルダを読み込んでいます "));
        waitShown = true;
        pendingSelects.append(path);
        return;
    }
    startSelect(path);
}

void UIViewL::Impl::startSelect(const QString& path)
{
    selectFuture
        = channel.run([this, path](const HandOverChannel::Task&) { selectTask(path); }, [this] { onSelectFinished(); });
}

void UIViewL::Impl::onSelectFinished()
{
    owner->repaint();
    if (selectFuture.isRunning())
        return;
    if (!pendingSelects.isEmpty()) {
        startSelect(pendingSelects.takeFirst());
        return;
    }
    if (waitShown) {
        waitShown = false;
        context.idle();
    }
    // The selected folder's sub-folders as they are now: one made while
    // another folder was selected (and not watched) shows. Their own
    // sub-folders are read only when they show (the folder is open).
    ItemL* selected = owner->findItem(currentPath);
    startRefresh(selected && selected->isExpanded());
}

bool UIViewL::Impl::selectNearestExisting()
{
    if (currentPath.isEmpty() || isDir(currentPath) || QFileInfo(currentPath).isSymLink())
        return false;
    ItemL* gone = owner->findItem(currentPath);
    QString path = currentPath;
    ItemL* above = nullptr;
    while (!above) {
        const QString parent = parentPath(path);
        if (parent.isEmpty() || parent == path)
            return false;
        path = parent;
        ItemL* item = owner->findItem(path);
        if (item && isDir(path))
            above = item;
    }
    treeWidget->setCurrentItem(above);
    if (gone && gone != above)
        gone->setHidden(true);
    context.warning(
        QCoreApplication::translate("UIViewL", "フォルダが見つかりません: %1").arg(visibleName(currentPath)), 10000);
    return true;
}

void UIViewL::Impl::selectTask(const QString& path)
{
    const QChar drive = driveOf(path);
    bool changedrive = false;
    {
        std::lock_guard<std::mutex> lock(treeMutex);
        changedrive = drive != currentDrive;
    }
    if (changedrive) {
        changeDrive(drive);
        if (context.bus)
            channel.send([&] { emit context.bus->signal_changeDrive(drive); });
    }
    if (ItemL* rootItem = root())
        rootItem->expandToPath(path);
    if (context.selectionMade)
        context.selectionMade(path);
    ItemL* item = owner->findItem(path);
    channel.send([&] { emit owner->signal_focusItem(item, changedrive); });
}

void UIViewL::Impl::changeDrive(QChar drive)
{
    const QString key = driveKey(drive);
    QList<ItemL*> roots;
    ItemL* known = nullptr;
    {
        std::lock_guard<std::mutex> lock(treeMutex);
        currentDrive = drive;
        roots = driveRoots.values();
        known = driveRoots.value(key);
    }
    channel.send([&] {
        for (ItemL* rootItem : qAsConst(roots))
            emit owner->signal_setHidden(rootItem, true);
        if (known)
            emit owner->signal_setHidden(known, false);
    });
    if (known) {
        std::lock_guard<std::mutex> lock(treeMutex);
        currentRoot = known;
        return;
    }
    auto* rootItem = new ItemL(treeWidget, driveRoot(drive), owner);
    {
        std::lock_guard<std::mutex> lock(treeMutex);
        currentRoot = rootItem;
        driveRoots.insert(key, rootItem);
    }
    owner->handOverTop(rootItem);
    rootItem->populate(true, false);
}

void UIViewL::Impl::onAddChild(ItemL* parent, ItemL* child, bool bCurrent)
{
    channel.received();
    waitingRows.emplace_back(parent, child);
    if (!bCurrent) {
        if (!placeTimer.isActive())
            placeTimer.start();
        return;
    }
    placeWaitingRows(-1);
    treeWidget->setCurrentItem(child);
    treeWidget->scrollToItem(child, QAbstractItemView::EnsureVisible);
}

void UIViewL::Impl::placeWaitingRows(qint64 budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<ItemL*> run;
    while (!waitingRows.empty()) {
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs) {
            placeTimer.start();
            return;
        }
        placeNextRun(run);
    }
    placeTimer.stop();
    if (listedLater.first) {
        const std::pair<ItemL*, QSet<QString>> listed = std::move(listedLater);
        listedLater = {};
        onChildrenListed(listed.first, listed.second);
    }
}

void UIViewL::Impl::placeUntil(ItemL* item)
{
    std::vector<ItemL*> run;
    while (item && item->treeWidget() != treeWidget && !waitingRows.empty())
        placeNextRun(run);
}

void UIViewL::Impl::placeNextRun(std::vector<ItemL*>& run)
{
    ItemL* parent = waitingRows.front().first;
    run.clear();
    while (!waitingRows.empty() && waitingRows.front().first == parent && run.size() < placeRunRows) {
        run.push_back(waitingRows.front().second);
        waitingRows.pop_front();
    }
    placeRun(parent, run);
}

// Puts one parent's new rows in their places: sorted among themselves, each
// run of them that falls between the same two present rows goes in at once.
void UIViewL::Impl::placeRun(ItemL* parent, std::vector<ItemL*>& children)
{
    for (ItemL* child : children)
        placed(child);
    const int column = treeWidget->header()->sortIndicatorSection();
    if (column != 0) {
        parent->addChildren(QList<QTreeWidgetItem*>(children.begin(), children.end()));
    } else {
        const bool ascending = treeWidget->header()->sortIndicatorOrder() == Qt::AscendingOrder;
        const auto before
            = [ascending](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return ascending ? *a < *b : *b < *a; };
        if (!std::is_sorted(children.begin(), children.end(), before))
            std::stable_sort(children.begin(), children.end(), before);
        size_t i = 0;
        while (i < children.size()) {
            const int count = parent->childCount();
            const int index = sortedInsertionIndex(count, [&](int k) { return before(children[i], parent->child(k)); });
            // Every following new row that still sorts before the row now at
            // that place goes in with it (after its equals, as one by one).
            size_t end = i + 1;
            if (index == count) {
                end = children.size();
            } else {
                const QTreeWidgetItem* next = parent->child(index);
                while (end < children.size() && before(children[end], next))
                    ++end;
            }
            parent->insertChildren(index, QList<QTreeWidgetItem*>(children.begin() + i, children.begin() + end));
            i = end;
        }
    }
    if (parent->info.info.isRoot() && !parent->isExpanded()) {
        // A drive root opens at once; no expand task, its children are known.
        std::vector<QSignalBlocker> blockers;
        blockers.emplace_back(treeWidget);
        const QList<QWidget*> inside = treeWidget->findChildren<QWidget*>();
        for (QWidget* widget : inside)
            blockers.emplace_back(widget);
        parent->setExpanded(true);
    }
    for (ItemL* child : children)
        child->attachLinkRow();
}

void UIViewL::Impl::onItemExpanded(QTreeWidgetItem* item)
{
    auto* folder = dynamic_cast<ItemL*>(item);
    if (!folder)
        return;
    pendingExpands.append(folder);
    startNextExpand();
}

void UIViewL::Impl::startNextExpand()
{
    if (expandFuture.isRunning() || pendingExpands.isEmpty())
        return;
    // The children as they are now: those that arrived while this request
    // waited are filled too, placed or not yet.
    ItemL* folder = pendingExpands.takeFirst();
    QList<ItemL*> children = folder->childItems();
    for (const auto& waiting : waitingRows) {
        if (waiting.first == folder)
            children.append(waiting.second);
    }
    expandFuture = channel.run(
        [children](const HandOverChannel::Task&) {
            for (ItemL* child : children)
                child->populate(false, false);
        },
        [this] { startNextExpand(); });
}

void UIViewL::Impl::onFocusItem(ItemL* item, bool changedrive)
{
    channel.received();
    // The rows down to the item are in the tree before it is made current.
    placeUntil(item);
    // A newer selection was asked for while this one ran: focusing this item
    // would report it as a new selection and the two would undo each other
    // for ever. The newer one focuses its own item.
    if (item && item->fullPath != currentPath)
        return;
    // The folders above the item that are still closed: making the item
    // visible opens them.
    QList<ItemL*> closedAbove;
    for (QTreeWidgetItem* above = item ? item->parent() : nullptr; above && above->parent(); above = above->parent()) {
        if (!above->isExpanded())
            closedAbove.prepend(static_cast<ItemL*>(above));
    }
    if (changedrive)
        treeWidget->blockSignals(true);
    // A folder hidden after it was removed and made again since shows again.
    for (QTreeWidgetItem* shown = item; shown; shown = shown->parent()) {
        if (shown->isHidden() && shown->parent())
            shown->setHidden(false);
    }
    focusing = true;
    treeWidget->setCurrentItem(item);
    focusing = false;
    if (item)
        treeWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
    keepInView = item;
    if (changedrive) {
        treeWidget->blockSignals(false);
        // Folders opened while the tree was silent get their children's
        // sub-folders all the same, as if opened by hand: else a folder
        // started on (the last one, or one named on the command line)
        // and its neighbours would show no mark to open them by.
        for (ItemL* opened : qAsConst(closedAbove)) {
            if (opened->isExpanded())
                onItemExpanded(opened);
        }
    }
}

void UIViewL::Impl::watchForKeepInView()
{
    keepInViewTimer.setSingleShot(true);
    keepInViewTimer.setInterval(0);
    connect(&keepInViewTimer, &QTimer::timeout, owner, [this] { scrollKeptInView(); });
    const auto later = [this] {
        if (keepInView)
            keepInViewTimer.start();
    };
    connect(treeWidget->model(), &QAbstractItemModel::rowsInserted, owner, later);
    connect(treeWidget->model(), &QAbstractItemModel::layoutChanged, owner, later);
    connect(treeWidget->verticalScrollBar(), &QScrollBar::rangeChanged, owner, later);
    // The user takes over: the view stays where they put it.
    connect(treeWidget->verticalScrollBar(), &QScrollBar::actionTriggered, owner, [this] { keepInView = nullptr; });
    auto* watch = new EventWatch(owner, [this, later](QEvent* event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
            keepInView = nullptr;
            break;
        case QEvent::Resize:
            later();
            break;
        default:
            break;
        }
    });
    treeWidget->viewport()->installEventFilter(watch);
    treeWidget->installEventFilter(watch);
}

void UIViewL::Impl::scrollKeptInView()
{
    if (!keepInView || treeWidget->currentItem() != keepInView) {
        keepInView = nullptr;
        return;
    }
    // Up and down only: a deep row may be wider than the view.
    const QRect row = treeWidget->visualItemRect(keepInView);
    if (row.isEmpty() || row.top() < 0 || row.bottom() > treeWidget->viewport()->height())
        treeWidget->scrollToItem(keepInView, QAbstractItemView::EnsureVisible);
}

void UIViewL::Impl::onMoveParent()
{
    ItemL* item = selectedFolder();
    if (!item)
        return;
    // A drive root has no parent folder: nothing to go to.
    auto* parent = dynamic_cast<ItemL*>(item->parent());
    if (!parent)
        return;
    context.selectPath(parent->fullPath);
}

void UIViewL::Impl::onCalcFolder()
{
    ItemL* item = selectedFolder();
    if (!item)
        return;
    ActionCalcFolder::askAndAnalyse(owner, context, item->fullPath, item->info.info);
}

void UIViewL::Impl::onDeleteItem(const QString& fullPath)
{
    placeWaitingRows(-1);
    if (ItemL* rootItem = root())
        rootItem->hideItemAtPath(fullPath);
}

void UIViewL::Impl::onFileLoaded()
{
    QList<ItemL*> items;
    {
        std::lock_guard<std::mutex> lock(treeMutex);
        items = driveRoots.values();
        items += itemsByPath.values();
    }
    for (ItemL* item : qAsConst(items))
        item->attachLinkRow();
}

// Adds child to parent at its place in the current order (after its equals).
void UIViewL::Impl::insertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* child)
{
    const int column = treeWidget->header()->sortIndicatorSection();
    if (column != 0) {
        parent->addChild(child);
        return;
    }
    const bool ascending = treeWidget->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    const int index = sortedInsertionIndex(parent->childCount(), [&](int i) {
        const QTreeWidgetItem* other = parent->child(i);
        return ascending ? *child < *other : *other < *child;
    });
    parent->insertChild(index, child);
}

void UIViewL::Impl::sortItems()
{
    placeWaitingRows(-1);
    treeWidget->sortByColumn(0, Qt::AscendingOrder);
}

// Lists the selected folder's sub-folders on a worker: items are made for
// new ones (and one level below them, for their expand marks), and the
// list of what exists goes to onChildrenListed.
void UIViewL::Impl::startRefresh(bool childrenToo)
{
    if (refreshFuture.isRunning()) {
        refreshWanted = true;
        return;
    }
    refreshWanted = false;
    ItemL* folder = owner->findItem(currentPath);
    if (!folder || isLink(folder->info))
        return;
    // A folder made again after it was removed is watched again.
    if (!watcher.directories().contains(currentPath))
        watch(currentPath);
    refreshFuture = channel.run(
        [this, folder, childrenToo](const HandOverChannel::Task&) {
            folder->populate(false, false);
            const QStringList paths = listDirs(folder->fullPath, QStringLiteral("*"), 0, QDir::Hidden);
            for (const QString& path : paths) {
                if (!childrenToo)
                    break;
                if (ItemL* child = owner->findItem(path)) {
                    if (!isLink(child->info))
                        child->populate(false, false);
                }
            }
            // Looked up once per row on the GUI thread: made here.
            const QSet<QString> existing(paths.cbegin(), paths.cend());
            channel.send([&] { emit owner->signal_childrenListed(folder, existing); });
        },
        [this] {
            if (refreshWanted)
                startRefresh();
        });
}

void UIViewL::Impl::onChildrenListed(ItemL* folder, const QSet<QString>& paths)
{
    channel.received();
    // Rows of the folder still waiting for their place are looked at once
    // they are in the tree.
    for (const auto& waiting : waitingRows) {
        if (waiting.first == folder) {
            listedLater = { folder, paths };
            return;
        }
    }
    listedCheck = ListedCheck { folder, paths, 0, folder->childCount() };
    checkListedRows();
}

void UIViewL::Impl::checkListedRows()
{
    if (!listedCheck)
        return;
    ListedCheck& check = *listedCheck;
    ItemL* folder = check.folder;
    // Rows came or went since the last slice: from the start again.
    if (folder->childCount() != check.rows) {
        check.rows = folder->childCount();
        check.next = 0;
    }
    QElapsedTimer clock;
    clock.start();
    // Rows by their number under the folder: asking each row whether it is
    // hidden would look for its place among all of them, every time.
    const bool inTree = folder->treeWidget() == treeWidget;
    const QModelIndex parent = indexOf(folder);
    for (; check.next < check.rows; ++check.next) {
        if ((check.next & 255) == 0 && clock.elapsed() >= placeSliceMs) {
            checkTimer.start();
            return;
        }
        auto* child = dynamic_cast<ItemL*>(folder->child(check.next));
        if (!child)
            continue;
        const bool exists = check.existing.contains(child->fullPath);
        if (!inTree) {
            if (child->isHidden() == exists)
                child->setHidden(!exists);
        } else if (treeWidget->isRowHidden(check.next, parent) == exists) {
            treeWidget->setRowHidden(check.next, parent, !exists);
        }
    }
    listedCheck.reset();
}

QModelIndex UIViewL::Impl::indexOf(QTreeWidgetItem* item) const
{
    if (!item || item == treeWidget->invisibleRootItem() || item->treeWidget() != treeWidget)
        return QModelIndex();
    QTreeWidgetItem* parent = item->parent();
    const int row = parent ? parent->indexOfChild(item) : treeWidget->indexOfTopLevelItem(item);
    return treeWidget->model()->index(row, 0, indexOf(parent));
}

void UIViewL::Impl::watch(const QString& path)
{
    const QStringList old = watcher.directories();
    if (!old.isEmpty())
        watcher.removePaths(old);
    if (isDir(path))
        watcher.addPath(path);
}
