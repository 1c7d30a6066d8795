#pragma once

#include <QColor>

#include "filedb/historybaseline.h"
#include "support/treemaplayout.h"

class QFont;
class QImage;

// The treemap coloured by growth ("増減で色分け"): every block takes the
// colour of its folder's change since the baseline of the "増減" column,
// growing folders red, shrinking ones green, the stronger the larger the
// change's share of the folder; folders without a baseline stay grey. File
// blocks take their folder's colour, so an area shows where it grew.
class GrowthPainter final {
public:
    // The fill of a folder that measures `now` bytes with change c.
    static QColor colourFor(const FolderChange& change, qint64 now);
    // The change's share of the folder: |change| / the larger of then and
    // now, from 0 to 1; 1 for a new folder, 0 when unknown.
    static double shareOf(const FolderChange& change, qint64 now);
    // The change of a block's folder (a folder block's own, a file block's
    // enclosing folder's), its bytes now taken from the layout.
    static FolderChange changeOf(
        const TreemapLayout& layout, int index, const HistoryBaseline& baseline, SizeBasis basis, qint64* now);

    static void paint(QImage& image, const TreemapLayout& layout, const TreemapLayout::Options& options,
        const QFont& font, const HistoryBaseline& baseline, SizeBasis basis);
};
