#pragma once

#include <chrono>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "support/dirreader.h"

// The entries of folders that changed lately, each with what it weighs, so
// that the next changes in such a folder are read entry by entry (only the
// names its events gave) instead of the whole folder again. A table is kept
// only while its folder keeps changing and only up to a number of entries
// over all folders; without one, the folder is read whole, as before.
//
// Each table holds the sums it was made or last moved with, and the time its
// folder's record was last confirmed by its keeper: when the record says
// otherwise (someone else measured the folder since), the table is not used.
// One thread only (the watcher's worker).
class HotFolders final {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        qint64 length = 0;
        qint64 allocated = 0;
    };
    struct Table {
        QHash<QByteArray, Entry> entries;
        qint64 length = 0;
        qint64 allocated = 0;
        // The record's confirmed time when the table last agreed with it.
        qint64 confirmed = 0;
        Clock::time_point used;
    };

    // Gathers a folder's entries while DirReader reads it. A file with
    // several names, or an entry that could not be measured, spoils the
    // table (such a folder is read whole).
    class Collector final : public EntryObserver {
    public:
        void entry(const char* name, size_t length, const MeasuredSize& size, qint64 modified, bool nameOnly) override;
        Table table;
        bool spoiled = false;
    };

    // Entries kept over all tables at most (by default), and how long a
    // table is kept with no change in its folder.
    static constexpr qint64 entriesMax = 131072;
    static constexpr int idleMs = 10000;

    HotFolders() = default;
    HotFolders(const HotFolders&) = delete;
    HotFolders& operator=(const HotFolders&) = delete;

    // Null when the folder has no table.
    Table* find(const QString& folder);
    // Keeps the table (replacing the folder's), dropping the tables used
    // longest ago to make room; false when it cannot fit at all.
    bool keep(const QString& folder, Table table);
    // Notes that one entry of a kept table changed (for the cap).
    void resized(qint64 before, qint64 after);
    void drop(const QString& folder);
    // The tables of the folder and every folder below it.
    void dropWithin(const QString& root);
    void clear();
    // Drops the tables not used for idleMs; the time the next one falls
    // idle, or max() when none is kept.
    Clock::time_point dropIdle(Clock::time_point now);

    void setCap(qint64 entries);
    int tableCount() const { return tables.size(); }
    qint64 entryCount() const { return entries; }

private:
    QHash<QString, Table> tables;
    qint64 entries = 0;
    qint64 cap = entriesMax;
};
