#pragma once

#include <functional>
#include <memory>

#include <QChar>
#include <QHash>
#include <QStringList>
#include <QVector>

#include "filedb/historyfile.h"

struct CacheClaims;
struct DriveCache;
class LiveWatcher;
class Recheck;

// The folder database kept true while the program runs: the watches on the
// recorded folders and the background re-check of trees whose numbers are
// old, started once the cache files are loaded. The user's analysis goes
// first: while it runs both wait.
class LiveTotals final {
public:
    struct Settings {
        // The most watches (the settings' "liveWatchBudget"); -1: only the
        // system's limit counts.
        qint64 watchBudget = -1;
        // Trees whose numbers are older than this many hours are walked again
        // after the load ("recheckHours"); 0: every start; negative: never.
        double recheckHours = 1;
    };
    struct Hooks {
        std::function<void(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit)> edit;
        // A copy of every drive's records.
        std::function<QHash<QChar, DriveCache>()> records;
        std::function<void()> changed;
        // A re-check begins (any thread).
        std::function<void()> recheckStarted;
        // A re-check has ended (walked to its end, or stopped).
        std::function<void(const QStringList& trees, bool stopped)> recheckEnded;
        // A re-check walked a tree to its end (as Recheck's confirmed).
        std::function<void(const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs)> treeConfirmed;
    };

    LiveTotals(Hooks hooks, const Settings& settings);
    ~LiveTotals();
    LiveTotals(const LiveTotals&) = delete;
    LiveTotals& operator=(const LiveTotals&) = delete;

    // The cache files are loaded: watches go up, old trees are re-checked
    // (looked for on a worker when the records are many).
    void loaded();
    // Waits until the search for old trees on a worker has ended (what it
    // found reaches the re-check on the GUI thread's event loop).
    void waitForSearch();
    // The most records searched for old trees on the GUI thread (tests).
    static void setInlineSearchLimit(int records);
    void analysisStarted();
    void analysisEnded(const QString& folder);
    // Records came from another process: watched again.
    void recordsMerged();
    void noteShown(const QString& path);

    bool isLive(const QString& folder) const;
    // True from the search for old trees to the end of their re-check.
    bool isRechecking() const;
    void stopRecheck();
    const Settings& settings() const;

    LiveWatcher& watcher();
    Recheck& recheck();

    // The analysed trees (top records whose totals are whole) of a drive,
    // and of those the ones last confirmed longer ago than `hours` (0: all;
    // negative: none).
    static QStringList analysedTrees(const DriveCache& cache);
    static QStringList staleTrees(const DriveCache& cache, double hours, qint64 now);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
