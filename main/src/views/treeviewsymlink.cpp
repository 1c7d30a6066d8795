#include "treeviewsymlink.h"

#include <QAction>
#include <QDebug>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QHeaderView>
#include <QSignalBlocker>

#include <algorithm>

#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemsymlink.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/workertask.h"
#include "views/contextmenu.h"
#include "views/uieventbus.h"

namespace {

constexpr int batchRows = 2000;
// The browse mode that shows this list.
constexpr int linkListMode = 1;

} // namespace

struct TreeViewSymLink::Impl {
    explicit Impl(TreeViewSymLink* q)
        : owner(q)
    {
    }

    // The rows of one drive and the link table they were built from.
    struct Built {
        QHash<QString, QString> links;
        QList<ItemSymLink*> rows;
    };

    TreeViewSymLink* owner;
    std::unique_ptr<ContextMenu> contextMenu;
    QFuture<void> linkFuture;
    QFutureWatcher<void> linkWatcher;
    // Written by the fill task; read by the GUI thread only after waiting for it.
    QHash<QChar, Built> itemsByDrive;
    // Rows of a table built again, handed back by the fill task to be deleted
    // on the GUI thread (they are out of the list by then).
    QList<ItemSymLink*> retiredRows;
    // Number of the latest fill (GUI thread); rows of older fills stay hidden.
    int fillNumber = 0;
    // GUI thread: the drive whose links the list shows, whether the list is
    // shown (rows are built only then), and whether the rows shown or built
    // last are out of date.
    QChar currentDrive;
    bool shown = false;
    bool fillPending = false;
    bool rebuildWanted = false;

    void waitForFill()
    {
        linkFuture.waitForFinished();
        handOverAcquire(linkFuture);
        qDeleteAll(retiredRows);
        retiredRows.clear();
    }

    void onStart();
    void onClose();
    void onChangeDrive(QChar drive);
    void onBrowseMode(int mode);
    void onLinksChanged();
    void onItemDoubleClicked();
    void startFill();
    void fill(QChar drive, int number, bool rebuild);
    void showRows(const QList<QTreeWidgetItem*>& items, int number);
    void finishFill();
};

TreeViewSymLink::TreeViewSymLink(QWidget* parent)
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

QList<ItemSymLink*> TreeViewSymLink::rowsOfDrive(QChar drive) const
{
    d->waitForFill();
    return d->itemsByDrive.value(drive).rows;
}

bool TreeViewSymLink::isFilling() const
{
    return d->linkFuture.isRunning() || d->fillPending;
}

void TreeViewSymLink::Impl::onStart()
{
    Config& config = Config::instance();
    owner->header()->restoreState(QByteArray::fromHex(config.treeWidget2_HeaderSize.toLatin1()));
    owner->sortByColumn(0, Qt::DescendingOrder);
    installContextMenu(contextMenu, owner);

    UIEventBus* window = UIEventBus::instance();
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
        onChangeDrive(Config::instance().driveLetter);
    });
    connect(FileDB::instance(), &FileDB::signal_completeAnalize, owner, [this] { onLinksChanged(); });
    if (QAction* refreshAction = window->findChild<QAction*>(QStringLiteral("action")))
        connect(refreshAction, &QAction::triggered, owner, [this] { onLinksChanged(); });
    connect(owner, &QTreeWidget::itemDoubleClicked, owner, [this] { onItemDoubleClicked(); });
    connect(&linkWatcher, &QFutureWatcher<void>::finished, owner, [this] {
        handOverAcquire(linkFuture);
        qDeleteAll(retiredRows);
        retiredRows.clear();
        finishFill();
    });
}

void TreeViewSymLink::Impl::onClose()
{
    Config::instance().treeWidget2_HeaderSize = QString::fromLatin1(owner->header()->saveState().toHex());
}

void TreeViewSymLink::Impl::onChangeDrive(QChar drive)
{
    currentDrive = drive;
    fillPending = true;
    if (shown)
        startFill();
}

void TreeViewSymLink::Impl::onBrowseMode(int mode)
{
    shown = mode == linkListMode;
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
    // Rows still queued by earlier fills are ignored from here on.
    ++fillNumber;
    // A hidden row is taken out of the list, which keeps owning it. The rows
    // come in sorted; sorting is switched back on when the last are in.
    owner->invisibleRootItem()->takeChildren();
    owner->setSortingEnabled(false);
    const int number = fillNumber;
    const QChar drive = currentDrive;
    const bool rebuild = rebuildWanted;
    rebuildWanted = false;
    linkFuture = startTask([this, drive, number, rebuild] { fill(drive, number, rebuild); });
    linkWatcher.setFuture(linkFuture);
}

// Worker thread: reads the drive cache, builds rows, touches no widget. The
// rows of a drive are built again whenever its link table differs from the
// one they were built from (links recorded while the cache was still
// loading, or by a later analysis), or when a rebuild is asked for.
void TreeViewSymLink::Impl::fill(QChar drive, int number, bool rebuild)
{
    const void* token = currentTaskToken();
    const std::optional<QHash<QString, QString>> links = FileDB::driveLinks(drive);
    if (!links)
        return;

    const auto known = itemsByDrive.find(drive);
    if (known != itemsByDrive.end() && !rebuild && known->links == (*links)) {
        QList<QTreeWidgetItem*> rows;
        for (ItemSymLink* row : qAsConst(known->rows))
            rows.append(row);
        if (!rows.isEmpty())
            handOverEmit(token, [&] { emit owner->signal_setHidden(rows, number); });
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
            handOverEmit(token, [&] { emit owner->signal_addTop(batch, number); });
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        handOverEmit(token, [&] { emit owner->signal_addTop(batch, number); });
}

void TreeViewSymLink::Impl::showRows(const QList<QTreeWidgetItem*>& items, int number)
{
    if (number != fillNumber)
        return;
    handOverAcquire(linkFuture);
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* item : items) {
        if (!item->treeWidget())
            rows.append(item);
    }
    if (!rows.isEmpty())
        owner->addTopLevelItems(rows);
}

// Sorting back on. Rows in the first order need no sort: the view skips it
// for "no column", so the column is set aside for that moment.
void TreeViewSymLink::Impl::finishFill()
{
    if (linkFuture.isRunning() || owner->isSortingEnabled())
        return;
    QHeaderView* header = owner->header();
    const int column = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    if (column != 0 || order != Qt::DescendingOrder) {
        owner->setSortingEnabled(true);
        return;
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

void TreeViewSymLink::Impl::onItemDoubleClicked()
{
    const QList<QTreeWidgetItem*> selected = owner->selectedItems();
    if (selected.isEmpty())
        return;
    auto* row = dynamic_cast<ItemSymLink*>(selected.first());
    if (!row)
        return;
    emit UIEventBus::instance()->signal_selectPath(row->fullPath);
}
