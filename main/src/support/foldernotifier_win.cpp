/*
 * Collects folder changes on Windows through asynchronous directory reads, one per drive, under
 * numbers that callers get from add. Each drive's Root owns a folder handle, an event and a buffer
 * that a pending read fills. One thread sits in wait, which picks up a finished read, turns its
 * records into events and starts the next read. The mutex guards the tables but is not held while
 * wait blocks, so add and remove can run meanwhile; wake ends the blocking.
 */
#include "foldernotifier.h"

#include <cerrno>
#include <mutex>

#include <QHash>
#include <QString>

#include <windows.h>

// Windows: one ReadDirectoryChangesW with the subtree flag per watched drive
// root; an entry's name is then its path below that root. The watcher asks
// for watches folder by folder; only a drive root ("C:/") gets a handle of its
// own, every other folder is covered by its drive's and answers the root's
// number, so the budget is never the limit here.

namespace {

bool isDriveRoot(const QByteArray& path)
{
    return path.size() == 3 && path.at(1) == ':' && (path.at(2) == '/' || path.at(2) == '\\');
}

} // namespace

struct FolderNotifier::Impl {
    std::mutex mutex;
    // Manual-reset and never reset here: once wake has set it, every later wait returns false too.
    HANDLE wakeEvent = nullptr;
    // Root handles by watch number, each with its read in flight.
    struct Root {
        HANDLE folder = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped {};
        // ReadDirectoryChangesW demands DWORD alignment. The system writes here and into
        // overlapped while a read is pending, so a Root lives on the heap and the tables hold only
        // its pointer.
        alignas(DWORD) char buffer[64 * 1024];
        bool reading = false;
    };
    QHash<int, Root*> roots;
    QHash<QByteArray, int> byDrive;
    // Counts up and never reuses a number, so a removed watch is not mistaken for a newer one.
    int next = 1;

    // One call delivers one batch and then signals overlapped.hEvent, so it has to be called again
    // after each batch.
    void startRead(Root* root)
    {
        root->reading = ReadDirectoryChangesW(root->folder, root->buffer, sizeof root->buffer, TRUE,
                            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE
                                | FILE_NOTIFY_CHANGE_LAST_WRITE,
                            nullptr, &root->overlapped, nullptr)
            != 0;
    }
};

FolderNotifier::FolderNotifier()
    : d(std::make_unique<Impl>())
{
    d->wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

FolderNotifier::~FolderNotifier()
{
    for (Impl::Root* root : qAsConst(d->roots)) {
        CancelIoEx(root->folder, &root->overlapped);
        CloseHandle(root->overlapped.hEvent);
        CloseHandle(root->folder);
        delete root;
    }
    if (d->wakeEvent)
        CloseHandle(d->wakeEvent);
}

bool FolderNotifier::isAvailable() const
{
    return d->wakeEvent != nullptr;
}

int FolderNotifier::add(const QByteArray& nativePath, int* error)
{
    // "C:/Users/x" gives "C:/"; "//server/share" gives "//s", which is no drive root and ends in
    // ENOENT below.
    const QByteArray drive = nativePath.left(3);
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto known = d->byDrive.constFind(drive);
    if (known != d->byDrive.cend())
        return known.value();
    if (!isDriveRoot(drive)) {
        *error = ENOENT;
        return -1;
    }
    const std::wstring path = QString::fromUtf8(drive).toStdWString();
    // Sharing all three ways leaves others free to write, rename and delete. A folder opens only
    // with FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OVERLAPPED lets the read return at once.
    HANDLE folder
        = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        *error = EACCES;
        return -1;
    }
    auto* root = new Impl::Root;
    root->folder = folder;
    root->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->startRead(root);
    const int watch = d->next++;
    d->roots.insert(watch, root);
    d->byDrive.insert(drive, watch);
    return watch;
}

// Ends the watch of the whole drive, so for every folder that was given this number. An unknown
// number does nothing.
void FolderNotifier::remove(int watch)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::Root* root = d->roots.take(watch);
    if (!root)
        return;
    // Forget the drive as well, or a later add would answer with the dead number instead of
    // opening it again.
    for (auto it = d->byDrive.begin(); it != d->byDrive.end(); ++it) {
        if (it.value() == watch) {
            d->byDrive.erase(it);
            break;
        }
    }
    CancelIoEx(root->folder, &root->overlapped);
    CloseHandle(root->overlapped.hEvent);
    CloseHandle(root->folder);
    delete root;
}

// Returns false when woken or when the waiting itself fails. True can come with no event added, if
// the watch was removed in the meantime.
bool FolderNotifier::wait(std::vector<FolderEvent>* events)
{
    // The two lists run in parallel. The wake event comes first, so it wins when several handles
    // are signalled together.
    std::vector<HANDLE> handles { d->wakeEvent };
    std::vector<int> watches { -1 };
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (auto it = d->roots.cbegin(); it != d->roots.cend() && handles.size() < MAXIMUM_WAIT_OBJECTS; ++it) {
            handles.push_back(it.value()->overlapped.hEvent);
            watches.push_back(it.key());
        }
    }
    const DWORD which = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
    // WAIT_FAILED is the largest DWORD, so the second test catches it.
    if (which == WAIT_OBJECT_0 || which >= WAIT_OBJECT_0 + handles.size())
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    const int watch = watches[which - WAIT_OBJECT_0];
    // Looked up again by number, since the table may have changed while the mutex was free.
    Impl::Root* root = d->roots.value(watch);
    if (!root)
        return true;
    DWORD bytes = 0;
    ResetEvent(root->overlapped.hEvent);
    if (!GetOverlappedResult(root->folder, &root->overlapped, &bytes, FALSE) || bytes == 0) {
        // The buffer ran over: changes were lost.
        FolderEvent e;
        e.kind = FolderEvent::Kind::Overflow;
        events->push_back(e);
    } else {
        // Records are chained by byte offsets, each counted from the start of its own record; 0
        // marks the last.
        for (DWORD at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(root->buffer + at);
            FolderEvent e;
            e.watch = watch;
            // The name has no terminator and its length is in bytes: 18 means 9 characters.
            e.name = QString::fromWCharArray(info->FileName, int(info->FileNameLength / sizeof(WCHAR))).toUtf8();
            // Whether the entry is a folder is not said: the watcher reads the
            // folder concerned again and finds out.
            e.kind = FolderEvent::Kind::FileChanged;
            events->push_back(e);
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
    // Only now, with the names copied out, may the buffer be filled again.
    d->startRead(root);
    return true;
}

void FolderNotifier::wake()
{
    if (d->wakeEvent)
        SetEvent(d->wakeEvent);
}

qint64 FolderNotifier::systemLimit()
{
    return -1;
}

bool FolderNotifier::isRemote(const QByteArray& nativePath)
{
    const std::wstring root = QString::fromUtf8(nativePath.left(3)).toStdWString();
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

std::vector<QByteArray> FolderNotifier::remotePlaces()
{
    std::vector<QByteArray> places;
    const DWORD drives = GetLogicalDrives();
    // Bit 0 stands for A, so a mask of 12 (bits 2 and 3) has "C:/" and "D:/" tested.
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (DWORD(1) << i)))
            continue;
        const QByteArray root = QByteArray(1, char('A' + i)) + ":/";
        const std::wstring name = QString::fromLatin1(root).toStdWString();
        if (GetDriveTypeW(name.c_str()) == DRIVE_REMOTE)
            places.push_back(root);
    }
    return places;
}
