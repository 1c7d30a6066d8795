#pragma once

#include <functional>

#include <QChar>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "support/measuredsize.h"

// The third file per drive ("%1_drive.history", beside "%1_drive.cache"):
// the totals of every folder each analysis measured, with the time, so that
// what grew since an earlier measurement can be told. One snapshot per
// analysis of a tree (the folder analysed and every folder below it), in the
// order they were appended:
//
//   magic "DKHI" (u32), version (u32), then records one after the other:
//   payload length P (u32), P bytes of payload, checksum of the payload (u64).
//
// Big-endian. A payload: kind (u8: 0 whole, 1 against the tree's previous
// snapshot), time (ms since 1970 UTC, zigzag varint), the tree's path
// (varint count of UTF-16 units, then the units), the snapshot's folder
// count (varint), then the folders. Folders are in the order of their path
// below the tree ("" the tree itself), compared as UTF-16 texts. A whole
// snapshot lists each folder's path (front-coded against the one before) and
// its length, space on the disk + 1 (0 unknown) and files as varints. A
// snapshot against the previous one is a list of steps over the previous
// snapshot's folders: keep n unchanged, drop n, change n (each followed by
// the zigzag differences of the three figures) and insert n new ones (as in
// a whole snapshot); a run of unchanged folders costs one or two bytes.
//
// Records are appended, the file synced after each: a write cut short leaves
// a last record that does not check, which the reader stops before and the
// next append cuts off, so every earlier snapshot stays. The oldest snapshots
// are dropped (the file written anew beside itself and put in place) past
// the limits; the oldest kept snapshot of a tree is then written whole.
// Appends and rewrites happen under the working folder's cache lock.

// The figures of one folder in a snapshot.
struct HistoryValues {
    qint64 length = 0;
    qint64 allocated = -1; // -1: not known
    qint64 files = 0;

    // The figure a basis picks; -1 when not known.
    qint64 bytes(SizeBasis basis) const { return basis == SizeBasis::Allocated ? allocated : length; }
    bool operator==(const HistoryValues& o) const
    {
        return length == o.length && allocated == o.allocated && files == o.files;
    }
    bool operator!=(const HistoryValues& o) const { return !(*this == o); }
};

// One folder an analysis measured: its absolute path and its tree's totals.
struct HistoryFolder {
    QString path;
    HistoryValues values;
};

// One snapshot of the file. The folders are filled only for the snapshots a
// read asked for, sorted by their path below the tree ("" the tree itself).
struct HistorySnapshot {
    int sequence = -1; // append order among the kept snapshots, 0 the oldest
    QString tree;
    qint64 timeMs = 0;
    qint64 folderCount = 0;
    // Where its record stands in the file (framing included), and whether it
    // is written whole or against the tree's previous snapshot.
    qint64 recordOffset = 0;
    qint64 recordBytes = 0;
    bool whole = false;
    bool decoded = false;
    QVector<QString> paths;
    QVector<HistoryValues> values;

    // The path of a folder below the tree ("" the tree itself); false when
    // path is not the tree or below it.
    static bool relativePath(const QString& tree, const QString& path, QString* relative);
    // The absolute path of a relative one.
    QString absolutePath(const QString& relative) const;
    // True when path is the tree or lies below it.
    bool covers(const QString& path) const;
};

class QJsonObject;

class HistoryFile final {
public:
    // How much history is kept: snapshots per analysed tree and bytes per
    // drive ("historySnapshots", "historyMaxMB" in the settings file).
    struct Limits {
        int snapshotsPerTree = 60;
        qint64 maxBytes = qint64(256) * 1024 * 1024;
    };
    static void setLimits(const Limits& limits);
    static Limits limits();
    // The limits as a settings file gives them ("historySnapshots",
    // "historyMaxMB"); values missing or out of range leave *snapshots and
    // *megabytes as they are.
    static void readLimits(const QJsonObject& settings, int* snapshots, int* megabytes);
    // Sets the limits from the settings file at path (the headless analysis,
    // which has no settings object); a missing file leaves the defaults.
    static void loadLimits(const QString& settingsPath);

    // "%1_drive.history"; on POSIX "root_drive.history".
    static QString fileName(QChar drive);

    enum class State {
        Missing, // no file (or an empty one): no history yet
        Ok, // read; a last record cut short may have been left out (tailBytes)
        Foreign, // not a history file (another magic, or too short for the head)
        Newer, // written by a newer version of the program
        NotFile, // a folder, a device or unreadable
    };

    struct Contents {
        State state = State::Missing;
        QVector<HistorySnapshot> snapshots;
        // Bytes of whole records from the start; bytes after them do not form
        // a record that checks (a cut write, or damage).
        qint64 validBytes = 0;
        qint64 fileBytes = 0;
        // The bytes after the whole records run past the end of the file
        // (a write cut short) rather than being damaged ones.
        bool tailCut = false;
        QString reason; // for NotFile
        bool usable() const { return state == State::Missing || state == State::Ok; }
    };

    // Which snapshots to decode, given the heads of all of them in append
    // order and the index of one.
    using DecodeChoice = std::function<bool(const QVector<HistorySnapshot>& heads, int index)>;

    // Reads the snapshots' heads in append order and decodes the folders of
    // those `decode` answers true for; no callback decodes none. Reports
    // nothing and changes nothing.
    static Contents read(const QString& path, const DecodeChoice& decode = {});
    // The same on the file's bytes.
    static Contents parse(const QByteArray& bytes, const DecodeChoice& decode = {});

    // Appends a snapshot of tree: the folders an analysis (or a re-check)
    // measured, at or below tree, with the time it ended. The caller holds
    // the working folder's cache lock (support/cachefilelock). A file that
    // is not a history file of this version is kept aside as NAME.broken
    // (told once) and a new one started; a last record cut short is cut off;
    // past the limits the oldest snapshots go. False, with *reason, when the
    // snapshot could not be written; the snapshots before it stay.
    static bool append(const QString& path, const QString& tree, const QVector<HistoryFolder>& folders, qint64 timeMs,
        QString* reason = nullptr);

    // append() to the drive's history file in the working folder, at the
    // current time; a failure is logged (the cache file is written already,
    // the analysis counts as done). What an analysis calls after writing the
    // drive's cache file, and what a re-check calls after its own write,
    // both still holding the cache lock.
    static bool appendForDrive(QChar drive, const QString& tree, const QVector<HistoryFolder>& folders);

    // What a reader tells the user about a file it cannot use, once per
    // process and file; empty for a usable one.
    static QString problemText(const QString& path, const Contents& contents);
    static void reportProblemOnce(const QString& path, const Contents& contents);
};
