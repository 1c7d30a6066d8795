#include "uivolumebutton.h"

#include <algorithm>

#include <QPainter>
#include <QStorageInfo>

#include "app/config.h"
#include "support/sizeformat.h"

namespace {
constexpr int barHeight = 3;
// Fuller than this shows in a warning colour.
constexpr double nearlyFull = 0.9;
} // namespace

UIVolumeButton::UIVolumeButton(QWidget* parent)
    : OrvFlatPushButton(parent)
{
}

void UIVolumeButton::setUsage(qint64 total, qint64 free, qint64 available)
{
    m_total = std::max<qint64>(0, total);
    m_free = std::clamp<qint64>(free, 0, m_total);
    m_available = available < 0 ? m_free : std::clamp<qint64>(available, 0, m_total);
    refreshToolTip();
    update();
}

void UIVolumeButton::setUsageOf(const QString& path)
{
    const QStorageInfo storage(path);
    if (storage.isValid() && storage.isReady())
        setUsage(storage.bytesTotal(), storage.bytesFree(), storage.bytesAvailable());
    else
        setUsage(0, 0, 0);
}

void UIVolumeButton::refreshToolTip()
{
    setToolTip(
        m_total > 0 ? volumeSpaceText(m_total, m_free, m_available, Config::instance().sizeUnit.load()) : QString());
}

double UIVolumeButton::usedFraction() const
{
    return m_total > 0 ? double(m_total - m_free) / double(m_total) : 0.0;
}

void UIVolumeButton::paintEvent(QPaintEvent* event)
{
    OrvFlatPushButton::paintEvent(event);
    if (m_total <= 0)
        return;
    QPainter painter(this);
    const QRect track(4, height() - barHeight - 2, width() - 8, barHeight);
    painter.fillRect(track, QColor(0xd0, 0xd4, 0xda));
    const double used = usedFraction();
    QRect filled = track;
    filled.setWidth(int(track.width() * used + 0.5));
    painter.fillRect(filled, used >= nearlyFull ? QColor(0xd0, 0x40, 0x3c) : QColor(0x2a, 0x6f, 0xc9));
}
