#pragma once

#include <QtGlobal>

#include "items/orvflatpushbutton.h"

// A button of the drive bar that shows, under its text, how full its file
// system is: a thin bar of the used part of the total.
class UIVolumeButton final : public OrvFlatPushButton {
public:
    explicit UIVolumeButton(QWidget* parent = nullptr);

    // Sets the bar and the tooltip from the figures `df` shows: the size, the
    // free blocks (used = size - free) and the space available to a user
    // (-1: the same as free). A total of 0 hides the bar and the tooltip.
    void setUsage(qint64 total, qint64 free, qint64 available = -1);
    // The same, read from the file system that holds path.
    void setUsageOf(const QString& path);
    // Writes the tooltip again in the unit now chosen (Config::sizeUnit).
    void refreshToolTip();
    // The used part of the total, 0 to 1 (0 without a total).
    double usedFraction() const;
    qint64 total() const { return m_total; }
    qint64 free() const { return m_free; }
    qint64 available() const { return m_available; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_total = 0;
    qint64 m_free = 0;
    qint64 m_available = 0;
};
