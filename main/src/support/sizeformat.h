#pragma once

#include <QString>
#include <QtGlobal>

// Byte counts as the share column, the treemap and the drive bar write them.

// The unit the views write sizes in: whole kilobytes ("1,234 KB", the list's
// text since its first version), or the unit that suits each value ("1.2 GB").
enum class SizeUnit { Kilobytes, Automatic };

// Whole kilobytes, rounded up: "1 KB" for 1 to 1024 bytes, "0 KB" for none.
QString kilobyteSizeText(qint64 bytes);
// B, KB, MB, GB or TB (1024-based), bytes whole, the rest with one decimal:
// "1,023 B", "1.0 KB", "4.5 GB"; past the terabytes the count of TB grows.
QString automaticSizeText(qint64 bytes);
// A size in the chosen unit.
QString sizeTextIn(qint64 bytes, SizeUnit unit);
// A size's tooltip line with the exact bytes: "4.5 GB (4,831,838,208 バイト)"
// in the automatic unit; in kilobytes exactSizeText's "4.50 GiB (…)".
QString exactSizeTextIn(qint64 bytes, SizeUnit unit);

// Binary units with three significant digits: "512 B", "1.27 GiB", "12.7 MiB".
QString binarySizeText(qint64 bytes);
// The size cell's tooltip: "1.27 GiB (1,363,148,800 バイト)".
QString exactSizeText(qint64 bytes);
// Decimal units as disks are sold: "120 GB", "3.5 GB", "800 MB".
QString decimalSizeText(qint64 bytes);
// A volume's tooltip: "使用済み 120 GB / 500 GB (空き 380 GB)".
QString volumeUsageText(qint64 total, qint64 free);
// A volume's tooltip with the figures of `df`: the size, the used part (the
// size less the free blocks, the ones kept for the administrator counted
// free) and what is available to a user, in the chosen unit, each on its
// own line.
QString volumeSpaceText(qint64 size, qint64 free, qint64 available, SizeUnit unit);
// A share with one decimal: "12.5 %".
QString shareText(double fraction);
