#pragma once

#include <memory>
#include <optional>

#include <QChar>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>

#include "filedb/drivecache.h"
#include "filedb/largestfilesstore.h"
#include "support/measuredsize.h"

class LiveTotals;

// What is known of one folder's size. known: the folder has a record;
// lowerBound: its totals leave out sub-folders that were never measured, or
// folders at or below it that the analysis could not read (both measures).
struct SizeInfo {
    bool known = false;
    bool lowerBound = false;
    // The length of the files: the whole tree, and the files directly inside.
    qint64 total = 0;
    qint64 files = 0;
    // The space the whole tree takes on the disk; allocatedKnown is false for
    // a record kept by an older version (no second file, or one that does not
    // match the cache file) until the folder is analysed again.
    bool allocatedKnown = false;
    qint64 allocated = 0;
    // Why the last analysis could not read this folder, or only part of it
    // ("アクセスが拒否されました"); empty when it was read.
    QString unreadableReason;

    // When the record was last confirmed against the disk (milliseconds
    // since the epoch, 0 unknown), and whether it follows the disk now.
    qint64 confirmed = 0;
    bool live = false;

    bool unreadable() const { return !unreadableReason.isEmpty(); }
    // The total in a basis; the length where the space on the disk is unknown
    // (the caller marks it, allocatedKnown being false).
    qint64 totalIn(SizeBasis basis) const
    {
        return basis == SizeBasis::Allocated && allocatedKnown ? allocated : total;
    }
};

// A followed folder's values as they are now (signal_totalsChanged): its
// record, and how many files with several names at or below it counted
// outside it.
struct FolderTotals {
    QString path;
    SizeInfo size;
    int linkedLeftOut = 0;
};
Q_DECLARE_METATYPE(FolderTotals)

// A folder the last analysis could not read, or only in part.
struct UnreadableFolder {
    QString path;
    int error = 0; // the system's reason, an errno
    QString reason; // the same in the user's words
};

// The program's memory of folder sizes and links: one DriveCache per drive,
// loaded from the cache files at start, filled by analyses, queried from any
// thread. Every access to the registry is serialised by one mutex.
class FileDB final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(FileDB)

public:
    FileDB();
    ~FileDB() override;

    static FileDB* instance();

    // Starts loading every cache file of the working directory (GUI thread).
    // analysedNext: a folder this process analyses right after the load and
    // then quits; the load leaves out the work the analysis makes moot.
    static void init(const QString& analysedNext = QString());
    static qint64 folderSize(const QString& path);
    // A copy of the drive's cache, taken under the lock; created empty when absent.
    static DriveCache driveCache(QChar drive);
    // The same copy for a thread that reads it while the live totals or an
    // analysis may edit the registry: the containers share their data with
    // the registry's until an edit copies them, and an edit that finds them
    // no longer shared changes them in place. The copy gives back what it
    // still shares under the registry lock when its last holder drops it,
    // so that edit comes after every read of it (Qt tests the share with a
    // relaxed load, which orders nothing by itself).
    static std::shared_ptr<const DriveCache> driveRecords(QChar drive);
    // The drive's links in a table of their own, copied under the lock, so a
    // worker may read it while an analysis writes the registry; nothing
    // while the drive's cache is empty (no sizes and no links).
    static std::optional<QHash<QString, QString>> driveLinks(QChar drive);
    static void addLink(const QString& linkPath, const QString& targetPath);
    // The folder's record and whether its total is whole (any thread).
    static SizeInfo sizeInfo(const QString& path);
    // After an entry has gone (moved to the trash; GUI thread). The totals
    // above it move by what the records counted for it, never by what the
    // disk says of it now: a folder's own record tells that (nothing when it
    // has none), and its records and links, and its sub-folders', go. For
    // any other entry (a file, a link) the records hold no count of its own,
    // only the sum of its folder's files, so that folder's files are measured
    // again on a worker and the folder and its ancestors lose what its stored
    // files lose; a removal never raises a total. signal_sizesChanged follows
    // once the totals have moved. The space on the disk moves the same way;
    // where it is not known, the ancestors' space becomes unknown, never wrong.
    static void removeEntry(const QString& path, bool isFolder);
    // After a folder has been renamed or moved: its records and links, and
    // its sub-folders', move to the new path; when the parent changes, the
    // totals of the old and the new ancestors follow.
    static void renameEntry(const QString& oldPath, const QString& newPath);
    static QStringList linksTo(const QString& targetPath);
    // The cache files the last load refused (broken, unreadable, no file),
    // as listed in the working directory; complete once the load has ended.
    static QStringList refusedCacheFiles();
    // The letters that have an entry in the registry, in its order.
    static QList<QChar> cachedDrives();
    // Starts the folder-size analysis of a folder or a whole drive (GUI thread).
    // Refused with a status warning while another analysis runs.
    static void analize(const QString& path);
    // Follows the cache files of the working folder (GUI thread, after init):
    // records another process writes there come into the registry, except
    // where this process has changed them since its last write, and
    // signal_recordsMerged follows.
    static void watchCacheFiles();
    // Folders the last analysis could not read, or only in part (no access,
    // I/O errors): how many, and which, sorted by path, with why.
    static int unreadableFolders();
    static QVector<UnreadableFolder> unreadableList();
    // Files with several names, as the analyses of this run counted them
    // (any thread): the name whose bytes counted (empty when none of them
    // met the file), and how many such files have a name at or below folder
    // but counted outside it, so the folder's total leaves them out.
    static QString countedLinkName(quint64 device, quint64 inode);
    static int linkedFilesLeftOut(const QString& folder);
    // What the completion message adds: " 完了 (読み取れないフォルダ: 3)"
    // after an analysis that could not read 3 folders, otherwise nothing.
    static QString completionNote();
    // Why the cache file of the last analysis could not be written, in the
    // user's words (file name and reason); empty when it was written.
    static QString cacheSaveError();
    // True from analize until the analysis task has ended.
    static bool isAnalysing();
    // Asks a running analysis to stop at the next folder. The folders it had
    // measured completely keep their records (also in the cache file); nothing
    // partial is stored and the ancestors are not rewritten. signal_stopAnalize
    // follows when the walk has ended.
    static void stopAnalysis();
    // Stops like stopAnalysis, but writes no cache file: the program is ending
    // and must not wait for the write. Done when the application quits.
    static void abandonAnalysis();

    // Keeps the records true while the program runs (GUI thread, after
    // init): the recorded folders are watched (at most watchBudget of them,
    // -1: half the system's limit), and once the cache files are loaded the
    // analysed trees older than recheckHours are walked again in the
    // background (0: all of them; negative: none).
    static void startLiveTotals(qint64 watchBudget, double recheckHours);
    // Null until startLiveTotals.
    static LiveTotals* liveTotals();
    // The folder the user looks at: its tree is watched first.
    static void noteShown(const QString& path);
    // The folders a view shows values of (GUI thread): from now on
    // signal_totalsChanged carries those whose values change, and soon those
    // newly followed. They replace what follower followed; none: nothing.
    static void followTotals(const QObject* follower, const QStringList& folders);
    // Any thread: folder's values as they are now, read under the lock that
    // adds it to what follower follows; the caller shows them, so they are
    // sent again only once they change.
    static FolderTotals followFolder(const QObject* follower, const QString& folder);
    // Takes folders out of what follower follows (GUI thread).
    static void unfollowTotals(const QObject* follower, const QStringList& folders);
    static bool isRechecking();
    // The age in hours past which a total that is not live counts as old
    // ("recheckHours" as live totals were started with; 1 before).
    static double recheckHours();
    // Stops the background re-check; what it confirmed stays.
    static void stopRecheck();

    // What the running or last analysis has done so far (GUI thread).
    struct AnalysisFigures {
        QString path;
        // Folders measured completely and recorded, links met.
        qint64 folders = 0;
        qint64 links = 0;
        // Folders the earlier run of the same folder recorded; 0 when the
        // cache holds no earlier run of it.
        qint64 expected = 0;
        // From analize to the end of the walk (or until now while it runs).
        qint64 milliseconds = 0;
        bool running = false;
        bool stopped = false;
    };
    static AnalysisFigures analysisFigures();

    // How many of the largest files each analysis keeps (default 1000).
    static void setLargestFilesLimit(int limit);
    static int largestFilesLimit();
    // The largest files and kinds of the deepest analysed tree that holds
    // folder, copied under the lock (any thread); none when nothing is stored.
    static std::optional<AnalysedTree> analysedTreeFor(const QString& folder);

signals:
    void signal_startAnalize();
    void signal_completeAnalize();
    void signal_startFileLoad();
    void signal_completeFileLoad();
    void signal_errorCache(const QString& path);
    // GUI thread, about every 100 ms while an analysis runs: folders measured,
    // folders expected (0 when unknown) and the folder being visited.
    void signal_analysisProgress(qint64 folders, qint64 expected, const QString& current);
    // GUI thread: a stopped analysis has ended its walk.
    void signal_stopAnalize();
    // GUI thread, soon after removeEntry or renameEntry removed or moved
    // recorded links: what shows them is to be built again.
    void signal_linksChanged();
    // GUI thread, after a removeEntry once the totals it moves have moved:
    // what shows sizes is to read them again.
    void signal_sizesChanged();
    // GUI thread: records written by another process have come into the
    // registry; shown sizes are to be read again.
    void signal_recordsMerged();
    // GUI thread: a background re-check has begun, or ended (stopped: by
    // the user or the end of the program, not walked to its end).
    void signal_recheckStarted();
    void signal_recheckEnded(bool stopped);
    // GUI thread: the followed folders whose values changed (an analysis has
    // ended, the cache files are loaded, a re-check or a live change wrote,
    // an entry went, records of another process came in), with their values.
    // Comes before the signal of the event.
    void signal_totalsChanged(const QVector<FolderTotals>& totals);

public:
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
