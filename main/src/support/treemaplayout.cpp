#include "treemaplayout.h"

#include <algorithm>
#include <cmath>

namespace {
// A rectangle by its four edges. Neighbours are given the very same edge
// values, so rounding them to pixels later cannot open a gap between them.
struct Edges {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The worst aspect ratio of a row of areas laid along a side of length `side`.
double worstRatio(double sum, double largest, double smallest, double side)
{
    const double side2 = side * side;
    const double sum2 = sum * sum;
    return std::max(side2 * largest / sum2, sum2 / (side2 * smallest));
}

// The squarified layout on edges; entries of `sizes` that are not positive
// keep an empty Edges and `placed` false.
void squarifyEdges(const QVector<double>& sizes, const Edges& area, QVector<Edges>* out, QVector<bool>* placed)
{
    const int n = sizes.size();
    out->fill(Edges(), n);
    placed->fill(false, n);
    QVector<int> order;
    order.reserve(n);
    double total = 0;
    for (int i = 0; i < n; ++i) {
        if (sizes.at(i) > 0) {
            order.append(i);
            total += sizes.at(i);
        }
    }
    const double width = area.right - area.left;
    const double height = area.bottom - area.top;
    if (order.isEmpty() || width <= 0 || height <= 0)
        return;
    // Largest first, as the algorithm needs; equal sizes keep their order.
    std::stable_sort(order.begin(), order.end(), [&sizes](int a, int b) { return sizes.at(a) > sizes.at(b); });
    const double scale = width * height / total;

    Edges rest = area;
    int next = 0;
    const int count = order.size();
    while (next < count) {
        const double restWidth = rest.right - rest.left;
        const double restHeight = rest.bottom - rest.top;
        // A row goes along the shorter side of what is left.
        const bool column = restWidth >= restHeight;
        const double side = column ? restHeight : restWidth;
        int end = next + 1;
        double sum = sizes.at(order.at(next)) * scale;
        double largest = sum;
        double smallest = sum;
        double worst = worstRatio(sum, largest, smallest, side);
        while (end < count) {
            const double a = sizes.at(order.at(end)) * scale;
            const double candidate = worstRatio(sum + a, std::max(largest, a), std::min(smallest, a), side);
            if (candidate > worst)
                break;
            sum += a;
            largest = std::max(largest, a);
            smallest = std::min(smallest, a);
            worst = candidate;
            ++end;
        }
        // The last row takes exactly what is left, so rounding errors of the
        // earlier rows cannot leave a sliver uncovered.
        const bool lastRow = end == count;
        const double thickness = sum / side;
        double pos = column ? rest.top : rest.left;
        const double rowEnd = column ? rest.bottom : rest.right;
        double far;
        if (column)
            far = lastRow ? rest.right : std::min(rest.left + thickness, rest.right);
        else
            far = lastRow ? rest.bottom : std::min(rest.top + thickness, rest.bottom);
        for (int k = next; k < end; ++k) {
            const int index = order.at(k);
            const double a = sizes.at(index) * scale;
            const double nextPos = (k == end - 1) ? rowEnd : std::min(pos + a / thickness, rowEnd);
            Edges& e = (*out)[index];
            if (column)
                e = Edges { rest.left, pos, far, nextPos };
            else
                e = Edges { pos, rest.top, nextPos, far };
            (*placed)[index] = true;
            pos = nextPos;
        }
        if (column)
            rest.left = far;
        else
            rest.top = far;
        next = end;
    }
}
} // namespace

QVector<QRectF> TreemapLayout::squarify(const QVector<double>& sizes, const QRectF& area)
{
    QVector<Edges> edges;
    QVector<bool> placed;
    squarifyEdges(sizes, Edges { area.left(), area.top(), area.left() + area.width(), area.top() + area.height() },
        &edges, &placed);
    QVector<QRectF> rects(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        if (placed.at(i)) {
            const Edges& e = edges.at(i);
            rects[i] = QRectF(e.left, e.top, e.right - e.left, e.bottom - e.top);
        }
    }
    return rects;
}

QVector<QRect> TreemapLayout::squarifyPixels(const QVector<qint64>& sizes, const QRect& area)
{
    QVector<double> weights(sizes.size());
    for (int i = 0; i < sizes.size(); ++i)
        weights[i] = double(sizes.at(i));
    QVector<Edges> edges;
    QVector<bool> placed;
    // QRect's right() is its last pixel; the edges are the lines between pixels.
    squarifyEdges(weights,
        Edges { double(area.left()), double(area.top()), double(area.left() + area.width()),
            double(area.top() + area.height()) },
        &edges, &placed);
    QVector<QRect> rects(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        if (!placed.at(i))
            continue;
        const Edges& e = edges.at(i);
        const int left = int(std::lround(e.left));
        const int top = int(std::lround(e.top));
        const int right = int(std::lround(e.right));
        const int bottom = int(std::lround(e.bottom));
        rects[i] = QRect(left, top, right - left, bottom - top);
    }
    return rects;
}

QRect TreemapLayout::innerRect(const QRect& rect, const Options& options)
{
    QRect inner = rect.adjusted(options.padding, options.padding, -options.padding, -options.padding);
    if (rect.height() >= options.headerMinHeight)
        inner.setTop(inner.top() + options.header);
    return inner;
}

void TreemapLayout::build(const QVector<Entry>& top, const QRect& area, const ChildSource& children)
{
    build(top, area, children, Options());
}

void TreemapLayout::build(
    const QVector<Entry>& top, const QRect& area, const ChildSource& children, const Options& options)
{
    AreaChildSource withArea;
    if (children)
        withArea = [&children](const Entry& folder, const QRect&) { return children(folder); };
    build(top, area, withArea, options);
}

void TreemapLayout::build(
    const QVector<Entry>& top, const QRect& area, const AreaChildSource& children, const Options& options)
{
    m_blocks.clear();
    place(top, area, 0, -1, children, options);
}

void TreemapLayout::place(const QVector<Entry>& entries, const QRect& area, int depth, int parent,
    const AreaChildSource& children, const Options& options)
{
    // The entries that get a block of their own; what would be too small goes
    // into one gathered block. Taking some out reshapes the rows of the
    // others, so look again a few times; what is still too small after that
    // is left out as before.
    QVector<int> own;
    own.reserve(entries.size());
    qint64 otherBytes = 0;
    int otherCount = 0;
    // What a listing left out starts the gathered block.
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).kind == Kind::Other) {
            otherBytes += std::max<qint64>(0, entries.at(i).size);
            otherCount += entries.at(i).count;
        } else {
            own.append(i);
        }
    }
    QVector<QRect> rects;
    constexpr int gatherRounds = 6;
    for (int round = 0;; ++round) {
        QVector<qint64> sizes(own.size() + (otherCount > 0 ? 1 : 0));
        for (int i = 0; i < own.size(); ++i)
            sizes[i] = entries.at(own.at(i)).size;
        if (otherCount > 0)
            sizes.last() = otherBytes;
        rects = squarifyPixels(sizes, area);
        if (round == gatherRounds)
            break;
        QVector<int> keep;
        keep.reserve(own.size());
        for (int i = 0; i < own.size(); ++i) {
            const Entry& entry = entries.at(own.at(i));
            const QRect& rect = rects.at(i);
            // Unmeasured folders have an area, not bytes: they cannot be added up.
            const bool tooSmall = rect.width() < options.minSide || rect.height() < options.minSide;
            if (tooSmall && entry.size > 0 && entry.kind != Kind::Unmeasured) {
                otherBytes += entry.size;
                ++otherCount;
            } else {
                keep.append(own.at(i));
            }
        }
        if (keep.size() == own.size())
            break;
        own = keep;
    }

    // Largest first, so the blocks of a folder come in the order the eye reads them.
    QVector<int> order(rects.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto sizeAt = [&](int i) { return i < own.size() ? entries.at(own.at(i)).size : otherBytes; };
    std::stable_sort(order.begin(), order.end(), [&sizeAt](int a, int b) { return sizeAt(a) > sizeAt(b); });
    for (int i : qAsConst(order)) {
        const QRect& rect = rects.at(i);
        if (rect.width() < options.minSide || rect.height() < options.minSide)
            continue;
        if (i >= own.size()) {
            const QString folder = parent >= 0 ? m_blocks.at(parent).path : QString();
            Block other { rect, folder, otherBytes, Kind::Other, depth, parent, false };
            other.count = otherCount;
            m_blocks.append(other);
            continue;
        }
        const Entry& entry = entries.at(own.at(i));
        const int index = m_blocks.size();
        m_blocks.append(Block { rect, entry.path, entry.size, entry.kind, depth, parent, entry.lowerBound, 0,
            entry.length, entry.allocated });
        if (entry.kind != Kind::Folder || depth + 1 > options.maxDepth || !children)
            continue;
        const QRect inner = innerRect(rect, options);
        if (inner.width() < options.minSide || inner.height() < options.minSide)
            continue;
        place(children(entry, inner), inner, depth + 1, index, children, options);
    }
}

int TreemapLayout::blockAt(const QPoint& point) const
{
    // Parents come before their contents and siblings do not overlap, so the
    // last block that holds the point is the deepest one.
    for (int i = m_blocks.size() - 1; i >= 0; --i) {
        if (m_blocks.at(i).rect.contains(point))
            return i;
    }
    return -1;
}
