/*
 * Keeps per-folder entry tables in memory under a shared budget counted in entries, not bytes. A
 * Collector fills a table, keep() stores it, and find() hands out a pointer through which the
 * caller edits it in place. The running count must equal the sum of all table sizes, so each
 * removal subtracts the table's size before erasing it.
 */
#include "hotfolders.h"

#include <algorithm>

#include "filedb/liverecords.h"

void HotFolders::Collector::entry(
    const char* name, size_t length, const MeasuredSize& size, qint64 modified, bool nameOnly)
{
    Q_UNUSED(modified);
    // Several names, or gone or not measurable since the folder was read:
    // the bytes do not count here, or not surely.
    if (nameOnly) {
        // Entries already gathered stay in the table, and keep() does not look at this flag, so
        // the caller has to.
        spoiled = true;
        return;
    }
    table.entries.insert(QByteArray(name, int(length)), Entry { size.length, size.allocated });
    table.length += size.length;
    table.allocated += size.allocated;
}

HotFolders::Table* HotFolders::find(const QString& folder)
{
    const auto it = tables.find(folder);
    return it == tables.end() ? nullptr : &it.value();
}

bool HotFolders::keep(const QString& folder, Table table)
{
    // The folder's old table goes first, even when the new one then proves too large and false is
    // returned.
    drop(folder);
    const qint64 size = table.entries.size();
    if (size > cap)
        return false;
    // With cap 10, 8 entries held and 5 arriving, tables go until at most 5 entries remain.
    while (entries + size > cap && !tables.isEmpty()) {
        auto oldest = tables.begin();
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            if (it->used < oldest->used)
                oldest = it;
        }
        entries -= oldest->entries.size();
        tables.erase(oldest);
    }
    entries += size;
    tables.insert(folder, std::move(table));
    return true;
}

void HotFolders::setCap(qint64 kept)
{
    cap = kept;
    if (entries > cap)
        clear();
}

void HotFolders::resized(qint64 before, qint64 after)
{
    // Without this call after an in-place edit, a later drop would subtract a size that was never
    // added.
    entries += after - before;
}

void HotFolders::drop(const QString& folder)
{
    const auto it = tables.find(folder);
    if (it == tables.end())
        return;
    entries -= it->entries.size();
    tables.erase(it);
}

void HotFolders::dropWithin(const QString& root)
{
    for (auto it = tables.begin(); it != tables.end();) {
        if (LiveRecords::isWithin(it.key(), root)) {
            entries -= it->entries.size();
            it = tables.erase(it);
        } else {
            ++it;
        }
    }
}

void HotFolders::clear()
{
    tables.clear();
    entries = 0;
}

HotFolders::Clock::time_point HotFolders::dropIdle(Clock::time_point now)
{
    Clock::time_point next = Clock::time_point::max();
    const auto idle = std::chrono::milliseconds(idleMs);
    for (auto it = tables.begin(); it != tables.end();) {
        if (it->used + idle <= now) {
            entries -= it->entries.size();
            it = tables.erase(it);
        } else {
            next = std::min(next, it->used + idle);
            ++it;
        }
    }
    return next;
}
