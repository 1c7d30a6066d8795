#pragma once

#include "support/sizeformat.h"
#include "support/treemaplayout.h"

class KindColours;
class QColor;
class QFont;
class QImage;

// Draws a treemap layout: file blocks coloured by the top-level part of their
// MIME type with a cushion-like light, folders as neutral frames a shade
// darker per level with their name where it fits, a folder's files not
// listed as one block, unmeasured folders hatched and labelled "未計算". It
// paints on an image, so it runs on a worker thread. Sizes are written in
// unit. With a highlight (an extension as KindTotals groups it, "" for names
// without one; null for none) only files of that kind keep their colour.
class TreemapPainter final {
public:
    static void paint(QImage& image, const TreemapLayout& layout, const TreemapLayout::Options& options,
        const QFont& font, SizeUnit unit = SizeUnit::Kilobytes, const QString& highlight = QString());
    // The fill of a file block: its kind's colour, faded when another kind
    // is highlighted.
    static QColor fileColour(KindColours& kinds, const QString& path, const QString& highlight);
    // Whether a file's name is of the highlighted kind (true without a highlight).
    static bool ofKind(const QString& path, const QString& highlight);
    // The text of a block that stands for `count` entries too small to draw.
    static QString otherText(qint64 count);
};
