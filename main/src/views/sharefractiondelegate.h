#pragma once

#include <QStyledItemDelegate>

// Draws a cell as a bar of the share the model gives in a role (a double
// from 0 to 1) behind the cell's own text. The bar shrinks with the column.
class ShareFractionDelegate final : public QStyledItemDelegate {
public:
    ShareFractionDelegate(int shareRole, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_role;
};
