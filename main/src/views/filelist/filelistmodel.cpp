/*
 * Presents a flat list of ItemR rows as a table, keeps it in the chosen sort order and keeps each
 * row's change against the baseline up to date. The rows are bare pointers that this class never
 * deletes; a row's shownBy says whether this model holds it. Changes to the rows run through
 * findChange(), the model signals and keepOrder(), which sorts at once or marks the order as
 * stale. For long lists the baseline lookups run on a worker, and two counters, the baseline's
 * generation and m_epoch, tell whether its results still fit when they come back.
 */
#include "filelistmodel.h"

#include <algorithm>

#include <QHash>

#include "items/changecolumn.h"
#include "items/itemr.h"
#include "support/sortedinsertion.h"
#include "support/workertask.h"

namespace {
// Few removed rows go out range by range (the view keeps its place and the
// selection on its own); more go in one change of the layout.
constexpr int maxRemovedRanges = 64;
} // namespace

FileListModel::FileListModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_column(ItemR::SizeColumn)
{
    connect(ChangeColumn::instance(), &ChangeColumn::signal_baselineChanged, this, [this] { updateChanges(); });
}

// What a row's change is worked out from, taken on the GUI thread.
struct FileListModel::ChangeInput {
    // Carried along for takeChanges() and not read on the worker; the other fields are copies the
    // worker can use freely.
    ItemR* row;
    QString path;
    qint64 length;
    qint64 allocated;
    SizeBasis basis;
    bool folder;
};

FileListModel::~FileListModel()
{
    // The tasks capture this and post their results to it, so the model must not go before they
    // have finished.
    for (QFuture<void>& task : m_changeTasks) {
        task.waitForFinished();
        handOverAcquire(task);
    }
}

void FileListModel::setWorkerChangeRows(int rows)
{
    // Lists with at least this many rows use the worker; shorter ones are worked out directly in
    // updateChanges().
    m_workerChangeRows = rows;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows have no children in a table.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ItemR::ColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    return m_rows[size_t(index.row())]->data(index.column(), role);
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return ItemR::columnTitles().value(section);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == ItemR::NameColumn)
        result |= Qt::ItemIsEditable;
    return result;
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() != ItemR::NameColumn)
        return false;
    ItemR* item = row(index.row());
    const QString name = value.toString();
    if (!item || name == item->text(ItemR::NameColumn))
        return false;
    // Taken before the rename, because receivers of rowRenamed need the path the row had until
    // now.
    const QString oldPath = item->fullPath;
    const bool renamed = item->rename(name);
    // Sent after a failed rename too, so the view reads the name again from the row.
    emit dataChanged(index, index);
    if (!renamed)
        return false;
    emit rowRenamed(item, oldPath);
    // The new name may belong elsewhere in the list. This comes last, since sorting can move the
    // row away from index.
    keepOrder();
    return true;
}

int FileListModel::sortColumn() const
{
    return m_column;
}

Qt::SortOrder FileListModel::sortOrder() const
{
    return m_order;
}

void FileListModel::setSortOrder(int column, Qt::SortOrder order)
{
    // A negative column keeps the present one and changes the direction alone. No rows move here;
    // sort() does that.
    if (column >= 0)
        m_column = column;
    m_order = order;
}

void FileListModel::setSortingAllowed(std::function<bool()> allowed)
{
    m_sortingAllowed = std::move(allowed);
}

bool FileListModel::isOrderStale() const
{
    return m_orderStale;
}

bool FileListModel::sortingAllowed() const
{
    // Without a function set, sorting is allowed.
    return !m_sortingAllowed || m_sortingAllowed();
}

void FileListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0)
        return;
    // An explicit sort does not ask sortingAllowed(); that question is for the automatic sorting
    // in keepOrder().
    setSortOrder(column, order);
    reorder();
}

bool FileListModel::sortsBefore(const ItemR& a, const ItemR& b, int column, Qt::SortOrder order)
{
    // Descending order swaps the operands instead of negating the result. Two equal rows then come
    // before each other in neither direction, as sorting requires.
    return order == Qt::AscendingOrder ? ItemR::lessThan(a, b, column) : ItemR::lessThan(b, a, column);
}

void FileListModel::sortRows(std::vector<ItemR*>& rows) const
{
    const int column = m_column;
    const bool ascending = m_order == Qt::AscendingOrder;
    // The keys are the rows' own (made once per row by the listing), taken
    // out once into one array beside their rows: a comparison allocates
    // nothing and reads no row. Names ranked together (NameRanks) sort by
    // their ranks: the same order, integers instead of collation keys.
    const bool ranked = column == ItemR::NameColumn && !rows.empty() && rows.front()->nameRankSet() != 0
        && std::all_of(rows.cbegin(), rows.cend(),
            [set = rows.front()->nameRankSet()](const ItemR* row) { return row->nameRankSet() == set; });
    // Text columns compare collation keys by pointer. Ranked names join the numeric columns below,
    // since a rank is a plain integer.
    if (ItemR::hasTextKey(column) && !ranked) {
        struct Keyed {
            const QCollatorSortKey* key;
            ItemR* row;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(rows.size());
        for (ItemR* row : rows)
            keyed.push_back({ row->textKey(column), row });
        // The sort is stable, so rows with equal keys keep their previous order: sorting by name
        // and then by size leaves equal sizes in name order.
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed& a, const Keyed& b) {
            return ascending ? ItemR::compareTextKeys(a.key, b.key) < 0 : ItemR::compareTextKeys(b.key, a.key) < 0;
        });
        for (size_t i = 0; i < keyed.size(); ++i)
            rows[i] = keyed[i].row;
        return;
    }
    struct Keyed {
        qint64 key;
        ItemR* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (ItemR* row : rows)
        keyed.push_back({ ranked ? qint64(row->nameRank()) : row->numberKey(column), row });
    // Here too descending compares b with a, so that equal keys count as equal and stay in place.
    std::stable_sort(keyed.begin(), keyed.end(),
        [ascending](const Keyed& a, const Keyed& b) { return ascending ? a.key < b.key : b.key < a.key; });
    for (size_t i = 0; i < keyed.size(); ++i)
        rows[i] = keyed[i].row;
}

bool FileListModel::isInOrder() const
{
    // Comparing neighbours is enough and costs one pass. Equal neighbours pass: sizes 5, 5, 3 are
    // in descending order. Lists of no or one row are in order.
    for (size_t i = 1; i < m_rows.size(); ++i) {
        if (sortsBefore(*m_rows[i], *m_rows[i - 1], m_column, m_order))
            return false;
    }
    return true;
}

void FileListModel::setNamesRanking(bool ranking)
{
    m_namesRanking = ranking;
    if (ranking || !m_sortDeferred)
        return;
    // If the column changed during the ranking, that sort has already run and the deferred one is
    // simply dropped.
    m_sortDeferred = false;
    if (m_column == ItemR::NameColumn)
        reorder();
}

void FileListModel::reorder()
{
    // While names are being ranked a sort by name is only noted; setNamesRanking(false) makes up
    // for it with a single sort, however many were asked for.
    if (m_namesRanking && m_column == ItemR::NameColumn) {
        m_sortDeferred = true;
        return;
    }
    m_orderStale = false;
    if (m_rows.size() < 2)
        return;
    // Has to come before the persistent indexes are read, because views may create some in
    // response to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<const ItemR*> persistentRows;
    persistentRows.reserve(size_t(persistent.size()));
    // Row numbers lose their meaning once the rows are sorted, so the row objects themselves are
    // remembered.
    for (const QModelIndex& index : persistent)
        persistentRows.push_back(m_rows[size_t(index.row())]);
    sortRows(m_rows);
    if (!persistent.isEmpty()) {
        QHash<const ItemR*, int> places;
        places.reserve(persistent.size());
        // The hash holds just the rows that have persistent indexes, and one pass over the sorted
        // list fills in their places. Several columns of one row share an entry.
        for (const ItemR* item : persistentRows)
            places.insert(item, -1);
        for (int i = 0; i < int(m_rows.size()); ++i) {
            auto it = places.find(m_rows[size_t(i)]);
            if (it != places.end())
                *it = i;
        }
        QModelIndexList to;
        to.reserve(persistent.size());
        // If a row moved from place 4 to place 0, its index (4, 2) becomes (0, 2).
        for (int i = 0; i < persistent.size(); ++i)
            to.append(index(places.value(persistentRows[size_t(i)]), persistent.at(i).column()));
        changePersistentIndexList(persistent, to);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::keepOrder()
{
    if (isInOrder())
        return;
    if (!sortingAllowed()) {
        // The rows stay where they are; isOrderStale() tells the owner that a sort is still due.
        m_orderStale = true;
        return;
    }
    reorder();
}

ItemR* FileListModel::row(int index) const
{
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

bool FileListModel::contains(const ItemR* item) const
{
    // Takes constant time, but reads the item, so the pointer must be null or point to a living
    // row.
    return item && item->shownBy == this;
}

int FileListModel::rowOf(const ItemR* item) const
{
    if (!contains(item))
        return -1;
    // This search is linear, so callers with many rows avoid asking for each place.
    const auto it = std::find(m_rows.cbegin(), m_rows.cend(), item);
    return it == m_rows.cend() ? -1 : int(it - m_rows.cbegin());
}

QModelIndex FileListModel::indexOf(const ItemR* item, int column) const
{
    const int place = rowOf(item);
    return place < 0 ? QModelIndex() : index(place, column);
}

const std::vector<ItemR*>& FileListModel::rows() const
{
    return m_rows;
}

void FileListModel::clear()
{
    // The returned pointers are dropped, not deleted.
    takeAll();
}

std::vector<ItemR*> FileListModel::takeAll()
{
    std::vector<ItemR*> taken;
    if (m_rows.empty())
        return taken;
    // A worker pass may still hold pointers to these rows, which can be freed once they are out.
    // The new epoch keeps takeChanges() from touching them.
    ++m_epoch;
    beginResetModel();
    taken.swap(m_rows);
    // Cleared before the reset ends, so receivers of that signal already get false from
    // contains().
    for (ItemR* item : taken)
        item->shownBy = nullptr;
    endResetModel();
    return taken;
}

void FileListModel::append(const std::vector<ItemR*>& rows)
{
    if (rows.empty())
        return;
    // Rows made on the listing's thread have worked out their change there;
    // only those made before a new baseline do it again.
    quint64 generation = 0;
    // One baseline serves the whole batch, so its rows all compare with the same state.
    const auto baseline = ChangeColumn::baseline(&generation);
    for (ItemR* item : rows) {
        item->findChange(*baseline, generation);
        item->shownBy = this;
    }
    const int first = int(m_rows.size());
    // The range is inclusive: 3 rows added to 10 are rows 10 to 12. The rows go to the end
    // unsorted, so the caller has to see to the order.
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    endInsertRows();
}

void FileListModel::insertSorted(ItemR* item)
{
    if (contains(item))
        return;
    item->findChange();
    item->shownBy = this;
    // The test asks whether the new row belongs before row i, so the place is right only if the
    // rows already stand in the current order.
    const int place = sortedInsertionIndex(
        int(m_rows.size()), [&](int i) { return sortsBefore(*item, *m_rows[size_t(i)], m_column, m_order); });
    beginInsertRows(QModelIndex(), place, place);
    m_rows.insert(m_rows.begin() + place, item);
    endInsertRows();
}

void FileListModel::remove(const ItemR* item)
{
    const int place = rowOf(item);
    if (place < 0)
        return;
    // As in takeAll(), running worker passes must learn that a row went out. Inserting needs no
    // new epoch, since no pointer becomes invalid.
    ++m_epoch;
    beginRemoveRows(QModelIndex(), place, place);
    m_rows[size_t(place)]->shownBy = nullptr;
    m_rows.erase(m_rows.begin() + place);
    endRemoveRows();
}

void FileListModel::remove(const QSet<const ItemR*>& gone)
{
    if (gone.isEmpty() || m_rows.empty())
        return;
    // The runs of removed rows, first to last.
    QVector<QPair<int, int>> runs;
    // With rows 2, 3 and 7 gone the runs are {2, 3} and {7, 7}, both ends included. The rows must
    // still be alive here, as their shownBy is cleared below.
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (!gone.contains(m_rows[size_t(i)]))
            continue;
        if (!runs.isEmpty() && runs.last().second == i - 1)
            runs.last().second = i;
        else
            runs.append({ i, i });
    }
    if (runs.isEmpty())
        return;
    ++m_epoch;
    if (runs.size() <= maxRemovedRanges) {
        // Goes from the last run to the first, so the numbers of the runs still to be removed stay
        // valid.
        for (int r = runs.size() - 1; r >= 0; --r) {
            beginRemoveRows(QModelIndex(), runs.at(r).first, runs.at(r).second);
            for (int i = runs.at(r).first; i <= runs.at(r).second; ++i)
                m_rows[size_t(i)]->shownBy = nullptr;
            // erase() wants the end past the last row, while the run's second number is the last
            // row itself.
            m_rows.erase(m_rows.begin() + runs.at(r).first, m_rows.begin() + runs.at(r).second + 1);
            endRemoveRows();
        }
        return;
    }
    emit layoutAboutToBeChanged();
    const QModelIndexList persistent = persistentIndexList();
    // Maps old places to new ones, with -1 for removed rows: if the second of four rows goes, it
    // holds 0, -1, 1, 2.
    std::vector<int> newPlace(m_rows.size(), -1);
    std::vector<ItemR*> kept;
    kept.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (gone.contains(m_rows[i])) {
            m_rows[i]->shownBy = nullptr;
            continue;
        }
        newPlace[i] = int(kept.size());
        kept.push_back(m_rows[i]);
    }
    m_rows.swap(kept);
    QModelIndexList to;
    to.reserve(persistent.size());
    for (const QModelIndex& from : persistent) {
        const int place = newPlace[size_t(from.row())];
        // An invalid index tells Qt that the persistent index has lost its row, so a removed row
        // also leaves the selection.
        to.append(place < 0 ? QModelIndex() : index(place, from.column()));
    }
    changePersistentIndexList(persistent, to);
    emit layoutChanged();
}

void FileListModel::rowsChanged(const QVector<ItemR*>& changed)
{
    // Starts out as an empty range, so the first place found sets both ends. Changed rows 3 and 9
    // give the range 3 to 9, with the rows between included.
    int first = int(m_rows.size());
    int last = -1;
    int shown = 0;
    for (ItemR* item : changed) {
        // Rows not shown at present get their change too; they just don't count towards the
        // signal.
        item->findChange();
        if (contains(item))
            ++shown;
    }
    if (shown == 0)
        return;
    if (shown > 16) {
        // Many rows: one range over all (finding each row's place costs more).
        first = 0;
        last = int(m_rows.size()) - 1;
    } else {
        for (ItemR* item : changed) {
            const int place = rowOf(item);
            if (place < 0)
                continue;
            first = std::min(first, place);
            last = std::max(last, place);
        }
    }
    emit dataChanged(index(first, 0), index(last, ItemR::ColumnCount - 1));
    keepOrder();
}

void FileListModel::allRowsChanged()
{
    if (m_rows.empty())
        return;
    for (ItemR* item : m_rows)
        item->findChange();
    emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ItemR::ColumnCount - 1));
    keepOrder();
}

void FileListModel::updateChanges()
{
    if (m_rows.empty())
        return;
    if (int(m_rows.size()) >= m_workerChangeRows) {
        findChangesOnWorker();
        return;
    }
    quint64 generation = 0;
    const auto baseline = ChangeColumn::baseline(&generation);
    for (ItemR* item : m_rows)
        item->findChange(*baseline, generation);
    // A new baseline affects this column alone, so the other cells need no repainting and the
    // order can change only when sorted by it.
    emit dataChanged(index(0, ItemR::ChangeColumn), index(int(m_rows.size()) - 1, ItemR::ChangeColumn));
    if (m_column == ItemR::ChangeColumn)
        keepOrder();
    emit changesFound();
}

// The baseline's lookups (one per folder row) run on a worker over a copy of
// what each row's change depends on; the GUI thread only puts the results in.
void FileListModel::findChangesOnWorker()
{
    // Drops the finished tasks first, so the list doesn't grow with every change of the baseline.
    for (auto it = m_changeTasks.begin(); it != m_changeTasks.end();) {
        if (it->isFinished()) {
            handOverAcquire(*it);
            it = m_changeTasks.erase(it);
        } else {
            ++it;
        }
    }
    quint64 generation = 0;
    auto baseline = ChangeColumn::baseline(&generation);
    auto inputs = std::make_shared<std::vector<ChangeInput>>();
    inputs->reserve(m_rows.size());
    for (ItemR* item : m_rows)
        inputs->push_back(
            { item, item->fullPath, item->length, item->allocated, item->sizeBasis(), item->isFolderRow() });
    // Taken together with the copy, so any removal after this point makes the two epochs differ.
    const quint64 epoch = m_epoch;
    m_changeTasks.append(startTask([this, inputs, baseline, generation, epoch] {
        // One slot for each input keeps the positions equal; rows that are no folders keep a
        // default FolderChange.
        auto changes = std::make_shared<std::vector<FolderChange>>(inputs->size());
        for (size_t i = 0; i < inputs->size(); ++i) {
            const ChangeInput& in = (*inputs)[i];
            if (in.folder)
                (*changes)[i] = baseline->change(in.path, in.length, in.allocated, in.basis);
        }
        // The rows are not written from the worker. The shared pointers keep inputs and results
        // alive until takeChanges() has run on the model's thread.
        handOverPost(
            this, [this, inputs, changes, generation, epoch] { takeChanges(*inputs, *changes, generation, epoch); });
    }));
}

void FileListModel::takeChanges(
    const std::vector<ChangeInput>& inputs, const std::vector<FolderChange>& changes, quint64 generation, quint64 epoch)
{
    // A newer baseline has its own pass on the way.
    if (generation != ChangeColumn::generation())
        return;
    // Rows went out since the copy (and may be freed): once more, with the rows of now.
    if (epoch != m_epoch) {
        // Checked before any row pointer is followed. The new pass copies the present rows and
        // takes the present epoch.
        findChangesOnWorker();
        return;
    }
    quint64 current = 0;
    const auto baseline = ChangeColumn::baseline(&current);
    for (size_t i = 0; i < inputs.size(); ++i) {
        ItemR* item = inputs[i].row;
        // The row got its change for this baseline in the meantime, for example through
        // rowsChanged(), and that value is at least as recent.
        if (item->changeIsCurrent(generation))
            continue;
        // A row whose size moved since the copy works its change out here.
        if (item->length == inputs[i].length && item->allocated == inputs[i].allocated
            && item->sizeBasis() == inputs[i].basis)
            item->setChange(changes[i], generation);
        else
            item->findChange(*baseline, generation);
    }
    // Happens when the list was emptied during a pass: the repeated pass then has no inputs, and a
    // last row of -1 must not reach the signal.
    if (m_rows.empty())
        return;
    emit dataChanged(index(0, ItemR::ChangeColumn), index(int(m_rows.size()) - 1, ItemR::ChangeColumn));
    // New values can break the order only if the list is sorted by this column.
    if (m_column == ItemR::ChangeColumn)
        keepOrder();
    emit changesFound();
}
