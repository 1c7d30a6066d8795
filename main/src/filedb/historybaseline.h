#pragma once

#include <QHash>
#include <QString>
#include <QVector>

#include "filedb/historyfile.h"
#include "support/measuredsize.h"

// What a folder is compared with: one snapshot of the drive's history,
// chosen for the folder shown. Snapshots are taken in the order they were
// appended, not by the clock: "前回" is the snapshot before the newest one of
// the shown folder's tree even when the clock went back in between; a time
// ("1 日前", a picked date) takes the newest snapshot, in append order,
// recorded at or before that time.
struct BaselineChoice {
    enum class Kind { Previous, DayAgo, WeekAgo, MonthAgo, At };
    Kind kind = Kind::Previous;
    qint64 atMs = 0; // Kind::At: ms since 1970 UTC

    // The time a snapshot must have been taken at or before; -1 for Previous.
    qint64 targetMs(qint64 nowMs) const;
    bool operator==(const BaselineChoice& o) const { return kind == o.kind && (kind != Kind::At || atMs == o.atMs); }
    bool operator!=(const BaselineChoice& o) const { return !(*this == o); }
};

// How a folder changed against the baseline.
struct FolderChange {
    enum class State { Unknown, New, Changed };
    State state = State::Unknown;
    qint64 bytes = 0; // signed; for a new folder its size now
    qint64 then = 0; // the baseline's size (Changed)
    qint64 sinceMs = 0; // the baseline's time
};

// A folder the baseline holds that the newest snapshot of its tree does not.
struct VanishedFolder {
    QString path;
    qint64 lastBytes = 0; // in the newest snapshot that held it
    qint64 lastMs = 0; // that snapshot's time
};

class HistoryBaseline final {
public:
    HistoryBaseline() = default;

    // The tree whose snapshots serve `folder`: of the trees at or above it,
    // the one measured last (append order). -1 when no snapshot covers it.
    // Otherwise the index in heads of that tree's newest snapshot.
    static int newestFor(const QVector<HistorySnapshot>& heads, const QString& folder);
    // The baseline snapshot for `folder`, an index in heads, or -1.
    static int choose(
        const QVector<HistorySnapshot>& heads, const QString& folder, const BaselineChoice& choice, qint64 nowMs);

    // Reads the history file and keeps the chosen baseline's folders, ready
    // for lookups (any thread; the file read takes a while: not on the GUI
    // thread for a long history). A file that cannot be used gives an empty
    // baseline, told once.
    static HistoryBaseline load(
        const QString& historyPath, const QString& folder, const BaselineChoice& choice, qint64 nowMs);
    // The same from the file's bytes already parsed, with the baseline and
    // the newest snapshot of its tree decoded.
    static HistoryBaseline fromSnapshots(const HistorySnapshot& baseline, const HistorySnapshot& newest);

    bool isValid() const { return m_valid; }
    QString tree() const { return m_tree; }
    qint64 timeMs() const { return m_timeMs; }
    int sequence() const { return m_sequence; }
    // The times of the shown folder's tree's snapshots, in append order.
    QVector<qint64> snapshotTimes() const { return m_times; }

    // The baseline's figures of a folder; false when it holds none.
    bool valuesOf(const QString& path, HistoryValues* values) const;
    // How the folder at path changed, its figures now being length and
    // allocated (-1 unknown). A folder the baseline's tree covers but the
    // baseline does not hold is new.
    FolderChange change(const QString& path, qint64 length, qint64 allocated, SizeBasis basis) const;
    // The folders directly in `folder` that the baseline holds and the
    // newest snapshot of the tree does not, by path, with the size they had
    // when last measured (reads the history file again).
    static QVector<VanishedFolder> vanished(
        const QString& historyPath, const QString& folder, const BaselineChoice& choice, qint64 nowMs, SizeBasis basis);

private:
    bool m_valid = false;
    QString m_tree;
    qint64 m_timeMs = 0;
    int m_sequence = -1;
    QVector<qint64> m_times;
    QHash<QString, HistoryValues> m_values; // by path below the tree
};
