#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "support/measuredsize.h"

// A regular file with more than one name: its bytes count once per analysis.
struct LinkedFile {
    QByteArray name;
    quint64 device = 0;
    quint64 inode = 0;
    MeasuredSize size;
    // Modified, milliseconds since the epoch.
    qint64 modified = -1;
};

// Told of every entry a folder's reading counts among its files (all but the
// sub-folders), by the name's own bytes, with its measure and modified time.
// nameOnly: the name counts (files 1) but its bytes do not count here (a
// file with several names, or one gone since the folder was read).
class EntryObserver {
public:
    virtual ~EntryObserver() = default;
    virtual void entry(const char* name, size_t length, const MeasuredSize& size, qint64 modified, bool nameOnly) = 0;
};

// What one folder holds, counted the way the folder-size analysis counts it:
// the bytes of the entries listed directly in it (regular files, symbolic
// links with their own size, never their target's, pipes, sockets and
// devices with theirs), the plain sub-folders to enter, and the links to
// folders that stand where a sub-folder would. Regular files with several
// names are kept apart, so one analysis counts each of them once.
// Names are the system's own bytes, so names in any encoding can be reopened.
struct DirListing {
    // Every entry but the sub-folders and linkedFiles; files counts the
    // entries met, linked files and entries gone since the listing included.
    MeasuredSize files;
    std::vector<QByteArray> subDirs;
    std::vector<QByteArray> linkNames;
    // The raw text of each link in linkNames (empty when it cannot be read).
    std::vector<QByteArray> linkTargets;
    // Not in files' length and allocated.
    std::vector<LinkedFile> linkedFiles;
    // Why some entries could not be measured (an errno, such as EACCES in a
    // folder that may be listed but not searched); 0 when all were. Those
    // entries count nothing, so the folder's sums are lower bounds.
    int entryError = 0;
    // Told of each entry as it is read; null: nobody (kept by clear()).
    EntryObserver* observer = nullptr;

    void clear()
    {
        files = MeasuredSize();
        entryError = 0;
        subDirs.clear();
        linkNames.clear();
        linkTargets.clear();
        linkedFiles.clear();
    }

    // The measure of linkedFiles, each file once. Their names are counted in
    // files.files already, so this one's files is 0.
    MeasuredSize uniqueLinked() const;
};

// Folders opened through the system's own calls, each relative to its
// parent's handle, so the length of a full path never matters. The analysis
// uses it where the system offers it; elsewhere (Windows) it walks with Qt's
// directory iterator instead. Handles are plain integers, -1 for none.
class DirReader final {
public:
    // Device and inode of a folder: the same folder reached twice has the same.
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
    };

    // Reads the mount table once, to know which devices hold virtual file systems.
    DirReader();
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // False where the system calls below are not offered.
    static bool isAvailable();
    // How many folder handles a walk may keep open at once.
    static int handleBudget();

    // Opens a folder by its full path (following a link, as listing a path does).
    static int openPath(const QByteArray& nativePath, Identity* identity);
    // Identity of the entry `name` of an open folder, without following a link
    // and without triggering an automount. False when it is gone or not a folder.
    static bool identify(int parent, const QByteArray& name, Identity* identity);
    // Identity of an open folder.
    static bool identifyHandle(int handle, Identity* identity);
    // Identity of the folder a full path leads to (following links).
    static bool identifyPath(const QByteArray& nativePath, Identity* identity);
    // Opens the sub-folder `name` of an open folder (never through a link).
    static int openAt(int parent, const QByteArray& name);
    static void close(int handle);

    // Reads the whole folder into `listing` (cleared first). `buffer` is scratch
    // space reused between calls. False when the folder could not be read; what
    // was read before an error stays in `listing`. In inode order, the entries
    // are measured (and the sub-folders listed) by their inode numbers, which
    // on a spinning disk is about the order of their places on it.
    static bool read(int handle, DirListing* listing, std::vector<char>* buffer, bool inodeOrder = false);
    // The same on several threads: the names are read first, then measured
    // in as many slices as `parts` has listings (each cleared first, keeping
    // its observer), one thread each, the calling one included. A folder of
    // tens of thousands of files is measured in a fraction of the time.
    static bool readInParts(int handle, std::vector<DirListing>* parts, std::vector<char>* buffer);

    // Where file systems are mounted, as the mount table read at construction
    // names them (the system's bytes).
    const std::vector<QByteArray>& mountPoints() const;

    // Plain sub-folders of a folder (links not included), -1 when unknown.
    // Takes the folder's link count where the file system keeps it exact.
    static int subFolderCount(const QByteArray& nativePath);
    // An entry as the system knows it, without following a link: its own
    // measure (a link's own, never its target's; files 1), and for a regular
    // file its identity and number of names. A missing entry measures 0 with
    // files 0.
    struct EntryInfo {
        MeasuredSize size;
        quint64 device = 0;
        quint64 inode = 0;
        quint32 links = 1;
        // The entry's own modified time (a link's, not its target's),
        // milliseconds since the epoch; -1 when unknown.
        qint64 modified = -1;
    };
    static EntryInfo entryInfo(const QString& path);

    // Whether a folder given by the user can be analysed, and its real path
    // (absolute, links resolved). Names that are not valid UTF-8 (kept as
    // fromNativeBytes keeps them) are reached too.
    enum class FolderCheck { Ok, Missing, NotFolder, Unreadable };
    static FolderCheck checkFolder(const QString& path, QString* realPath);

    // True for proc, sysfs, devtmpfs and the other file systems whose sizes are
    // no bytes on a disk; `device` is the folder's, `handle` its open handle.
    bool isVirtual(int handle, quint64 device) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
