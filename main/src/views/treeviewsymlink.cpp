#include "treeviewsymlink.h"

#include <mutex>

#include <QDebug>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QHeaderView>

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

} // namespace

struct TreeViewSymLink::Impl {
    explicit Impl(TreeViewSymLink* q)
        : owner(q)
    {
    }

    TreeViewSymLink* owner;
    std::unique_ptr<ContextMenu> contextMenu;
    QFuture<void> linkFuture;
    QFutureWatcher<void> linkWatcher;
    // Written by the fill task; read by the GUI thread only after waiting for it.
    QHash<QChar, QList<ItemSymLink*>> itemsByDrive;
    // Number of the latest fill (GUI thread); rows of older fills stay hidden.
    int fillNumber = 0;

    void waitForFill()
    {
        linkFuture.waitForFinished();
        handOverAcquire(linkFuture);
    }

    void onStart();
    void onClose();
    void onChangeDrive(QChar drive);
    void onItemDoubleClicked();
    void fill(QChar drive, int number);
    void showRows(const QList<QTreeWidgetItem*>& items, int number);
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
    for (const QList<ItemSymLink*>& rows : qAsConst(d->itemsByDrive)) {
        for (ItemSymLink* row : rows) {
            if (!row->treeWidget())
                delete row;
        }
    }
}

QList<ItemSymLink*> TreeViewSymLink::rowsOfDrive(QChar drive) const
{
    d->waitForFill();
    return d->itemsByDrive.value(drive);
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
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, owner,
        [this] { onChangeDrive(Config::instance().driveLetter); });
    connect(owner, &QTreeWidget::itemDoubleClicked, owner, [this] { onItemDoubleClicked(); });
}

void TreeViewSymLink::Impl::onClose()
{
    Config::instance().treeWidget2_HeaderSize = QString::fromLatin1(owner->header()->saveState().toHex());
}

void TreeViewSymLink::Impl::onChangeDrive(QChar drive)
{
    waitForFill();
    // Rows still queued by earlier fills are ignored from here on.
    ++fillNumber;
    // A hidden row is taken out of the list, which keeps owning it.
    owner->invisibleRootItem()->takeChildren();
    const int number = fillNumber;
    linkFuture = startTask([this, drive, number] { fill(drive, number); });
    linkWatcher.setFuture(linkFuture);
}

// Worker thread: reads the drive cache, builds rows, touches no widget.
void TreeViewSymLink::Impl::fill(QChar drive, int number)
{
    const void* token = currentTaskToken();
    const std::optional<QHash<QString, QString>> links = FileDB::driveLinks(drive);
    if (!links)
        return;

    const auto known = itemsByDrive.constFind(drive);
    if (known != itemsByDrive.constEnd()) {
        QList<QTreeWidgetItem*> rows;
        for (ItemSymLink* row : *known)
            rows.append(row);
        if (!rows.isEmpty())
            handOverEmit(token, [&] { emit owner->signal_setHidden(rows, number); });
        return;
    }

    QList<ItemSymLink*>& built = itemsByDrive[drive];
    QList<QTreeWidgetItem*> batch;
    for (auto it = links->cbegin(); it != links->cend(); ++it) {
        const QString& linkPath = it.key();
        if (!isDir(linkPath)) {
            qCDebug(lcViews) << linkPath;
            continue;
        }
        auto* row = new ItemSymLink(owner, linkPath, it.value());
        built.append(row);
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
    if (rows.isEmpty())
        return;
    // One append and one sort per batch instead of a sort per row.
    owner->setSortingEnabled(false);
    owner->addTopLevelItems(rows);
    owner->setSortingEnabled(true);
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
