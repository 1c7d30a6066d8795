/*
 * Paints the blocks of a finished treemap layout onto an image, in the order the layout lists
 * them, so a later block covers an earlier one where they overlap. paint() picks fill, frame and
 * label by the kind of block and leaves the drawing to the small helpers. The highlight decides
 * through ofKind() whether a file block gets its full colour or a faded one.
 */
#include "treemappainter.h"

#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "filedb/kindtotals.h"
#include "kindcolours.h"
#include "support/sizeformat.h"

using Kind = TreemapLayout::Kind;

namespace {
QString tr(const char* text)
{
    // Translations are found by this context name; changing it here alone would lose them.
    return QCoreApplication::translate("TreemapPainter", text);
}

// Blocks smaller than this many pixels get a flat fill: a gradient costs far
// more than it shows there, and most blocks of a deep picture are that small.
constexpr int cushionMinArea = 32 * 32;

// Folder frames: one neutral grey per level, a little darker each level down.
QColor folderColour(int depth)
{
    // The value runs from 236 at depth 0 down to 166 at depth 5, then starts again at 236, so deep
    // folders stay light enough for their dark text.
    return QColor::fromHsv(0, 0, 236 - 14 * (depth % 6));
}

const QColor filesColour(0xd6, 0xc6, 0xa4);

QString nameOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // Without a slash, lastIndexOf() gives -1 and mid(0) is the whole text. A path that ends in a
    // slash, such as the root, has no last part and is returned whole.
    return name.isEmpty() ? path : name;
}

// A block with a one-pixel frame in `frame`: two solid fills, far cheaper
// than a pen outline.
void fillFramed(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& frame)
{
    painter.fillRect(rect, frame);
    painter.fillRect(rect.adjusted(1, 1, -1, -1), fill);
}

// A raised look where there is room for it: light at the top left, darker
// at the bottom right.
void fillCushion(QPainter& painter, const QRect& rect, const QColor& colour, const QColor& frame)
{
    // A block of 40 by 20 covers 800 pixels and stays flat; one of 32 by 32 reaches 1024 and gets
    // the gradient.
    if (rect.width() * rect.height() < cushionMinArea) {
        fillFramed(painter, rect, colour, frame);
        return;
    }
    painter.fillRect(rect, frame);
    const QRect inside = rect.adjusted(1, 1, -1, -1);
    QLinearGradient gradient(inside.topLeft(), inside.bottomRight());
    gradient.setColorAt(0, colour.lighter(135));
    gradient.setColorAt(1, colour.darker(125));
    painter.fillRect(inside, gradient);
}

void drawLabel(QPainter& painter, const QRect& rect, const QString& text, const QColor& colour, Qt::Alignment align)
{
    const QFontMetrics metrics(painter.font());
    // The text needs one full line of height and about three characters of width; testing this
    // first spares tiny blocks the eliding.
    if (rect.height() < metrics.height() || rect.width() < 3 * metrics.averageCharWidth())
        return;
    const QString shown = metrics.elidedText(text, Qt::ElideMiddle, rect.width());
    // An ellipsis alone says nothing.
    if (shown.size() <= 1)
        return;
    painter.setPen(colour);
    painter.drawText(rect, align, shown);
}

// What stays of a colour that is not highlighted: a trace on the background.
QColor faded(const QColor& colour)
{
    const QColor background(0xee, 0xee, 0xee);
    constexpr int keep = 22; // percent
    // A red of 200 becomes (200 * 22 + 238 * 78) / 100 = 229, close to the background's 238.
    return QColor((colour.red() * keep + background.red() * (100 - keep)) / 100,
        (colour.green() * keep + background.green() * (100 - keep)) / 100,
        (colour.blue() * keep + background.blue() * (100 - keep)) / 100);
}

} // namespace

bool TreemapPainter::ofKind(const QString& path, const QString& highlight)
{
    // The null test has to come first: a null string is also empty, so without it no highlight
    // would be taken for the kind of names without an extension.
    if (highlight.isNull())
        return true;
    const QString extension = KindTotals::extensionOf(nameOf(path));
    // The comparison is exact, so the highlight must be written the way extensionOf() returns it.
    return highlight.isEmpty() ? extension.isEmpty() : extension == highlight;
}

// Makes the same choice as the File case in paint(); a change to one has to be made in the other,
// or the colours stop matching.
QColor TreemapPainter::fileColour(KindColours& kinds, const QString& path, const QString& highlight)
{
    const QColor colour = kinds.forFileName(path);
    return ofKind(path, highlight) ? colour : faded(colour);
}

QString TreemapPainter::otherText(qint64 count)
{
    return tr("その他 %1 件").arg(count);
}

void TreemapPainter::paint(QImage& image, const TreemapLayout& layout, const TreemapLayout::Options& options,
    const QFont& font, SizeUnit unit, const QString& highlight)
{
    const bool highlighting = !highlight.isNull();
    image.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&image);
    painter.setFont(font);
    KindColours kinds;
    for (const TreemapLayout::Block& block : layout.blocks()) {
        const QRect& r = block.rect;
        switch (block.kind) {
        case Kind::Folder:
            fillFramed(painter, r, folderColour(block.depth), folderColour(block.depth).darker(150));
            if (r.height() >= options.headerMinHeight) {
                // The strip keeps padding + 1 pixels free on both sides: with a padding of 2, a
                // folder 100 wide gets a strip of 94 that starts 3 pixels in.
                const QRect strip(r.left() + options.padding + 1, r.top() + options.padding,
                    r.width() - 2 * options.padding - 2, options.header);
                drawLabel(painter, strip,
                    nameOf(block.path) + QStringLiteral("  ") + (block.lowerBound ? QStringLiteral("≥ ") : QString())
                        + sizeTextIn(block.size, unit),
                    QColor(0x30, 0x30, 0x30), Qt::AlignLeft | Qt::AlignVCenter);
            }
            break;
        case Kind::Files: {
            // Of every kind at once: faded while one kind is highlighted.
            const QColor colour = highlighting ? faded(filesColour) : filesColour;
            fillCushion(painter, r, colour, colour.darker(150));
            drawLabel(painter, r.adjusted(2, 1, -2, -1), tr("ファイル"), QColor(0x40, 0x40, 0x40), Qt::AlignCenter);
            break;
        }
        case Kind::File: {
            if (ofKind(block.path, highlight)) {
                const QColor colour = kinds.forFileName(block.path);
                fillCushion(painter, r, colour, colour.darker(160));
                drawLabel(painter, r.adjusted(2, 1, -2, -1), nameOf(block.path), Qt::white, Qt::AlignCenter);
            } else {
                // Files of other kinds also lose the cushion and the white label, so that the
                // highlighted ones stand out by shape as well as colour.
                const QColor colour = faded(kinds.forFileName(block.path));
                fillFramed(painter, r, colour, colour.darker(115));
                drawLabel(
                    painter, r.adjusted(2, 1, -2, -1), nameOf(block.path), QColor(0xa8, 0xa8, 0xa8), Qt::AlignCenter);
            }
            break;
        }
        case Kind::Other:
            fillFramed(painter, r, QColor(0xe4, 0xe4, 0xe4), QColor(0x90, 0x90, 0x90));
            // The pattern brush paints only its dots, so the light grey laid down by fillFramed()
            // shows between them; this fill has to come second and stay inside the frame.
            painter.fillRect(r.adjusted(1, 1, -1, -1), QBrush(QColor(0xc8, 0xc8, 0xc8), Qt::Dense6Pattern));
            drawLabel(painter, r.adjusted(2, 1, -2, -1),
                otherText(block.count) + QLatin1Char('\n') + sizeTextIn(block.size, unit), QColor(0x30, 0x30, 0x30),
                Qt::AlignCenter);
            break;
        case Kind::Unmeasured:
            fillFramed(painter, r, Qt::white, QColor(0x80, 0x80, 0x80));
            // Same order as for Other: the hatching goes over the white fill and leaves the frame
            // uncovered.
            painter.fillRect(r.adjusted(1, 1, -1, -1), QBrush(QColor(0xb0, 0xb0, 0xb0), Qt::BDiagPattern));
            drawLabel(painter, r.adjusted(2, 1, -2, -1), nameOf(block.path) + QLatin1Char('\n') + tr("未計算"),
                QColor(0x40, 0x40, 0x40), Qt::AlignCenter);
            break;
        }
    }
}
