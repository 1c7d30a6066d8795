#pragma once

#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QVector>

#include "filedb/historybaseline.h"

class ItemR;

// The file list's rows as a table: the rows in the order shown, their cells
// by column (ItemR::Column), sorting, the rows' places, and the "増減"
// column's values worked out against the baseline. It does not own the rows:
// the list keeps them while their entries exist, shown or not. Works without
// a view (GUI thread).
class FileListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY(FileListModel)

public:
    explicit FileListModel(QObject* parent = nullptr);
    ~FileListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A new name in the name column renames the entry (rowRenamed follows).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Puts the rows in the order of column (a stable sort: equal rows keep
    // their order); column -1 keeps them as they are.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int sortColumn() const;
    Qt::SortOrder sortOrder() const;
    // The order rows are placed in from now on, without sorting them.
    void setSortOrder(int column, Qt::SortOrder order);
    // Whether the model may put its rows in order again by itself (after a
    // new baseline, a rename or new sizes); off while the list takes rows in.
    // Without it, the model sorts whenever its order is broken.
    void setSortingAllowed(std::function<bool()> allowed);
    // Rows whose keys changed while sorting was not allowed: out of order
    // until the next sort. Cleared by sort().
    bool isOrderStale() const;

    ItemR* row(int index) const;
    // Whether the model shows row.
    bool contains(const ItemR* row) const;
    // The row's place, or -1 when it is not shown.
    int rowOf(const ItemR* row) const;
    QModelIndex indexOf(const ItemR* row, int column = 0) const;
    const std::vector<ItemR*>& rows() const;

    // Removes every row (the rows themselves stay with their owner).
    void clear();
    // Takes every row out and returns them, in their order.
    std::vector<ItemR*> takeAll();
    // Adds rows at the end in the order given (rows already in order, or
    // rows to be sorted later).
    void append(const std::vector<ItemR*>& rows);
    // Puts row at its place in the order (after its equals).
    void insertSorted(ItemR* row);
    void remove(const ItemR* row);
    void remove(const QSet<const ItemR*>& rows);
    // Sorts rows (not the model's) in the model's order, stable.
    void sortRows(std::vector<ItemR*>& rows) const;
    // Rows whose data changed: their change against the baseline is worked
    // out again, the view told once, and the order kept.
    void rowsChanged(const QVector<ItemR*>& rows);
    // Every row's cells may have changed (a new size basis or unit).
    void allRowsChanged();
    // The baseline changed: every row's change is worked out again in one
    // pass, the view told once (and the rows sorted again when the change
    // column orders them). With many rows the pass runs on a worker and its
    // results are put in on the GUI thread (the rows show the change before
    // until then); changesFound follows.
    void updateChanges();
    // From how many rows a new baseline is worked out on a worker.
    void setWorkerChangeRows(int rows);
    // While the names of many rows are being ranked (NameRanks), putting
    // them in name order waits for the ranks (the header shows the order at
    // once); it runs when ranking is switched off again.
    void setNamesRanking(bool ranking);

    // The order of column in order (descending: the reverse), for one pair.
    static bool sortsBefore(const ItemR& a, const ItemR& b, int column, Qt::SortOrder order);

signals:
    // A row's entry was renamed from the name column; oldPath is its path before.
    void rowRenamed(ItemR* row, const QString& oldPath);
    // Every row's change against the current baseline is in (after a pass on a worker).
    void changesFound();

private:
    bool sortingAllowed() const;
    bool isInOrder() const;
    // Puts the rows in order again when sorting is allowed (persistent
    // indexes, so the selection, follow their rows).
    void keepOrder();
    void reorder();
    struct ChangeInput;
    void findChangesOnWorker();
    void takeChanges(const std::vector<ChangeInput>& inputs, const std::vector<FolderChange>& changes,
        quint64 generation, quint64 epoch);

    std::vector<ItemR*> m_rows;
    int m_column;
    Qt::SortOrder m_order = Qt::DescendingOrder;
    std::function<bool()> m_sortingAllowed;
    bool m_orderStale = false;
    int m_workerChangeRows = 20000;
    bool m_namesRanking = false;
    bool m_sortDeferred = false;
    // Counts removals: rows out of the model may be freed by their owner,
    // so a worker's results for rows taken before a removal are not used.
    quint64 m_epoch = 0;
    QList<QFuture<void>> m_changeTasks;
};
