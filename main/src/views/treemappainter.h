#pragma once

#include "support/sizeformat.h"
#include "support/treemaplayout.h"

class QFont;
class QImage;

// Draws a treemap layout: file blocks coloured by the top-level part of their
// MIME type with a cushion-like light, folders as neutral frames a shade
// darker per level with their name where it fits, each folder's files as one
// block, unmeasured folders hatched and labelled "未計算". It paints on an
// image, so it runs on a worker thread. Sizes are written in unit.
class TreemapPainter final {
public:
    static void paint(QImage& image, const TreemapLayout& layout, const TreemapLayout::Options& options,
        const QFont& font, SizeUnit unit = SizeUnit::Kilobytes);
};
