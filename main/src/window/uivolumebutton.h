#pragma once

#include <QtGlobal>

#include "views/orvflatpushbutton.h"

// A button of the drive bar that shows, under its text, how full its file
// system is: a thin bar of the used part of the total.
class UIVolumeButton final : public OrvFlatPushButton {
public:
    explicit UIVolumeButton(QWidget* parent = nullptr);

    // Sets the bar and the tooltip "使用済み … / … (空き …)"; a total of 0 hides the bar.
    void setUsage(qint64 total, qint64 free);
    // The used part of the total, 0 to 1 (0 without a total).
    double usedFraction() const;
    qint64 total() const { return m_total; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_total = 0;
    qint64 m_free = 0;
};
