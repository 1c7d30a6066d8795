/*
 * Draws the standard cell, then a translucent bar in the highlight colour, as wide as the share
 * read from m_role.
 */
#include "sharefractiondelegate.h"

#include <algorithm>

#include <QPainter>

ShareFractionDelegate::ShareFractionDelegate(int shareRole, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_role(shareRole)
{
}

void ShareFractionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant value = index.data(m_role);
    // Cells with no value in the role get no bar.
    if (!value.isValid())
        return;
    const double share = std::clamp(value.toDouble(), 0.0, 1.0);
    const QRect area = option.rect.adjusted(2, 3, -2, -3);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    QRect bar = area;
    // Adding 0.5 rounds to the nearest pixel: 50 pixels at 0.25 give 13.
    bar.setWidth(int(area.width() * share + 0.5));
    painter->save();
    QColor fill = option.palette.color(QPalette::Highlight);
    fill.setAlpha(90);
    painter->fillRect(bar, fill);
    painter->restore();
}
