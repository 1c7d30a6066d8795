/*
 * Paints a treemap layout into an image in one pass over its blocks. For each block the enclosing
 * folder is found and compared with the baseline, the change becomes a share from 0 to 1, and the
 * share sets how strong the fill is. The block's kind then decides on shading, pattern or label.
 * Later blocks paint over earlier ones, so a parent must come before its children in the layout's
 * list.
 */
#include "growthpainter.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include "support/sizeformat.h"

using Kind = TreemapLayout::Kind;

namespace {

const QColor unknownColour(0xd8, 0xd8, 0xd8);

// The last part of a path: "/home/user" gives "user". A path without a slash, or ending in one
// such as "/", is returned whole, so the label is not left empty.
QString nameOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || slash == path.size() - 1 ? path : path.mid(slash + 1);
}

void fillFramed(QPainter& painter, const QRect& rect, const QColor& fill)
{
    painter.fillRect(rect, fill.darker(140));
    painter.fillRect(rect.adjusted(1, 1, -1, -1), fill);
}

} // namespace

double GrowthPainter::shareOf(const FolderChange& change, qint64 now)
{
    switch (change.state) {
    case FolderChange::State::Unknown:
        return 0;
    case FolderChange::State::New:
        return 1;
    case FolderChange::State::Changed:
        break;
    }
    // At least 1, so a folder empty both then and now does not divide by zero. Growth from 100 to
    // 150 bytes gives 50 / 150, about 0.33.
    const double larger = double(std::max<qint64>(std::max<qint64>(change.then, now), 1));
    return std::min(1.0, std::abs(double(change.bytes)) / larger);
}

QColor GrowthPainter::colourFor(const FolderChange& change, qint64 now)
{
    if (change.state == FolderChange::State::Unknown)
        return unknownColour;
    // Without this case an unchanged folder would fall through to the shrinking hue at saturation
    // 40.
    if (change.state == FolderChange::State::Changed && change.bytes == 0)
        return QColor(0xf0, 0xf0, 0xf0);
    // Even a small change shows; the square root spreads the small shares.
    const double share = shareOf(change, now);
    // Runs from 40 to 255: a share of 0.25 has the root 0.5 and gives 148. The share must stay
    // within 1, or the saturation would leave the range QColor accepts.
    const int saturation = int(std::lround(40 + 215 * std::sqrt(share)));
    const bool growing = change.state == FolderChange::State::New || change.bytes > 0;
    return QColor::fromHsv(growing ? 0 : 130, saturation, growing ? 235 : 200);
}

FolderChange GrowthPainter::changeOf(
    const TreemapLayout& layout, int index, const HistoryBaseline& baseline, SizeBasis basis, qint64* now)
{
    const QVector<TreemapLayout::Block>& blocks = layout.blocks();
    int folder = index;
    // Climbs from a file block to its folder. It also stops at an unmeasured block, which would
    // otherwise be given the change of the folder around it.
    while (folder >= 0 && blocks.at(folder).kind != Kind::Folder && blocks.at(folder).kind != Kind::Unmeasured)
        folder = blocks.at(folder).parent;
    if (folder < 0 || blocks.at(folder).kind != Kind::Folder) {
        *now = 0;
        return FolderChange();
    }
    const TreemapLayout::Block& b = blocks.at(folder);
    *now = b.size;
    // The layout's size is in the basis shown: the other measure is not
    // needed to compare with the baseline's in the same one.
    return baseline.change(b.path, b.size, b.size, basis);
}

void GrowthPainter::paint(QImage& image, const TreemapLayout& layout, const TreemapLayout::Options& options,
    const QFont& font, const HistoryBaseline& baseline, SizeBasis basis)
{
    image.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&image);
    painter.setFont(font);
    const QVector<TreemapLayout::Block>& blocks = layout.blocks();
    for (int i = 0; i < blocks.size(); ++i) {
        const TreemapLayout::Block& block = blocks.at(i);
        const QRect& r = block.rect;
        qint64 now = 0;
        const FolderChange change = changeOf(layout, i, baseline, basis, &now);
        switch (block.kind) {
        case Kind::Folder: {
            fillFramed(painter, r, colourFor(change, now));
            // Blocks too low for a header keep their colour but get no text.
            if (r.height() >= options.headerMinHeight) {
                const QRect strip(r.left() + options.padding + 1, r.top() + options.padding,
                    r.width() - 2 * options.padding - 2, options.header);
                QString label = nameOf(block.path) + QStringLiteral("  ") + binarySizeText(block.size);
                if (change.state == FolderChange::State::New)
                    label += QStringLiteral("  ") + QCoreApplication::translate("GrowthPainter", "新規");
                else if (change.state == FolderChange::State::Changed && change.bytes != 0)
                    label += QStringLiteral("  ") + (change.bytes > 0 ? QStringLiteral("+") : QStringLiteral("\u2212"))
                        + decimalSizeText(std::abs(change.bytes));
                painter.setPen(QColor(0x20, 0x20, 0x20));
                painter.drawText(strip, Qt::AlignLeft | Qt::AlignVCenter,
                    painter.fontMetrics().elidedText(label, Qt::ElideRight, strip.width()));
            }
            break;
        }
        case Kind::Files:
        case Kind::File:
            // Lighter than the folder's own fill, so file blocks stand out from the folder they
            // lie in.
            fillFramed(painter, r, colourFor(change, now).lighter(110));
            break;
        case Kind::Other:
            fillFramed(painter, r, colourFor(change, now));
            // The pattern leaves gaps, so the folder's colour still shows through, and the inset
            // keeps the frame clear.
            painter.fillRect(r.adjusted(1, 1, -1, -1), QBrush(QColor(0xa0, 0xa0, 0xa0), Qt::Dense6Pattern));
            break;
        case Kind::Unmeasured:
            // The change is not used here: white with hatching sets these blocks apart from the
            // plain grey of folders whose change is unknown.
            fillFramed(painter, r, Qt::white);
            painter.fillRect(r.adjusted(1, 1, -1, -1), QBrush(QColor(0xb0, 0xb0, 0xb0), Qt::BDiagPattern));
            break;
        }
    }
}
