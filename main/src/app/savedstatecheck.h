#pragma once

#include <QByteArray>

// Checks the saved states of a splitter and of a list header before they are
// handed to Qt: their counts drive Qt's reading loops and allocations, and a
// handle width or section size from a damaged file becomes the window's
// size. Only states that hold together and stay within sensible sizes pass.
struct SavedStateCheck final {
    // The most sections or splitter parts a state may claim.
    static constexpr int maxParts = 1024;
    // The largest size in pixels one part may have.
    static constexpr int maxPartSize = 32767;

    static bool splitterState(const QByteArray& state);
    static bool headerState(const QByteArray& state);
    // A saved state text as Config keeps it: lower- or upper-case hex digits.
    static bool hexText(const QString& text);
};
