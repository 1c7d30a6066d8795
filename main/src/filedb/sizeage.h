#pragma once

#include <QString>
#include <QtGlobal>

struct SizeInfo;

// How old a stored total is, in the user's words: the size cell's tooltip
// and the status bar's line for the shown folder.
namespace SizeAge {

// "2026/12/16 17:23 に計測" (local time) or "監視中 (最新)" for a folder
// whose total follows the disk; empty when the time is not known.
QString tooltipText(qint64 confirmed, bool live);
// "サイズ: 3 日前に計測" or "サイズ: 最新"; empty without a record.
QString statusText(const SizeInfo& info, qint64 now);
// True for a total neither live nor confirmed within `hours` (a negative
// setting, which never re-checks, counts as 1 hour): drawn grey.
bool isOld(qint64 confirmed, bool live, double hours, qint64 now);

} // namespace SizeAge
