#include "dirreader.h"
#include "kernelfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QString>

#include "support/fileutil.h"

#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

#ifndef AT_NO_AUTOMOUNT
#define AT_NO_AUTOMOUNT 0
#endif

namespace {

#if defined(__linux__)
// Their type numbers, for when the mount table cannot be read. devtmpfs
// reports the number of tmpfs, so only the mount table names it.
const unsigned long virtualMagics[] = {
    0x9fa0UL, // proc
    0x62656572UL, // sysfs
    0x1cd1UL, // devpts
    0x27e0ebUL, // cgroup
    0x63677270UL, // cgroup2
    0x64626720UL, // debugfs
    0x74726163UL, // tracefs
    0x73636673UL, // securityfs
    0x6165676cUL, // pstore
    0xcafe4a11UL, // bpf
    0x62656570UL, // configfs
    0x65735543UL, // fusectl
    0x19800202UL, // mqueue
    0x958458f6UL, // hugetlbfs
    0x42494e4dUL, // binfmt_misc
    0x0187UL, // autofs
    0xde5e81e4UL, // efivarfs
    0x6e736673UL, // nsfs
    0x67596969UL, // rpc_pipefs
};

struct LinuxDirent64 {
    quint64 d_ino;
    qint64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};
#endif

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

QByteArray readLinkText(int dir, const char* name)
{
    QByteArray text(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name, text.data(), size_t(text.size()));
        if (n < 0)
            return QByteArray();
        if (n < text.size()) {
            text.truncate(int(n));
            return text;
        }
        if (text.size() > (1 << 20))
            return QByteArray();
        text.resize(text.size() * 4);
    }
}

// The one rule for what an entry weighs: its length, and the blocks the file
// system gave it (st_blocks counts 512-byte units whatever the block size).
MeasuredSize measureEntry(const struct stat& st)
{
    return MeasuredSize::ofEntry(qint64(st.st_size), MeasuredSize::multiply(qint64(st.st_blocks), 512));
}

// One entry of a folder, counted as du counts it (apart from folders'
// own entries): everything by its lstat size, a file with several names
// kept apart, folders to enter, links to folders recorded.
void takeEntry(int dir, const char* name, unsigned char type, DirListing* listing)
{
    if (type == DT_DIR) {
        listing->subDirs.emplace_back(name);
        return;
    }
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was read: counted as an empty file. Anything
        // else (no search right) leaves the folder's sums short.
        const int error = errno;
        if (type != DT_UNKNOWN) {
            listing->files.files = MeasuredSize::add(listing->files.files, 1);
            if (listing->observer)
                listing->observer->entry(name, std::strlen(name), MeasuredSize { 0, 0, 1 }, -1, true);
        }
        if (error != ENOENT && listing->entryError == 0)
            listing->entryError = error;
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        listing->subDirs.emplace_back(name);
        return;
    }
    const MeasuredSize size = measureEntry(st);
    const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec / 1000000);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        listing->files.files = MeasuredSize::add(listing->files.files, 1);
        MeasuredSize once = size;
        once.files = 0; // the name is counted above; its bytes where the file counts
        listing->linkedFiles.push_back(
            LinkedFile { QByteArray(name), quint64(st.st_dev), quint64(st.st_ino), once, modified });
        if (listing->observer)
            listing->observer->entry(name, std::strlen(name), MeasuredSize { 0, 0, 1 }, modified, true);
        return;
    }
    listing->files += size;
    if (listing->observer)
        listing->observer->entry(name, std::strlen(name), size, modified, false);
    if (!S_ISLNK(st.st_mode))
        return;
    // A link to a folder stands where a sub-folder would: it is recorded,
    // not entered. Links to anything else (files, pipes, devices, nothing)
    // are just their own bytes.
    struct stat target;
    if (::fstatat(dir, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        listing->linkNames.emplace_back(name);
        listing->linkTargets.push_back(readLinkText(dir, name));
    }
}

#if defined(__linux__)
// Reads every entry of the open folder into buffer (grown as needed);
// returns the bytes used, and the error that ended the reading (0: none).
size_t readWholeFolder(int handle, std::vector<char>* buffer, int* error)
{
    size_t used = 0;
    *error = 0;
    for (;;) {
        if (buffer->size() - used < 32 * 1024)
            buffer->resize(buffer->size() * 2);
        const long n = ::syscall(SYS_getdents64, handle, buffer->data() + used, buffer->size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            break;
        }
        used += size_t(n);
    }
    return used;
}

// The whole folder first, then its entries by inode number.
bool readByInode(int handle, DirListing* listing, std::vector<char>* buffer)
{
    int error = 0;
    const size_t used = readWholeFolder(handle, buffer, &error);
    std::vector<std::pair<quint64, size_t>> order;
    for (size_t pos = 0; pos < used;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer->data() + pos);
        if (!isDotOrDotDot(entry->d_name))
            order.emplace_back(entry->d_ino, pos);
        pos += entry->d_reclen;
    }
    std::sort(order.begin(), order.end());
    for (const auto& at : order) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer->data() + at.second);
        takeEntry(handle, entry->d_name, entry->d_type, listing);
    }
    errno = error;
    return error == 0;
}
#endif

// A field of the mount table up to the next blank, with its octal escapes
// ("\\040" for a blank) turned back into bytes.
QByteArray unescapeMountField(const char* p)
{
    QByteArray out;
    while (*p && *p != ' ' && *p != '\n') {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            out += char(((p[1] - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0'));
            p += 4;
        } else {
            out += *p++;
        }
    }
    return out;
}

} // namespace

struct DirReader::Impl {
    // Devices whose mount table entry names a virtual file system, sorted.
    std::vector<quint64> virtualDevices;
    std::vector<QByteArray> mountPoints;
};

DirReader::DirReader()
    : d(new Impl)
{
#if defined(__linux__)
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
    if (FILE* f = std::fopen("/proc/self/mountinfo", "re")) {
        char* line = nullptr;
        size_t capacity = 0;
        while (::getline(&line, &capacity, f) > 0) {
            unsigned major = 0;
            unsigned minor = 0;
            int pointAt = 0;
            if (std::sscanf(line, "%*u %*u %u:%u %*s %n", &major, &minor, &pointAt) != 2 || pointAt == 0)
                continue;
            d->mountPoints.push_back(unescapeMountField(line + pointAt));
            const char* sep = std::strstr(line, " - ");
            if (!sep)
                continue;
            const char* type = sep + 3;
            const size_t len = std::strcspn(type, " \n");
            if (isKernelFileSystem(type, len))
                d->virtualDevices.push_back(quint64(makedev(major, minor)));
        }
        std::free(line);
        std::fclose(f);
        std::sort(d->virtualDevices.begin(), d->virtualDevices.end());
    }
#endif
}

DirReader::~DirReader() = default;

bool DirReader::isAvailable()
{
    return true;
}

int DirReader::handleBudget()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    // Leave most descriptors to the rest of the program.
    return int(std::clamp<rlim_t>(limit.rlim_cur / 4, 8, 4096));
}

int DirReader::openPath(const QByteArray& nativePath, Identity* identity)
{
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    identity->device = quint64(st.st_dev);
    identity->inode = quint64(st.st_ino);
    return fd;
}

bool DirReader::identify(int parent, const QByteArray& name, Identity* identity)
{
    struct stat st;
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0 || !S_ISDIR(st.st_mode))
        return false;
    identity->device = quint64(st.st_dev);
    identity->inode = quint64(st.st_ino);
    return true;
}

bool DirReader::identifyHandle(int handle, Identity* identity)
{
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    identity->device = quint64(st.st_dev);
    identity->inode = quint64(st.st_ino);
    return true;
}

bool DirReader::identifyPath(const QByteArray& nativePath, Identity* identity)
{
    struct stat st;
    if (::stat(nativePath.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    identity->device = quint64(st.st_dev);
    identity->inode = quint64(st.st_ino);
    return true;
}

int DirReader::openAt(int parent, const QByteArray& name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

void DirReader::close(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

bool DirReader::read(int handle, DirListing* listing, std::vector<char>* buffer, bool inodeOrder)
{
    listing->clear();
#if defined(__linux__)
    if (buffer->size() < 64 * 1024)
        buffer->resize(64 * 1024);
    if (inodeOrder)
        return readByInode(handle, listing, buffer);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, handle, buffer->data(), buffer->size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (long pos = 0; pos < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer->data() + pos);
            pos += entry->d_reclen;
            if (!isDotOrDotDot(entry->d_name))
                takeEntry(handle, entry->d_name, entry->d_type, listing);
        }
    }
#else
    Q_UNUSED(buffer);
    Q_UNUSED(inodeOrder);
    // fdopendir takes the descriptor over; give it a copy so the caller keeps its own.
    const int copy = ::dup(handle);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (!isDotOrDotDot(entry->d_name))
            takeEntry(handle, entry->d_name, entry->d_type, listing);
    }
    ::closedir(dir);
    return ok;
#endif
}

#if defined(__linux__)
bool DirReader::readInParts(int handle, std::vector<DirListing>* parts, std::vector<char>* buffer)
{
    for (DirListing& part : *parts)
        part.clear();
    if (parts->empty())
        return true;
    Q_UNUSED(buffer);
    // The names are read in blocks that never move, and measured while the
    // next blocks are read: each block's entries go to a queue that the
    // helper threads take runs of entries from. A helper is started for
    // every few thousand entries met, up to one per part; the calling
    // thread measures with them once every name is read.
    constexpr size_t blockBytes = 64 * 1024;
    constexpr size_t entriesPerHelper = 2048;
    constexpr size_t run = 256;
    struct Named {
        const char* name;
        unsigned char type;
    };
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<Named> queue;
    size_t next = 0;
    bool allRead = false;
    std::mutex mutex;
    std::condition_variable more;

    const auto measure = [&](DirListing* part) {
        std::vector<Named> taken;
        taken.reserve(run);
        for (;;) {
            taken.clear();
            {
                std::unique_lock<std::mutex> lock(mutex);
                more.wait(lock, [&] { return next < queue.size() || allRead; });
                if (next >= queue.size())
                    return;
                const size_t end = std::min(queue.size(), next + run);
                taken.assign(queue.begin() + std::ptrdiff_t(next), queue.begin() + std::ptrdiff_t(end));
                next = end;
            }
            for (const Named& entry : taken)
                takeEntry(handle, entry.name, entry.type, part);
        }
    };

    std::vector<std::thread> helpers;
    int error = 0;
    for (;;) {
        blocks.emplace_back(new char[blockBytes]);
        char* block = blocks.back().get();
        const long n = ::syscall(SYS_getdents64, handle, block, blockBytes);
        if (n < 0 && errno == EINTR) {
            blocks.pop_back();
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            blocks.pop_back();
            break;
        }
        size_t met = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (long pos = 0; pos < n;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(block + pos);
                if (!isDotOrDotDot(entry->d_name))
                    queue.push_back(Named { entry->d_name, entry->d_type });
                pos += entry->d_reclen;
            }
            met = queue.size();
        }
        more.notify_all();
        while (helpers.size() + 1 < parts->size() && met >= entriesPerHelper * (helpers.size() + 1))
            helpers.emplace_back(measure, &(*parts)[helpers.size() + 1]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        allRead = true;
    }
    more.notify_all();
    measure(&(*parts)[0]);
    for (std::thread& helper : helpers)
        helper.join();
    errno = error;
    return error == 0;
}
#else
bool DirReader::readInParts(int handle, std::vector<DirListing>* parts, std::vector<char>* buffer)
{
    for (DirListing& part : *parts)
        part.clear();
    if (parts->empty())
        return true;
    // Every name first, each kept at its offset in the buffer.
    std::vector<size_t> names;
    std::vector<unsigned char> types;
    size_t used = 0;
    int error = 0;
    const int copy = ::dup(handle);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (isDotOrDotDot(entry->d_name))
            continue;
        const size_t length = std::strlen(entry->d_name) + 1;
        if (buffer->size() < used + length)
            buffer->resize(std::max(buffer->size() * 2, used + length + 4096));
        std::memcpy(buffer->data() + used, entry->d_name, length);
        names.push_back(used);
        types.push_back(entry->d_type);
        used += length;
    }
    ::closedir(dir);
    // Then measured in slices, one thread each.
    const size_t count = names.size();
    // A slice is worth a thread from a few thousand entries on.
    const size_t slices = std::min(parts->size(), std::max<size_t>(1, count / 2048));
    const auto measure = [&](size_t slice) {
        DirListing* part = &(*parts)[slice];
        const size_t begin = count * slice / slices;
        const size_t end = count * (slice + 1) / slices;
        for (size_t i = begin; i < end; ++i)
            takeEntry(handle, buffer->data() + names[i], types[i], part);
    };
    std::vector<std::thread> threads;
    threads.reserve(slices - 1);
    for (size_t slice = 1; slice < slices; ++slice)
        threads.emplace_back(measure, slice);
    measure(0);
    for (std::thread& thread : threads)
        thread.join();
    errno = error;
    return error == 0;
}

#endif

const std::vector<QByteArray>& DirReader::mountPoints() const
{
    return d->mountPoints;
}

int DirReader::subFolderCount(const QByteArray& nativePath)
{
    struct stat st;
    if (::stat(nativePath.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    // Most file systems count a folder's sub-folders in its link count; those
    // that do not (btrfs, or ext4 past 65,000 sub-folders) say 1.
    if (st.st_nlink >= 2)
        return int(std::min<nlink_t>(st.st_nlink - 2, nlink_t(std::numeric_limits<int>::max())));
    Identity id;
    const int handle = openPath(nativePath, &id);
    if (handle < 0)
        return -1;
    DirListing listing;
    std::vector<char> buffer;
    const bool ok = read(handle, &listing, &buffer);
    close(handle);
    return ok ? int(listing.subDirs.size()) : -1;
}

DirReader::FolderCheck DirReader::checkFolder(const QString& path, QString* realPath)
{
    const QByteArray native = toNativeBytes(path);
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return FolderCheck::Missing;
    if (!S_ISDIR(st.st_mode))
        return FolderCheck::NotFolder;
    // Listing needs both: reading the entries and passing through the folder.
    if (::access(native.constData(), R_OK | X_OK) != 0)
        return FolderCheck::Unreadable;
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return FolderCheck::Unreadable;
    ::closedir(dir);
    char* real = ::realpath(native.constData(), nullptr);
    if (!real)
        return FolderCheck::Missing;
    if (realPath)
        *realPath = fromNativeBytes(QByteArray(real));
    std::free(real);
    return FolderCheck::Ok;
}

DirReader::EntryInfo DirReader::entryInfo(const QString& path)
{
    EntryInfo info;
    struct stat st;
    if (::lstat(toNativeBytes(path).constData(), &st) != 0)
        return info;
    info.size = measureEntry(st);
    info.modified = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec / 1000000);
    if (S_ISREG(st.st_mode)) {
        info.device = quint64(st.st_dev);
        info.inode = quint64(st.st_ino);
        info.links = quint32(std::min<nlink_t>(st.st_nlink, 0xffffffffu));
    }
    return info;
}

MeasuredSize DirListing::uniqueLinked() const
{
    std::vector<const LinkedFile*> named;
    named.reserve(linkedFiles.size());
    for (const LinkedFile& f : linkedFiles)
        named.push_back(&f);
    std::sort(named.begin(), named.end(), [](const LinkedFile* a, const LinkedFile* b) {
        return a->device != b->device ? a->device < b->device : a->inode < b->inode;
    });
    MeasuredSize sum;
    for (size_t i = 0; i < named.size(); ++i) {
        if (i > 0 && named[i]->device == named[i - 1]->device && named[i]->inode == named[i - 1]->inode)
            continue;
        sum += named[i]->size;
    }
    return sum;
}

bool DirReader::isVirtual(int handle, quint64 device) const
{
    if (std::binary_search(d->virtualDevices.begin(), d->virtualDevices.end(), device))
        return true;
#if defined(__linux__)
    struct statfs fs;
    if (handle >= 0 && ::fstatfs(handle, &fs) == 0) {
        const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
        for (unsigned long magic : virtualMagics) {
            if (type == magic)
                return true;
        }
    }
#else
    Q_UNUSED(handle);
#endif
    return false;
}
