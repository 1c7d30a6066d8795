#pragma once

#include <cstdio>
#include <functional>

#include <QString>
#include <QVector>

#include "filedb/filedb.h"

// The folder-size analysis without a window, for `Dirkeep --analyze PATH`
// (run from a timer to have fresh numbers at every start) and for the
// benchmark: the same FileDB calls as the folder tree's command, so the cache
// files of the working directory are loaded first and the drive's cache file
// is written at the end. Needs a QCoreApplication, no display.
class HeadlessAnalysis final {
public:
    // Exit codes of run(). CacheNotSaved: measured, but the drive's cache
    // file could not be written (the results are lost); OutputFailed: the
    // summary could not be written to standard output (closed or full).
    enum ExitCode { Done = 0, BadArguments = 2, Stopped = 3, CacheNotSaved = 4, OutputFailed = 5 };

    struct Outcome {
        // Empty when the analysis ran; otherwise why it did not (names the path).
        QString error;
        // The folder as analysed: absolute, links resolved, "/" separators.
        QString folder;
        FileDB::AnalysisFigures figures;
        // The folder's recorded total in bytes after the analysis: the files'
        // length, and their space on the disk (-1 when not known).
        qint64 total = 0;
        qint64 allocated = -1;
        // The folders the analysis could not read, or only in part.
        QVector<UnreadableFolder> unreadable;
        // Why the drive's cache file could not be written; empty when it was.
        QString saveError;
    };

    // Keeps the process's standard streams in their places: one that is
    // closed gets /dev/null, so no file the program opens later takes its
    // number and receives what is meant for it. Call first thing in main.
    static void holdStandardStreams();

    // The folder an analysis of path would measure, or an error text naming
    // path when it is missing, no folder, or cannot be listed.
    static QString checkFolder(const QString& path, QString* folder);

    // Checks path, loads the cache files, analyses and waits for the end,
    // running an event loop. Nothing is read or written when the check fails.
    // A cache file the load refuses is kept aside as NAME.broken before the
    // analysis writes a new one (a warning report says so).
    // progress, if given, is called on this thread about once per second.
    static Outcome analyse(const QString& path,
        const std::function<void(const FileDB::AnalysisFigures&, const QString& current)>& progress = {});

    // `--analyze PATH`: analyse, one progress line per second on err when it
    // is a terminal, the summary on out. SIGINT and SIGTERM stop the analysis
    // (what was measured whole is kept). Returns the process exit code.
    static int run(const QString& path, FILE* out, FILE* err);
    // Ends the process after run(): the streams flushed, and nothing else torn
    // down. The cache files are written and closed by then and their lock is
    // given back; what is left to free (the records of every folder, a
    // million on a large drive) goes with the process at once.
    [[noreturn]] static void exitProcess(int code);

    // The summary printed to out.
    static QString summary(const Outcome& outcome);
    // The folders that could not be read, for err: at most `most` paths with
    // why, control characters shown escaped, then how many more; empty when
    // every folder was read.
    static QString unreadableReport(const QVector<UnreadableFolder>& folders, int most = 20);
};
