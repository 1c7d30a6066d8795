#pragma once

#include <QString>
#include <QtGlobal>

// Byte counts as the share column, the treemap and the drive bar write them.

// Binary units with three significant digits: "512 B", "1.27 GiB", "12.7 MiB".
QString binarySizeText(qint64 bytes);
// The size cell's tooltip: "1.27 GiB (1,363,148,800 バイト)".
QString exactSizeText(qint64 bytes);
// Decimal units as disks are sold: "120 GB", "3.5 GB", "800 MB".
QString decimalSizeText(qint64 bytes);
// A volume's tooltip: "使用済み 120 GB / 500 GB (空き 380 GB)".
QString volumeUsageText(qint64 total, qint64 free);
// A share with one decimal: "12.5 %".
QString shareText(double fraction);
