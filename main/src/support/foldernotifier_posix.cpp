/*
 * Reports changes in single folders through one inotify instance, with an eventfd beside it to end
 * the waiting. add() and remove() change the set of watches while one thread sits in wait(), which
 * polls both descriptors, empties the inotify queue and turns each record into a FolderEvent,
 * except for a few about sub-folders. wake() makes the eventfd readable, and wait() then returns
 * false. The static functions need no instance: they ask the system for the watch limit and for
 * the file systems that count as remote.
 */
#include "foldernotifier.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// What a folder's watch listens to: its entries' contents and names, and the
// folder itself going. IN_EXCL_UNLINK: a removed file still open elsewhere
// sends no more events.
constexpr quint32 watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// File systems whose changes made on another machine send no events.
bool remoteType(long type)
{
    // Where long has 32 bits, values from 0x80000000 up arrive negative; the cast makes them match
    // the constants again.
    switch (static_cast<unsigned long>(type)) {
    case 0x6969UL: // NFS
    case 0x517BUL: // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs and others)
    case 0x00C36400UL: // Ceph
    case 0x01021997UL: // 9P
    case 0x564C: // NCP
    case 0x73757245UL: // Coda
    case 0x47504653UL: // GPFS
    case 0x0BD00BD0UL: // Lustre
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
        return true;
    default:
        return false;
    }
}

// The same file systems by the names the mount table gives them.
bool remoteTypeName(const QByteArray& type)
{
    static const char* const names[]
        = { "nfs", "nfs4", "smbfs", "smb3", "cifs", "ncpfs", "coda", "ceph", "9p", "gpfs", "lustre", "afs" };
    for (const char* name : names) {
        if (type == name)
            return true;
    }
    // FUSE in every form (sshfs and others), as the statfs check above.
    return type == "fuse" || type == "fuseblk" || type.startsWith("fuse.");
}

// A field of the mount table with its octal escapes ("\\040" for a blank)
// turned back into bytes.
QByteArray unescaped(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash; otherwise it is copied as it is.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            // Three bits per digit: "\040" gives 0, 4 << 3 and 0, which is 32, a blank.
            out += char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) | (field.at(i + 3) - '0'));
            i += 3;
        } else {
            out += field.at(i);
        }
    }
    return out;
}

} // namespace

struct FolderNotifier::Impl {
    int fd = -1;
    int wakeFd = -1;
    // Used by wait() alone and without a lock, hence the single waiting thread. It must hold at
    // least one record with the longest name, or read() fails.
    std::vector<char> buffer = std::vector<char>(64 * 1024);
};

FolderNotifier::FolderNotifier()
    : d(std::make_unique<Impl>())
{
    // Non-blocking, so that the read loop in wait() ends once the queue is empty instead of
    // hanging there.
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Closing the inotify descriptor drops its watches. The waiting thread must have left wait() by
// then, as it uses both descriptors and the buffer.
FolderNotifier::~FolderNotifier()
{
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
}

bool FolderNotifier::isAvailable() const
{
    return d->fd >= 0 && d->wakeFd >= 0;
}

int FolderNotifier::add(const QByteArray& nativePath, int* error)
{
    if (!isAvailable()) {
        *error = ENOSYS;
        return -1;
    }
    // A folder already watched by this instance gives the same number again, so a single remove()
    // ends both.
    const int watch = inotify_add_watch(d->fd, nativePath.constData(), watchMask);
    if (watch < 0)
        *error = errno;
    return watch;
}

void FolderNotifier::remove(int watch)
{
    // The system answers a removal with IN_IGNORED, so wait() may still report WatchGone for this
    // number.
    if (d->fd >= 0 && watch >= 0)
        inotify_rm_watch(d->fd, watch);
}

bool FolderNotifier::wait(std::vector<FolderEvent>* events)
{
    if (!isAvailable())
        return false;
    pollfd fds[2] = { { d->fd, POLLIN, 0 }, { d->wakeFd, POLLIN, 0 } };
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            // A signal interrupted the poll; that is not a wake, so wait again.
            if (errno == EINTR)
                continue;
            return false;
        }
        break;
    }
    // Waking goes before pending events, which stay unread. The eventfd is not read either, so
    // later calls return false at once.
    if (fds[1].revents != 0)
        return false;
    for (;;) {
        const ssize_t got = ::read(d->fd, d->buffer.data(), d->buffer.size());
        // Normally the queue is now empty. The result is true even if nothing was appended.
        if (got <= 0)
            return true;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event head;
            // Copied out because a record in a char buffer need not be aligned for the struct.
            std::memcpy(&head, d->buffer.data() + at, sizeof head);
            const char* nameStart = d->buffer.data() + at + sizeof(inotify_event);
            // Moved on before the kind is decided, so the `continue` below still goes to the next
            // record. With a 16-byte head and a name field of 16, the next record starts 32
            // further on.
            at += ssize_t(sizeof(inotify_event) + head.len);
            FolderEvent e;
            e.watch = head.wd;
            e.cookie = head.cookie;
            // head.len includes the NUL padding after the name; strnlen cuts it off.
            if (head.len > 0)
                e.name = QByteArray(nameStart, int(strnlen(nameStart, head.len)));
            const bool folder = head.mask & IN_ISDIR;
            // The order matters: a lost queue, a dropped watch and the folder's own removal or
            // move are sorted out first, or they would be taken for a change to an entry.
            if (head.mask & IN_Q_OVERFLOW) {
                e.kind = FolderEvent::Kind::Overflow;
            } else if (head.mask & IN_IGNORED) {
                e.kind = FolderEvent::Kind::WatchGone;
            } else if (head.mask & IN_DELETE_SELF) {
                e.kind = FolderEvent::Kind::SelfRemoved;
            } else if (head.mask & IN_MOVE_SELF) {
                e.kind = FolderEvent::Kind::SelfMoved;
            } else if (folder && (head.mask & (IN_CREATE | IN_MOVED_TO))) {
                // A folder moved between two watched folders comes as FolderRemoved and
                // FolderAdded with the same cookie.
                e.kind = FolderEvent::Kind::FolderAdded;
            } else if (folder && (head.mask & (IN_DELETE | IN_MOVED_FROM))) {
                e.kind = FolderEvent::Kind::FolderRemoved;
            } else if (folder) {
                // A sub-folder's own attributes: its size is not counted.
                continue;
            } else {
                e.kind = FolderEvent::Kind::FileChanged;
            }
            events->push_back(std::move(e));
        }
    }
}

void FolderNotifier::wake()
{
    if (d->wakeFd >= 0) {
        // An eventfd takes exactly eight bytes. The write's result can be ignored: if the counter
        // is full, the descriptor is readable already.
        const quint64 one = 1;
        const ssize_t written = ::write(d->wakeFd, &one, sizeof one);
        Q_UNUSED(written);
    }
}

qint64 FolderNotifier::systemLimit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 limit = file.readAll().trimmed().toLongLong(&ok);
    // Text that is no number, or a limit of 0, counts as unknown.
    return ok && limit > 0 ? limit : -1;
}

bool FolderNotifier::isRemote(const QByteArray& nativePath)
{
    struct statfs info;
    // A folder that cannot be asked about counts as not remote.
    if (::statfs(nativePath.constData(), &info) != 0)
        return false;
    return remoteType(long(info.f_type));
}

std::vector<QByteArray> FolderNotifier::remotePlaces()
{
    std::vector<QByteArray> places;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return places;
    // "36 35 98:0 /root /mount/point options [tags] - type source options"
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The number of tags before the dash varies, so the type is found from the separator and
        // not by counting fields.
        const int dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        // Split before unescaping: blanks inside a mount point are still "\040" here and do not
        // break the fields apart. In the line above, head.at(4) is "/mount/point".
        const QList<QByteArray> head = line.left(dash).split(' ');
        const QList<QByteArray> tail = line.mid(dash + 3).split(' ');
        if (head.size() >= 5 && !tail.isEmpty() && remoteTypeName(tail.at(0)))
            places.push_back(unescaped(head.at(4)));
    }
    return places;
}
