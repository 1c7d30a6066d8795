#pragma once

#include <functional>

#include <QString>

#include "support/measuredsize.h"
#include "support/sizeformat.h"

class Config;
class IStatusReport;
class UIEventBus;
class UIViewL;

// What the window hands each pane right after making it (attach): the event
// bus the panes talk through, the status line, the settings, the folder tree
// pane that keeps the registry of folder items, and where the folder tree's
// selections go into the history. Plain pointers to objects of the window,
// which outlive the panes. A pane that was never attached (null members)
// listens to nothing and says nothing.
struct PaneContext {
    UIEventBus* bus = nullptr;
    IStatusReport* status = nullptr;
    Config* settings = nullptr;
    UIViewL* folders = nullptr;
    // Called by the folder tree's select task with each folder it selects
    // (any thread).
    std::function<void(const QString&)> selectionMade;

    // The status line, when there is one.
    void info(const QString& text, int milliseconds = 5000) const;
    void warning(const QString& text, int milliseconds = 10000) const;
    void error(const QString& text, int milliseconds = 10000) const;
    void busy(const QString& text) const;
    void idle() const;
    // Asks every pane to show path (the bus's signal_selectPath).
    void selectPath(const QString& path) const;
    // The basis the sizes are shown in (the space on the disk without settings).
    SizeBasis sizeBasis() const;
    // The unit sizes are written in (whole kilobytes without settings).
    SizeUnit sizeUnit() const;
};
