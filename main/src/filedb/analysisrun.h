#pragma once

#include <atomic>

#include <QChar>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <QVector>

#include "filedb/filedb.h"
#include "filedb/historyfile.h"
#include "filedb/linkedfiles.h"
#include "filedb/progressrelay.h"

class CacheFiles;
class FolderRegistry;
struct FolderSize;

// The folder-size analysis of one folder at a time, one part of FileDB's
// private part: the walk on the long-task pool, its records going into the
// registry in batches, its progress reports, the rewrite of the analysed
// folder's ancestors, and its figures. Members said to be guarded by the
// registry lock are guarded by registryMutex.
class AnalysisRun final {
public:
    AnalysisRun(FileDB* owner, FolderRegistry* registryPart, CacheFiles* cacheFilesPart);
    Q_DISABLE_COPY(AnalysisRun)

    FileDB* q;
    FolderRegistry* registry;
    CacheFiles* cacheFiles;

    // How many of the largest files each analysis keeps.
    static std::atomic_int largestLimit;

    QFuture<void> analysisFuture;
    QFutureWatcher<void> analysisWatcher;
    // Reports of the running analysis; goes with this part, so a report
    // still queued when FileDB's private part is replaced is dropped with it.
    ProgressRelay relay;
    QChar currentDrive;

    // GUI thread only: set by start, cleared by the completion step.
    bool analysing = false;
    // Written by the analysis task, read after its end.
    std::atomic_int unreadable { 0 };
    // The folders of the last analysis that could not be read, sorted by
    // path. Guarded by the registry lock.
    QVector<UnreadableFolder> unreadableList;
    // Files with several names as this run's analyses counted them. Guarded
    // by the registry lock.
    LinkedFiles linkedFiles;
    // Set by a stop: the analysis stops at the next folder.
    std::atomic_bool stopRequested { false };
    // Set when the application quits: no cache file is written either.
    std::atomic_bool abandoned { false };

    // Counted by the running walk; read by the progress reports.
    std::atomic<qint64> foldersDone { 0 };
    std::atomic<qint64> linksFound { 0 };
    std::atomic<qint64> expectedFolders { 0 };
    // GUI thread only: the figures of the running or last analysis.
    FileDB::AnalysisFigures figures;
    QElapsedTimer clock;
    bool stopNoticeSent = false;
    // The folders the running analysis measured; its task's thread only.
    QVector<HistoryFolder> measured;

    // The body of FileDB::analize (GUI thread).
    void start(const QString& path);
    void scanFolder(const QString& root);
    void rollUpAncestors(const QString& path);
    void rewriteFromChildren(const QString& folder, const FolderSize& child, bool childPartial);
    void completeAnalysis();
    qint64 countEarlierRun(const QString& folder);
    // Worker side: hands a progress report to the GUI thread.
    void postProgress(const QString& current);
    void postStopped();
    void noteStopped();
};
