/*
 * Turns the time a size was last measured into display text and an old-or-not verdict; a live size
 * overrides the timestamp, and a timestamp of zero or less means the time is unknown.
 */
#include "sizeage.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>

#include "filedb/filedb.h"

namespace {
constexpr qint64 minuteMs = 60 * 1000;
constexpr qint64 hourMs = 60 * minuteMs;
constexpr qint64 dayMs = 24 * hourMs;

QString tr(const char* text)
{
    return QCoreApplication::translate("SizeAge", text);
}
} // namespace

namespace SizeAge {

QString tooltipText(qint64 confirmed, bool live)
{
    if (live)
        return tr("監視中 (最新)");
    if (confirmed <= 0)
        return QString();
    const QString when = QDateTime::fromMSecsSinceEpoch(confirmed).toString(QStringLiteral("yyyy/MM/dd hh:mm"));
    return tr("%1 に計測").arg(when);
}

QString statusText(const SizeInfo& info, qint64 now)
{
    if (!info.known)
        return QString();
    if (info.live)
        return tr("サイズ: 最新");
    if (info.confirmed <= 0)
        return tr("サイズ: 計測日時不明");
    // A measurement time ahead of now, as after the clock is set back, gives age zero and so reads
    // as 1 minute.
    const qint64 age = std::max<qint64>(0, now - info.confirmed);
    if (age < hourMs)
        return tr("サイズ: %1 分前に計測").arg(std::max<qint64>(1, age / minuteMs));
    if (age < dayMs)
        return tr("サイズ: %1 時間前に計測").arg(age / hourMs);
    // Division drops the remainder: 47 hours reads as 1 day.
    return tr("サイズ: %1 日前に計測").arg(age / dayMs);
}

bool isOld(qint64 confirmed, bool live, double hours, qint64 now)
{
    if (live)
        return false;
    if (confirmed <= 0)
        return true;
    // A negative limit falls back to one hour; zero is kept, so a size measured even 1 ms ago is
    // old.
    const double limit = hours < 0 ? 1.0 : hours;
    return double(now - confirmed) > limit * double(hourMs);
}

} // namespace SizeAge
