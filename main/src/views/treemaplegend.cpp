/*
 * Lays out and paints colour swatches with their labels, wrapping to the width at hand. layoutAt()
 * is the single source of geometry: the height, the size hint and the painting use its rectangles,
 * so the space asked for matches what is drawn.
 */
#include "treemaplegend.h"

#include <QPainter>

namespace {
constexpr int margin = 4;
constexpr int gap = 12;
} // namespace

TreemapLegend::TreemapLegend(QWidget* parent)
    : QWidget(parent)
    , m_entries(KindColours::legend())
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

const QVector<KindColours::LegendEntry>& TreemapLegend::entries() const
{
    return m_entries;
}

QVector<QRect> TreemapLegend::layoutAt(int width) const
{
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    const int swatch = line - 4;
    QVector<QRect> rects;
    int x = margin;
    int y = margin;
    for (const KindColours::LegendEntry& entry : m_entries) {
        const int w = swatch + 4 + metrics.horizontalAdvance(entry.label);
        // The first entry of a line stays there even when too wide, so no line is left empty. At
        // width 200, a 60-pixel entry at x 140 would end past 196 and wraps.
        if (x > margin && x + w > width - margin) {
            x = margin;
            y += line + 2;
        }
        rects.append(QRect(x, y, w, line));
        x += w + gap;
    }
    return rects;
}

QVector<QRect> TreemapLegend::entryRects() const
{
    return layoutAt(width());
}

bool TreemapLegend::hasHeightForWidth() const
{
    return true;
}

int TreemapLegend::heightForWidth(int width) const
{
    const QVector<QRect> rects = layoutAt(width);
    // bottom() is the last row inside the rectangle, hence the + 1: one line of 16 pixels has
    // bottom 19 and needs 24.
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1 + margin;
}

QSize TreemapLegend::sizeHint() const
{
    const QVector<QRect> rects = layoutAt(1 << 20);
    return QSize(rects.isEmpty() ? 0 : rects.last().right() + 1 + margin, heightForWidth(1 << 20));
}

void TreemapLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QVector<QRect> rects = entryRects();
    const int swatch = QFontMetrics(font()).height() - 4;
    for (int i = 0; i < rects.size(); ++i) {
        const QRect& r = rects.at(i);
        const QRect box(r.left(), r.top() + 2, swatch, swatch);
        painter.fillRect(box, m_entries.at(i).colour.darker(160));
        painter.fillRect(box.adjusted(1, 1, -1, -1), m_entries.at(i).colour);
        painter.setPen(palette().color(QPalette::WindowText));
        // Text starts 4 pixels after the swatch, as layoutAt() reserved, which leaves exactly the
        // label's own width.
        painter.drawText(QRect(box.right() + 5, r.top(), r.width() - swatch - 4, r.height()),
            Qt::AlignLeft | Qt::AlignVCenter, m_entries.at(i).label);
    }
}
