#include "sharebardelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "filedb/filedb.h"
#include "items/itemr.h"
#include "support/sizeformat.h"
#include "views/treeviewfilebrowse.h"

ShareBarDelegate::ShareBarDelegate(TreeViewFileBrowse* list)
    : QStyledItemDelegate(list)
    , m_list(list)
{
}

double ShareBarDelegate::share(qint64 rowBytes, qint64 folderTotal)
{
    if (rowBytes < 0 || folderTotal <= 0)
        return -1;
    return double(rowBytes) / double(folderTotal);
}

qint64 ShareBarDelegate::folderTotal() const
{
    // The rows on screen as they are now: a file grown or added since the
    // last analysis is part of the total it is divided by.
    return m_list->shownTotal();
}

void ShareBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The row's background and selection as the other cells have them.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QVariant bytes = index.data(ItemR::SizeRole);
    const double part = share(bytes.isValid() ? bytes.toLongLong() : -1, folderTotal());
    if (part < 0)
        return;
    const QRect cell = opt.rect.adjusted(3, 3, -3, -3);
    const QString text = shareText(part);
    const int textWidth = std::min(cell.width(), opt.fontMetrics.horizontalAdvance(QStringLiteral("100.0 %")) + 4);
    QRect track = cell;
    track.setWidth(std::max(0, cell.width() - textWidth));
    painter->save();
    // Nothing is drawn beyond the cell, however narrow it is.
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    if (track.width() > 4) {
        painter->fillRect(track, opt.palette.color(QPalette::Midlight));
        QRect filled = track;
        filled.setWidth(int(track.width() * std::min(1.0, part) + 0.5));
        painter->fillRect(filled, QColor(0x2a, 0x6f, 0xc9));
    }
    const bool selected = opt.state & QStyle::State_Selected;
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect(cell.right() - textWidth + 1, opt.rect.top(), textWidth, opt.rect.height());
    painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter,
        opt.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}
