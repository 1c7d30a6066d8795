#pragma once

#include <functional>
#include <memory>

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>

struct CacheClaims;
struct DriveCache;

// Keeps the stored totals true while the program runs: every recorded folder
// on a local drive is watched (up to a budget), and a change in one re-reads
// only that folder (its own files, or a new sub-folder measured whole) and
// moves its total and every total above by the difference, in both measures.
// Changes are gathered for a short while so a stream of writes costs one
// re-read per folder per interval; a folder that keeps changing has its
// entries kept for a while, and then only the entries named by the events
// are read again. What an event does not make certain (a
// file with several names, lost events, a watch the system refused) goes to
// a re-check of the tree instead of a guess.
//
// Two threads of its own: one waits for the system's events (no timer runs
// while nothing changes), one applies them and sets up watches.
class LiveWatcher final {
public:
    struct Hooks {
        // Runs edit on one drive's records under the registry's lock; edit
        // returns true when it changed them (the drive is then written soon,
        // with what edit claimed).
        std::function<void(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit)> edit;
        // Records changed: what shows sizes reads them again (any thread).
        std::function<void()> changed;
        // These trees need walking again (any thread).
        std::function<void(const QStringList& trees)> recheck;
    };

    explicit LiveWatcher(Hooks hooks);
    ~LiveWatcher();
    LiveWatcher(const LiveWatcher&) = delete;
    LiveWatcher& operator=(const LiveWatcher&) = delete;

    // How long changes are gathered before their folder is read again.
    static constexpr int gatherMs = 250;

    // False where the system gives no folder events.
    bool isAvailable() const;
    // Watches the recorded folders of these drives, the trees shown or
    // analysed most recently first, up to the budget; the rest are not
    // live. Done on the watcher's thread; the call returns at once.
    void watchRecords(const QHash<QChar, DriveCache>& caches);
    // The most watches the user's settings allow (0: none, -1: no cap of
    // their own); the budget is the smaller of this and half the system's limit.
    void setBudgetCap(qint64 cap);
    qint64 budget() const;
    // A folder shown or analysed just now: its tree goes first when the
    // records need more watches than the budget.
    void noteRecent(const QString& path);
    // While an analysis runs, changes wait; they are applied when it ends.
    void setPaused(bool paused);

    // True when the folder and every recorded folder below it are watched:
    // its total follows the disk.
    bool isLive(const QString& folder) const;
    // True when the folder itself is watched (its own files follow the disk).
    bool isWatched(const QString& folder) const;
    int watchCount() const;
    // True once the last watchRecords has been set up and no change waits.
    bool isSettled() const;

    // Entries looked at by the reads of changed folders so far (whole
    // folders read again, and entries read one by one).
    qint64 entriesRead() const;
    // Counts only the reads of folders within this tree from now on (empty:
    // every folder's).
    void countEntriesReadIn(const QString& tree);
    // The most entries of changing folders kept for reading them entry by
    // entry (a test makes it small); beyond it folders are read whole.
    void setKeptEntriesCap(qint64 entries);
    // Runs on the watcher's thread at the start of each set-up, before any
    // watch is placed (a test holds the set-up there).
    void setSetUpHook(std::function<void()> hook);

    // Lost events, as when the system's queue runs over (also a test hook):
    // every watched tree is re-checked.
    void injectOverflow();

    // The analysed tree a folder belongs to: its top recorded ancestor below
    // the folders whose totals leave sub-folders out; empty for one of those.
    static QString treeRoot(const DriveCache& cache, const QString& folder);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
