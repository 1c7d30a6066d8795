#include "treeviewsymlink.h"

#include <QDebug>
#include <QHash>
#include <QHeaderView>

#include <algorithm>

#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemsymlink.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "views/panecontext.h"
#include "views/rowfeed.h"
#include "views/uieventbus.h"

namespace {

constexpr int batchRows = 2000;
// The browse mode that shows this list.
constexpr int linkListMode = 1;

} // namespace

struct TreeViewSymLink::Impl {
    explicit Impl(TreeViewSymLink* q)
        : owner(q)
        , feed(q, &Config::treeWidget2_HeaderSize, { [this] { onStart(); }, nullptr, [this] { onFillEnded(); } })
    {
    }

    // The rows of one drive and the link table they were built from.
    struct Built {
        QHash<QString, QString> links;
        QList<ItemSymLink*> rows;
    };

    TreeViewSymLink* owner;
    PaneContext context;
    // The fills. One runs at a time: a fill writes itemsByDrive.
    RowFeed feed;
    // Written by the fill task; read by the GUI thread only after waiting for it.
    QHash<QChar, Built> itemsByDrive;
    // Rows of a table built again, handed back by the fill task to be deleted
    // on the GUI thread (they are out of the list by then).
    QList<ItemSymLink*> retiredRows;
    // GUI thread: the drive whose links the list shows, whether the list is
    // shown (rows are built only then), and whether the rows shown or built
    // last are out of date.
    QChar currentDrive;
    // Only the links to this folder are listed (empty: all). Armed until the
    // list is shown, so that the showing keeps it.
    QString targetFilter;
    bool filterArmed = false;
    bool shown = false;
    bool fillPending = false;
    bool rebuildWanted = false;

    void waitForFill()
    {
        feed.waitForAll();
        deleteRetiredRows();
    }

    void deleteRetiredRows()
    {
        qDeleteAll(retiredRows);
        retiredRows.clear();
    }

    void onStart();
    void onFillEnded();
    void onChangeDrive(QChar drive);
    void onBrowseMode(int mode);
    void onLinksChanged();
    void onItemDoubleClicked();
    void startFill();
    void fill(QChar drive, bool rebuild, const RowFeed::Task& task);
    void showRows(const QList<QTreeWidgetItem*>& items, int number);
};

TreeViewSymLink::TreeViewSymLink(QWidget* parent)
    : OrvTreeWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    qRegisterMetaType<QList<QTreeWidgetItem*>>("QList<QTreeWidgetItem*>");
}

TreeViewSymLink::~TreeViewSymLink()
{
    d->waitForFill();
    // Rows of other drives, and rows whose hand-over was still queued, are
    // not in the list but belong to it.
    for (const Impl::Built& built : qAsConst(d->itemsByDrive)) {
        for (ItemSymLink* row : built.rows) {
            if (!row->treeWidget())
                delete row;
        }
    }
}

void TreeViewSymLink::attach(const PaneContext& context)
{
    d->context = context;
    d->feed.attach(context);
}

QList<ItemSymLink*> TreeViewSymLink::rowsOfDrive(QChar drive) const
{
    d->waitForFill();
    return d->itemsByDrive.value(drive).rows;
}

bool TreeViewSymLink::isReceivingRows() const
{
    return d->feed.isReceiving();
}

void TreeViewSymLink::showOnlyLinksTo(const QString& folder)
{
    d->targetFilter = folder;
    d->filterArmed = !folder.isEmpty();
    // Listed again, through the filter, when shown.
    d->fillPending = true;
    if (d->shown)
        d->startFill();
}

QString TreeViewSymLink::linkTargetFilter() const
{
    return d->targetFilter;
}

void TreeViewSymLink::Impl::onStart()
{
    owner->sortByColumn(0, Qt::DescendingOrder);

    UIEventBus* window = context.bus;
    connect(owner, &TreeViewSymLink::signal_addTop, owner,
        [this](const QList<QTreeWidgetItem*>& items, int number) { showRows(items, number); });
    connect(owner, &TreeViewSymLink::signal_setHidden, owner,
        [this](const QList<QTreeWidgetItem*>& items, int number) { showRows(items, number); });
    // Emitted by the folder tree's select task on a pool thread: arrives queued.
    connect(window, &UIEventBus::signal_changeDrive, owner, [this](QChar drive) { onChangeDrive(drive); });
    connect(window, &UIEventBus::setBrowseMode, owner, [this](int mode) { onBrowseMode(mode); });
    // Every one of these can change the drive's link table: the list is
    // built again from it (at once when shown, else when it is shown next).
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, owner, [this] {
        rebuildWanted = true;
        onChangeDrive(context.settings ? context.settings->driveLetter : QChar());
    });
    connect(FileDB::instance(), &FileDB::signal_completeAnalize, owner, [this] { onLinksChanged(); });
    connect(FileDB::instance(), &FileDB::signal_linksChanged, owner, [this] { onLinksChanged(); });
    feed.onRefresh([this] { onLinksChanged(); });
    connect(owner, &QTreeWidget::itemDoubleClicked, owner, [this] { onItemDoubleClicked(); });
}

void TreeViewSymLink::Impl::onChangeDrive(QChar drive)
{
    if (drive != currentDrive) {
        targetFilter.clear();
        filterArmed = false;
    }
    currentDrive = drive;
    fillPending = true;
    if (shown)
        startFill();
}

void TreeViewSymLink::Impl::onBrowseMode(int mode)
{
    shown = mode == linkListMode;
    if (shown && filterArmed) {
        filterArmed = false;
    } else if (shown && !targetFilter.isEmpty()) {
        // Shown again by the toolbar: all links.
        targetFilter.clear();
        fillPending = true;
    }
    if (shown && fillPending)
        startFill();
}

void TreeViewSymLink::Impl::onLinksChanged()
{
    rebuildWanted = true;
    if (!currentDrive.isNull())
        onChangeDrive(currentDrive);
}

void TreeViewSymLink::Impl::startFill()
{
    waitForFill();
    fillPending = false;
    // A hidden row is taken out of the list, which keeps owning it. The rows
    // come in sorted; sorting is switched back on when the last are in, and
    // rows still queued by earlier fills are ignored from here on.
    owner->invisibleRootItem()->takeChildren();
    const QChar drive = currentDrive;
    const bool rebuild = rebuildWanted;
    rebuildWanted = false;
    feed.start([this, drive, rebuild](const RowFeed::Task& task) { fill(drive, rebuild, task); });
}

// Worker thread: reads the drive cache, builds rows, touches no widget. The
// rows of a drive are built again whenever its link table differs from the
// one they were built from (links recorded while the cache was still
// loading, or by a later analysis), or when a rebuild is asked for.
void TreeViewSymLink::Impl::fill(QChar drive, bool rebuild, const RowFeed::Task& task)
{
    const std::optional<QHash<QString, QString>> links = FileDB::driveLinks(drive);
    if (!links)
        return;

    const auto known = itemsByDrive.find(drive);
    if (known != itemsByDrive.end() && !rebuild && known->links == (*links)) {
        QList<QTreeWidgetItem*> rows;
        for (ItemSymLink* row : qAsConst(known->rows))
            rows.append(row);
        if (!rows.isEmpty())
            task.send([&] { emit owner->signal_setHidden(rows, task.number); });
        return;
    }
    if (known != itemsByDrive.end())
        retiredRows += known->rows;

    Built& built = itemsByDrive[drive];
    built.links = (*links);
    built.rows.clear();
    // In the list's first order (the path, descending, as the view compares
    // texts), so that a hundred thousand rows need no sort in the view.
    QStringList paths = (*links).keys();
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return b < a; });
    QList<QTreeWidgetItem*> batch;
    for (const QString& linkPath : qAsConst(paths)) {
        if (!isDir(linkPath)) {
            qCDebug(lcViews) << linkPath;
            continue;
        }
        auto* row = new ItemSymLink(owner, linkPath, (*links).value(linkPath));
        built.rows.append(row);
        batch.append(row);
        if (batch.size() >= batchRows) {
            task.send([&] { emit owner->signal_addTop(batch, task.number); });
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        task.send([&] { emit owner->signal_addTop(batch, task.number); });
}

void TreeViewSymLink::Impl::showRows(const QList<QTreeWidgetItem*>& items, int number)
{
    if (!feed.accept(number))
        return;
    if (targetFilter.isEmpty()) {
        feed.addNewRows(items);
        return;
    }
    // The others stay out of the list, as the rows of another drive do.
    QList<QTreeWidgetItem*> kept;
    for (QTreeWidgetItem* item : items) {
        const auto* row = dynamic_cast<ItemSymLink*>(item);
        if (row && row->targetPath == targetFilter)
            kept.append(item);
    }
    if (!kept.isEmpty())
        feed.addNewRows(kept);
}

// Sorting back on. Rows in the first order need no sort.
void TreeViewSymLink::Impl::onFillEnded()
{
    deleteRetiredRows();
    QHeaderView* header = owner->header();
    if (header->sortIndicatorSection() == 0 && header->sortIndicatorOrder() == Qt::DescendingOrder)
        feed.resumeSortingOfSortedRows();
    else
        feed.resumeSorting();
}

void TreeViewSymLink::Impl::onItemDoubleClicked()
{
    const QList<QTreeWidgetItem*> selected = owner->selectedItems();
    if (selected.isEmpty())
        return;
    auto* row = dynamic_cast<ItemSymLink*>(selected.first());
    if (!row)
        return;
    context.selectPath(row->fullPath);
}
