#pragma once

#include <QStyledItemDelegate>
#include <QtGlobal>

class TreeViewFileBrowse;

// Draws the file list's "割合" column: a bar and the percentage of the row's
// bytes in the bytes of all rows shown (TreeViewFileBrowse::shownTotal), so
// that no share passes 100 %. Links to folders, folders without a record,
// and lists of a folder without a record or of no bytes show nothing.
class ShareBarDelegate final : public QStyledItemDelegate {
public:
    explicit ShareBarDelegate(TreeViewFileBrowse* list);

    // The row's part of the folder, or -1 when there is none to show: a row
    // without bytes of its own (link, no record: -1) or no folder total.
    static double share(qint64 rowBytes, qint64 folderTotal);
    // The total the rows are measured against now (-1: no shares).
    qint64 folderTotal() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TreeViewFileBrowse* m_list;
};
