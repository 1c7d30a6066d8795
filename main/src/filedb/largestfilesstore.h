#pragma once

#include <optional>

#include <QString>
#include <QVector>

#include "filedb/kindtotals.h"
#include "filedb/largestfiles.h"

// What one analysis of a folder kept besides the folder sizes: its largest
// files and its totals per kind.
struct AnalysedTree {
    QString root;
    // When the analysis ended, and when the lists were last changed (a file
    // moved to the trash, a folder renamed), milliseconds since the epoch.
    qint64 analysed = 0;
    qint64 edited = 0;
    // How many files of each measure it kept.
    int limit = 0;
    // Largest by either measure, each once.
    QVector<LargestFile> files;
    QVector<KindTotal> kinds;

    // The kept files at or below folder.
    QVector<LargestFile> filesBelow(const QString& folder) const;
};

// The analysed trees of one drive, kept in "%1_drive.largest" beside the
// drive's cache file:
//
//   magic "DKLF" (u32), version (u32), T (u32) trees, each:
//     root (QString), analysed (i64), edited (i64), limit (i32),
//     F (u32), F x (path QString, length i64, allocated i64, modified i64),
//     K (u32), K x (extension QString, length i64, allocated i64, files i64),
//   checksum (u64) of everything after the version.
//
// A file that is missing, of another version or damaged holds nothing: the
// lists come back with the next analysis; nobody is told.
struct LargestFilesStore {
    QVector<AnalysedTree> trees;

    // A new analysis: it replaces the trees at or below its root.
    void put(const AnalysedTree& tree);
    // The tree of the deepest analysis that holds folder, if any.
    std::optional<AnalysedTree> treeFor(const QString& folder) const;
    // The analysed tree whose root is folder, if any.
    std::optional<AnalysedTree> treeAt(const QString& folder) const;
    // An entry has gone: a file leaves the lists and its kind; a folder takes
    // the files below it with it (their kinds are no longer known exactly:
    // they keep what they had, as their total above is moved by the records).
    // True when something changed.
    bool removeEntry(const QString& path, bool isFolder, qint64 now);
    // A folder or file renamed or moved: the paths follow.
    bool renameEntry(const QString& oldPath, const QString& newPath, qint64 now);

    // Another process's file and this one's: per root the later analysis (then
    // the later change) wins; a tree inside a later one's root goes.
    static LargestFilesStore merged(const LargestFilesStore& disk, const LargestFilesStore& own);

    bool read(const QString& path);
    bool write(const QString& path, QString* reason = nullptr) const;
};

// "%1_drive.largest" for a drive (root_drive.largest for "/").
QString largestFileName(QChar drive);
