#include "windowplacement.h"

#include <algorithm>

namespace {
// How much of the window must lie on one screen to count as reachable: a
// grip on the title bar's width and a little of its height.
constexpr int reachableWidth = 120;
constexpr int reachableHeight = 48;
constexpr int farAway = 1 << 20;

QRect boundingRect(const QList<QRect>& screens)
{
    QRect all;
    for (const QRect& s : screens)
        all = all.united(s);
    return all;
}

bool reachable(const QRect& window, const QList<QRect>& screens)
{
    for (const QRect& s : screens) {
        const QRect part = window.intersected(s);
        // The top edge must be on that screen too, or the title bar is out of reach.
        if (part.width() >= std::min(reachableWidth, window.width())
            && part.height() >= std::min(reachableHeight, window.height()) && window.top() >= s.top()
            && window.top() <= s.bottom())
            return true;
    }
    return false;
}
} // namespace

QSize WindowPlacement::minimumUsable()
{
    return { 400, 300 };
}

QSize WindowPlacement::fallbackSize()
{
    return { 800, 600 };
}

QRect WindowPlacement::place(const QPoint& pos, const QSize& wantedSize, const QList<QRect>& screens, int primary)
{
    QSize size = wantedSize;
    if (size.width() <= 0 || size.height() <= 0)
        size = fallbackSize();
    const QSize least = minimumUsable();
    // Far beyond any desktop, yet far from where sums of coordinates overflow.
    const QPoint at(std::clamp(pos.x(), -farAway, farAway), std::clamp(pos.y(), -farAway, farAway));
    if (screens.isEmpty())
        return { at, size.expandedTo(least).boundedTo(QSize(farAway, farAway)) };

    const QRect desktop = boundingRect(screens);
    const QSize most = desktop.size().expandedTo(least);
    size = size.expandedTo(least).boundedTo(most);
    QRect placed(at, size);
    if (reachable(placed, screens))
        return placed;

    // Off every screen (or hanging from above one): onto the primary screen,
    // centred, no larger than it.
    const QRect home = screens.value(primary >= 0 && primary < screens.size() ? primary : 0);
    size = size.boundedTo(home.size().expandedTo(least));
    placed.setSize(size);
    placed.moveCenter(home.center());
    placed.moveTop(std::max(placed.top(), home.top()));
    placed.moveLeft(std::max(placed.left(), home.left()));
    return placed;
}
