#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the main window goes at start, from the saved position and size and
// the screens there are now: never larger than the desktop, never below a
// usable size, and never off every screen.
struct WindowPlacement final {
    // The smallest window that still shows the panes usefully.
    static QSize minimumUsable();
    // The size for a saved size that is not usable at all (negative, empty).
    static QSize fallbackSize();

    // pos, size: the saved geometry (position of the frame, size of the
    // window), any values at all. screens: the available area of each
    // screen; primary: the index of the primary one in that list. An empty
    // list leaves the size clamped to the minimum and the position as it is
    // (within a range where no coordinate overflows).
    static QRect place(const QPoint& pos, const QSize& size, const QList<QRect>& screens, int primary);
};
