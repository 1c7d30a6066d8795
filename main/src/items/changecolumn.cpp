/*
 * Holds the process-wide baseline and turns a folder's change against it into the cell's text,
 * colour, tooltip and sort key. The baseline and its generation count change together under one
 * mutex, so a thread can take both as a matching pair; the treemap switch has no lock. Setters
 * store the new state first and then signal through the single instance, so a slot already reads
 * the new value.
 */
#include "changecolumn.h"

#include <limits>
#include <mutex>

#include <QCoreApplication>
#include <QDateTime>

#include "support/sizeformat.h"
#include "support/workertask.h"

namespace {
std::mutex baselineMutex;
// Starts as an empty baseline, so readers need no null check before the first one is set.
std::shared_ptr<const HistoryBaseline> current = std::make_shared<const HistoryBaseline>();
quint64 generationCount = 1;
bool treemapMode = false;
} // namespace

ChangeColumn* ChangeColumn::instance()
{
    static ChangeColumn column;
    return &column;
}

std::shared_ptr<const HistoryBaseline> ChangeColumn::baseline()
{
    const std::lock_guard<std::mutex> lock(baselineMutex);
    return current;
}

std::shared_ptr<const HistoryBaseline> ChangeColumn::baseline(quint64* generation)
{
    const std::lock_guard<std::mutex> lock(baselineMutex);
    *generation = generationCount;
    return current;
}

void ChangeColumn::setBaseline(std::shared_ptr<const HistoryBaseline> baseline)
{
    std::shared_ptr<const HistoryBaseline> old;
    {
        const std::lock_guard<std::mutex> lock(baselineMutex);
        // Moved out so that the old baseline is not destroyed while the mutex is held, which would
        // block every reader.
        old = std::move(current);
        current = baseline ? std::move(baseline) : std::make_shared<const HistoryBaseline>();
        ++generationCount;
    }
    // Emitted after the lock is released: a directly connected slot may call baseline(), and this
    // mutex cannot be locked twice by one thread.
    emit instance()->signal_baselineChanged();
    // The baseline of a big tree holds every folder's values: freeing them
    // takes the GUI thread tens of milliseconds, a worker's does not matter.
    if (old && old->isValid() && QCoreApplication::instance())
        startTask([old]() mutable { old.reset(); });
}

bool ChangeColumn::treemapByChange()
{
    return treemapMode;
}

void ChangeColumn::setTreemapByChange(bool on)
{
    if (treemapMode == on)
        return;
    treemapMode = on;
    emit instance()->signal_treemapModeChanged();
}

quint64 ChangeColumn::generation()
{
    const std::lock_guard<std::mutex> lock(baselineMutex);
    return generationCount;
}

FolderChange ChangeColumn::changeOf(const QString& path, qint64 length, qint64 allocated, SizeBasis basis)
{
    // The temporary shared pointer keeps the baseline alive through the lookup, even if another
    // one is set meanwhile.
    return baseline()->change(path, length, allocated, basis);
}

QString ChangeColumn::text(const FolderChange& change)
{
    switch (change.state) {
    case FolderChange::State::Unknown:
        return QString();
    case FolderChange::State::New:
        return QCoreApplication::translate("ChangeColumn", "新規");
    case FolderChange::State::Changed:
        break;
    }
    if (change.bytes == 0)
        return decimalSizeText(0);
    // The lowest qint64 has no positive counterpart, so qAbs would overflow on it; the highest
    // value stands in, one byte less.
    const qint64 magnitude
        = change.bytes == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : qAbs(change.bytes);
    return (change.bytes > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + decimalSizeText(magnitude);
}

QColor ChangeColumn::growthColour()
{
    return QColor(0xc0, 0x39, 0x2b); // red: space taken
}

QColor ChangeColumn::shrinkColour()
{
    return QColor(0x1e, 0x7b, 0x34); // green: space given back
}

QColor ChangeColumn::colour(const FolderChange& change)
{
    // A new folder has the growth colour whatever its bytes, even 0, whereas a changed one with 0
    // bytes keeps the list's own.
    if (change.state == FolderChange::State::New)
        return growthColour();
    if (change.state != FolderChange::State::Changed || change.bytes == 0)
        return QColor();
    return change.bytes > 0 ? growthColour() : shrinkColour();
}

QString ChangeColumn::toolTip(const FolderChange& change)
{
    if (change.state == FolderChange::State::Unknown)
        return QString();
    const QString when = QDateTime::fromMSecsSinceEpoch(change.sinceMs).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    if (change.state == FolderChange::State::New)
        return QCoreApplication::translate("ChangeColumn", "%1 のあとにできたフォルダ").arg(when);
    return QCoreApplication::translate("ChangeColumn", "%1 からの増減 (当時 %2)")
        .arg(when, decimalSizeText(change.then));
}

qint64 ChangeColumn::sortKey(const FolderChange& change)
{
    // A new folder sorts by its bytes among the changed ones, though its cell shows no number:
    // with 500 it ranks above a growth of 300.
    return change.state == FolderChange::State::Unknown ? std::numeric_limits<qint64>::min() : change.bytes;
}
