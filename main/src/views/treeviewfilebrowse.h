#pragma once

#include <functional>
#include <memory>

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTreeView>
#include <QVector>

#include "items/rowreader.h"

class FileListModel;
class ItemR;
class QMouseEvent;
struct PaneContext;

// The file list of the right pane: the sub-folders and files of the selected
// folder, or the single target row of a selected link. Rows are built on a
// worker thread and kept while their entries exist; a folder shown before
// comes back by showing its rows again, with what they show read anew, and a
// complete listing frees the rows of entries that are gone. The shown folder
// is watched: what changes in it shows without a user action, and a folder
// too big to watch file by file is read again now and then. The rows are
// shown through a model (views/filelist/filelistmodel), which orders them.
class TreeViewFileBrowse final : public QTreeView {
    Q_OBJECT
    Q_DISABLE_COPY(TreeViewFileBrowse)

public:
    // One entry as a listing read it: its row, and for a row made before,
    // what it is to show now (a row the listing made shows it already).
    struct ListedRow {
        ItemR* item = nullptr;
        bool made = false;
        QFileInfo info;
        RowFacts facts;
    };
    using ListedRows = QVector<ListedRow>;

    explicit TreeViewFileBrowse(QWidget* parent = nullptr);
    ~TreeViewFileBrowse() override;

    // Takes what the window hands its panes; the list starts with the
    // window's signal_start (GUI thread, once, right after construction).
    void attach(const PaneContext& context);

    // The last path whose listing was started.
    QString currentPath() const;
    // The row made for an entry of a listed folder, or null.
    ItemR* folderItem(const QString& path) const;
    // The row made for a link's target, or null.
    ItemR* linkTargetItem(const QString& targetPath) const;
    // True while rows of the current listing are on their way: it is still
    // reading, or its rows are not all in place and in order yet (also while
    // the shown folder is read again).
    bool isReceivingRows() const;
    // Called on the listing's thread with the folder before it is read (null:
    // none). Tests stand in a slow or hung mount with it.
    static void setListingHook(std::function<void(const QString&)> hook);
    // Called on the listing's thread with each entry's path once its row is
    // made or found, before the row is handed over (null: none). Tests change
    // things while rows are on their way with it.
    static void setRowHook(std::function<void(const QString&)> hook);
    // Every row made and not freed (shown or not), each once.
    QList<ItemR*> allItems() const;
    // Reads the shown folder again: sizes, dates, new and removed entries.
    void refresh();
    // The bytes of the rows on screen, each counted as its row shows it: the
    // total the share column divides by, so that a row's share follows the
    // same rules and the same moment as its size. -1 when the shown folder
    // has no record (its sub-folders were never measured) or shows nothing.
    qint64 shownTotal() const;
    // The paths the list watches for changes (the shown folder, and its
    // files while there are few enough of them).
    QStringList watchedPaths() const;

    // The rows on screen, in their order.
    FileListModel* listModel() const;
    // The row at place index on screen (null beyond the last), and the
    // number of rows on screen.
    ItemR* rowAt(int index) const;
    int rowCount() const;
    // Whether row is on screen.
    bool isShown(const ItemR* row) const;
    // The current row, or null.
    ItemR* currentRow() const;
    // Makes row current and selects it alone; null clears both.
    void setCurrentRow(ItemR* row);
    // The selected rows, in their order on screen.
    QList<ItemR*> selectedRows() const;
    // Where row is drawn in the viewport (empty when not on screen).
    QRect rowRect(const ItemR* row) const;
    // Starts editing row's name in place.
    void editName(ItemR* row);

signals:
    // Rows made by listing number `task`, to be added to the list.
    void signal_addTop(const TreeViewFileBrowse::ListedRows& rows, int task);
    // Rows made before and listed again by listing number `task`, to be
    // shown with what they show now.
    void setHidden(const TreeViewFileBrowse::ListedRows& rows, int task);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
