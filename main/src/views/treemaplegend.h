#pragma once

#include <QVector>
#include <QWidget>

#include "views/kindcolours.h"

// The strip under the treemap that names the colours of the kinds of files
// (KindColours::legend()): a swatch and a name each, flowing onto a second
// line where the pane is narrow.
class TreemapLegend final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TreemapLegend)

public:
    explicit TreemapLegend(QWidget* parent = nullptr);

    // The height the strip needs at a width.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;
    QSize sizeHint() const override;
    // Where each entry is drawn at the present width, in legend order.
    QVector<QRect> entryRects() const;
    const QVector<KindColours::LegendEntry>& entries() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<QRect> layoutAt(int width) const;

    QVector<KindColours::LegendEntry> m_entries;
};
