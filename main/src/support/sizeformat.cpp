#include "sizeformat.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QStringList>

namespace {
QLocale numbers()
{
    return QLocale(QLocale::English, QLocale::AnyCountry);
}

// value in the largest unit of `base` that keeps it at 1 or more, with three
// significant digits; bytes themselves are whole.
QString scaled(qint64 bytes, double base, const char* const* units, int unitCount)
{
    if (bytes < 0)
        bytes = 0;
    double value = double(bytes);
    int unit = 0;
    while (value >= base && unit < unitCount - 1) {
        value /= base;
        ++unit;
    }
    if (unit == 0)
        return numbers().toString(bytes) + QLatin1Char(' ') + QLatin1String(units[0]);
    // Rounding can carry into the next digit (999.6 -> 1000): decide on the rounded value.
    int decimals = value < 9.995 ? 2 : (value < 99.95 ? 1 : 0);
    double rounded = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    if (rounded >= base && unit < unitCount - 1) {
        rounded /= base;
        ++unit;
        decimals = 2;
    }
    return QString::number(rounded, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
} // namespace

QString binarySizeText(qint64 bytes)
{
    static const char* const units[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB" };
    return scaled(bytes, 1024.0, units, 7);
}

QString exactSizeText(qint64 bytes)
{
    return binarySizeText(bytes) + QStringLiteral(" (") + numbers().toString(bytes < 0 ? 0 : bytes)
        + QStringLiteral(" バイト)");
}

QString kilobyteSizeText(qint64 bytes)
{
    // The count keeps 64 bits, so 4 TiB and more show their true value.
    quint64 kilobytes = 0;
    if (bytes > 0)
        kilobytes = static_cast<quint64>(bytes) / 1024 + (static_cast<quint64>(bytes) % 1024 != 0 ? 1 : 0);
    return numbers().toString(kilobytes) + QStringLiteral(" KB");
}

QString automaticSizeText(qint64 bytes)
{
    static const char* const units[] = { "B", "KB", "MB", "GB", "TB" };
    constexpr int unitCount = 5;
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1024)
        return numbers().toString(bytes) + QStringLiteral(" B");
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < unitCount - 1) {
        value /= 1024.0;
        ++unit;
    }
    // Rounding can carry into the next unit (1023.96 KB -> 1.0 MB).
    double rounded = std::round(value * 10.0) / 10.0;
    if (rounded >= 1024.0 && unit < unitCount - 1) {
        rounded = std::round(rounded / 1024.0 * 10.0) / 10.0;
        ++unit;
    }
    return numbers().toString(rounded, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString sizeTextIn(qint64 bytes, SizeUnit unit)
{
    return unit == SizeUnit::Automatic ? automaticSizeText(bytes) : kilobyteSizeText(bytes);
}

QString exactSizeTextIn(qint64 bytes, SizeUnit unit)
{
    // In kilobytes the tooltip stays as it has always been: a short binary
    // figure beside the exact count says more than the cell's own text.
    if (unit == SizeUnit::Kilobytes)
        return exactSizeText(bytes);
    return automaticSizeText(bytes) + QStringLiteral(" (") + numbers().toString(bytes < 0 ? 0 : bytes)
        + QStringLiteral(" バイト)");
}

QString decimalSizeText(qint64 bytes)
{
    if (bytes < 0)
        bytes = 0;
    static const char* const units[] = { "B", "kB", "MB", "GB", "TB", "PB", "EB" };
    double value = double(bytes);
    int unit = 0;
    while (value >= 1000.0 && unit < 6) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0)
        return QString::number(bytes) + QStringLiteral(" B");
    // Whole units from 10 on, one decimal below, as disk sizes are usually read.
    const int decimals = value < 9.95 ? 1 : 0;
    double rounded = std::round(value * (decimals ? 10.0 : 1.0)) / (decimals ? 10.0 : 1.0);
    if (rounded >= 1000.0 && unit < 6) {
        rounded /= 1000.0;
        ++unit;
        return QString::number(rounded, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
    return QString::number(rounded, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString volumeUsageText(qint64 total, qint64 free)
{
    const qint64 used = total > free ? total - free : 0;
    return QStringLiteral("使用済み %1 / %2 (空き %3)")
        .arg(decimalSizeText(used), decimalSizeText(total), decimalSizeText(free));
}

QString volumeSpaceText(qint64 size, qint64 free, qint64 available, SizeUnit unit)
{
    size = std::max<qint64>(0, size);
    const qint64 used = size > free ? size - std::max<qint64>(0, free) : 0;
    return QStringLiteral("サイズ: %1\n使用済み: %2\n空き (利用可能): %3")
        .arg(sizeTextIn(size, unit), sizeTextIn(used, unit), sizeTextIn(std::max<qint64>(0, available), unit));
}

QString shareText(double fraction)
{
    return QString::number(fraction * 100.0, 'f', 1) + QStringLiteral(" %");
}
