#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

// One thing the system says happened in a watched folder.
struct FolderEvent {
    enum class Kind {
        // An entry that is not a folder was created, written, cut, removed,
        // renamed, or its attributes (its number of names) changed.
        FileChanged,
        // A sub-folder appeared (created or moved in) or went (removed or moved out).
        FolderAdded,
        FolderRemoved,
        // The watched folder itself was removed, or moved away.
        SelfRemoved,
        SelfMoved,
        // The system dropped the watch (the folder is gone, or the file system unmounted).
        WatchGone,
        // The system's queue ran over: events were lost, for any folder.
        Overflow,
    };
    Kind kind = Kind::FileChanged;
    int watch = -1;
    // Pairs the two halves of a move within watched folders; 0 for none.
    quint32 cookie = 0;
    // The entry's name in the watched folder (the system's bytes); empty for
    // the folder itself.
    QByteArray name;
};

// Change notifications for single folders, from the system (Linux: one
// inotify instance). Watches are added and removed from any thread; one
// thread waits for events. Folders on file systems that send no events
// (network file systems) are refused by isRemote() so the caller can tell.
class FolderNotifier final {
public:
    FolderNotifier();
    ~FolderNotifier();
    FolderNotifier(const FolderNotifier&) = delete;
    FolderNotifier& operator=(const FolderNotifier&) = delete;

    // False where the system gives no folder events (or the instance could not be made).
    bool isAvailable() const;
    // Watches one folder (not its sub-folders), never through a link. The
    // watch's number, or -1 with *error set (an errno: ENOSPC at the
    // system's limit, ENOENT gone, EACCES).
    int add(const QByteArray& nativePath, int* error);
    void remove(int watch);
    // Blocks until events come or wake() is called; appends what came.
    // False once woken: the waiting thread is to end.
    bool wait(std::vector<FolderEvent>* events);
    void wake();

    // The most watches the user may hold (Linux: max_user_watches); -1 unknown.
    static qint64 systemLimit();
    // True for a folder on a file system that reports no changes made
    // elsewhere (NFS, SMB/CIFS, FUSE and other network file systems).
    static bool isRemote(const QByteArray& nativePath);
    // Where such file systems are mounted now (Linux: from the mount table;
    // Windows: the network drives' roots), so many folders can be told
    // apart by their paths without asking the system about each.
    static std::vector<QByteArray> remotePlaces();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
