#pragma once

// Places where writing fails, for the tests of saving. As root: a small
// tmpfs (or a read-only one) mounted in this process's own mount namespace,
// so nothing is seen outside the test. Otherwise: a plain temporary folder,
// with writes failing through a file-size limit of 0 (RLIMIT_FSIZE) once
// "full", and a folder without write permission for "read-only".

#include <cerrno>
#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace testutil {

class SmallDisk {
public:
    // Call once, early, while the process has a single thread: afterwards
    // mounts stay inside this process.
    static bool ownMountNamespace()
    {
        static const bool own = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return own;
    }

    explicit SmallDisk(qint64 bytes = 512 * 1024)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        if (ownMountNamespace()) {
            const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
            m_mounted
                = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        }
    }

    // From now on nothing here can be changed: the file system is mounted
    // read-only (root), or the folder loses its write permission.
    void makeReadOnly()
    {
        if (m_mounted)
            ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
        else
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    }
    // The errno a write meets in a read-only place.
    int readOnlyError() const { return m_mounted ? EROFS : EACCES; }

    ~SmallDisk()
    {
        unfill();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
        else
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool isTmpfs() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // The errno a write meets once the disk is full.
    int fullError() const { return m_mounted ? ENOSPC : EFBIG; }

    // From now on no byte more can be written here.
    void fill()
    {
        if (m_mounted) {
            QFile filler(path() + QStringLiteral("/.filler"));
            filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) { }
            while (filler.write("f", 1) == 1) { }
            filler.close();
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        struct rlimit none = m_limit;
        none.rlim_cur = 0;
        m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }

    void unfill()
    {
        if (m_limited)
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
        m_limited = false;
        if (m_mounted)
            QFile::remove(path() + QStringLiteral("/.filler"));
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    bool m_limited = false;
    struct rlimit m_limit { };
};

} // namespace testutil
