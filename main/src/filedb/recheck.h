#pragma once

#include <functional>
#include <memory>

#include <QChar>
#include <QStringList>
#include <QVector>

#include "filedb/historyfile.h"

struct CacheClaims;
struct DriveCache;

// Walks analysed trees again in the background, at idle priority, and
// corrects their records as it goes: each folder measured replaces its
// record and moves the totals above by the difference, so the numbers the
// user sees move and always add up. A walk pauses while the user's own
// analysis runs, or a folder is being listed, and goes on after it; a stop
// keeps what was confirmed.
class Recheck final {
public:
    struct Hooks {
        // As LiveWatcher's: one drive's records under the registry's lock.
        std::function<void(QChar drive, const std::function<bool(DriveCache&, CacheClaims&)>& edit)> edit;
        // Records changed (any thread, at most a few times a second).
        std::function<void()> changed;
        // A run begins (its first tree is taken up).
        std::function<void()> started;
        // Folders confirmed so far in the running walk (any thread, throttled).
        std::function<void(qint64 folders)> progress;
        // The queue is empty: these trees were walked to their end (none
        // when stopped before any). stopped: a stop ended it.
        std::function<void(const QStringList& trees, bool stopped)> ended;
        // A tree was walked to its end: every folder measured at and below
        // it, and when the walk ended (the recheck's thread, before the
        // records are settled; not for a tree whose walk was stopped).
        std::function<void(const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs)> confirmed;
    };

    explicit Recheck(Hooks hooks);
    ~Recheck();
    Recheck(const Recheck&) = delete;
    Recheck& operator=(const Recheck&) = delete;

    // Queues trees; a tree at or below one already queued is not queued twice.
    void add(const QStringList& trees);
    void setPaused(bool paused);
    // Ends the running walk and forgets the queue.
    void stop();
    bool isRunning() const;
    bool isPaused() const;
    // True while the user waits for a listing (support/foregroundwork): the
    // walk holds back until it ends, as it does for an analysis.
    bool isHeldBack() const;
    qint64 foldersDone() const;
    // True once a walking thread was seen at idle I/O priority (for tests).
    bool walkedAtIdle() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
