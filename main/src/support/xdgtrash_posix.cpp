#include "support/xdgtrash.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/replacingfile.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("XdgTrash", text);
}

QByteArray bytesOf(const QString& path)
{
    return QFile::encodeName(path);
}

bool lstatOf(const QString& path, struct stat* st)
{
    return ::lstat(bytesOf(path).constData(), st) == 0;
}

// A folder the trash can live in: made when missing (private to the user),
// really a folder, writable, on a file system mounted for writing.
bool usableFolder(const QString& folder, QString* reason)
{
    if (QDir::isRelativePath(folder)) {
        *reason = tr("ごみ箱の場所が絶対パスではありません: %1").arg(folder);
        return false;
    }
    struct stat st;
    if (!lstatOf(folder, &st)) {
        if (errno != ENOENT || !QDir().mkpath(folder)) {
            *reason = tr("ごみ箱のフォルダを作れません: %1").arg(folder);
            return false;
        }
        ::chmod(bytesOf(folder).constData(), 0700);
        if (!lstatOf(folder, &st)) {
            *reason = tr("ごみ箱のフォルダを作れません: %1").arg(folder);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        *reason = tr("ごみ箱の場所がフォルダではありません: %1").arg(folder);
        return false;
    }
    struct statvfs fs;
    if (::statvfs(bytesOf(folder).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
        *reason = tr("ごみ箱が読み取り専用のファイルシステムにあります: %1").arg(folder);
        return false;
    }
    if (::access(bytesOf(folder).constData(), W_OK | X_OK) != 0) {
        *reason = tr("ごみ箱に書き込めません: %1 (%2)").arg(folder, fileErrorText(errno));
        return false;
    }
    return true;
}

struct TrashPlace {
    QString root; // holds files/ and info/
    QString pathBase; // the info file's Path is relative to this; empty: absolute
};

bool prepare(const TrashPlace& place, QString* reason)
{
    return usableFolder(place.root, reason) && usableFolder(place.root + QStringLiteral("/files"), reason)
        && usableFolder(place.root + QStringLiteral("/info"), reason);
}

// The top folder of the file system that holds path.
QString mountTop(const QString& path, dev_t device)
{
    QString top = path;
    for (;;) {
        const QString up = QFileInfo(top).path();
        struct stat st;
        if (up == top || !lstatOf(up, &st) || st.st_dev != device)
            return top;
        top = up;
    }
}

// Where an entry on another file system than the home trash goes: the
// shared $top/.Trash/$uid when the administrator made it (a sticky folder,
// not a link), else the user's own $top/.Trash-$uid.
bool topTrash(const QString& top, TrashPlace* place, QString* reason)
{
    const QString uid = QString::number(::getuid());
    const QString base = top == QLatin1String("/") ? QString() : top;
    struct stat st;
    const QString shared = base + QStringLiteral("/.Trash");
    if (lstatOf(shared, &st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        TrashPlace candidate { shared + QLatin1Char('/') + uid, top };
        QString ignored;
        if (prepare(candidate, &ignored)) {
            *place = candidate;
            return true;
        }
    }
    TrashPlace own { base + QStringLiteral("/.Trash-") + uid, top };
    if (lstatOf(own.root, &st) && (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())) {
        *reason = tr("ごみ箱のフォルダが正しくありません: %1").arg(own.root);
        return false;
    }
    if (!prepare(own, reason))
        return false;
    *place = own;
    return true;
}

// The user's data folder comes from XDG_DATA_HOME, or from HOME when that
// is not set. Without either the system's answer is the file-system root
// ("/.local/share"), which is nobody's trash.
bool homeKnown()
{
    const bool fromHome = QStandardPaths::isTestModeEnabled() || qEnvironmentVariableIsEmpty("XDG_DATA_HOME");
    return !fromHome || !qEnvironmentVariableIsEmpty("HOME");
}

QByteArray infoText(const QString& storedPath)
{
    QByteArray text("[Trash Info]\nPath=");
    text += bytesOf(storedPath).toPercentEncoding("/");
    text += "\nDeletionDate=";
    text += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
    text += '\n';
    return text;
}

} // namespace

QString XdgTrash::homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

XdgTrash::Outcome XdgTrash::moveToTrash(const QString& path)
{
    Outcome out;
    const QString source = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat entry;
    if (!lstatOf(source, &entry)) {
        out.reason = tr("見つかりません");
        return out;
    }

    // The home trash when it is on the entry's file system, so the move is a
    // rename; otherwise the trash at the top of the entry's own file system.
    // The user's own trash must be usable in any case: without it, where
    // the user's files go is unknown, and nothing moves.
    if (!homeKnown()) {
        out.reason = tr("ホームフォルダ (HOME) が設定されていないため、ごみ箱の場所が決まりません");
        return out;
    }
    TrashPlace place { homeTrash(), QString() };
    if (!prepare(place, &out.reason))
        return out;
    struct stat folder;
    const bool sameDevice = lstatOf(place.root + QStringLiteral("/files"), &folder) && folder.st_dev == entry.st_dev;
    if (!sameDevice) {
        struct stat parent;
        const QString parentPath = QFileInfo(source).path();
        if (!lstatOf(parentPath, &parent)) {
            out.reason = fileErrorText(errno);
            return out;
        }
        if (!topTrash(mountTop(parentPath, parent.st_dev), &place, &out.reason))
            return out;
    }

    // A free name in the trash, claimed by creating its info file.
    const QString name = QFileInfo(source).fileName();
    QString trashName;
    QString infoPath;
    int fd = -1;
    for (int n = 1; n < 10000 && fd < 0; ++n) {
        trashName = n == 1 ? name : QStringLiteral("%1.%2").arg(name).arg(n);
        infoPath = place.root + QStringLiteral("/info/") + trashName + QStringLiteral(".trashinfo");
        struct stat taken;
        if (lstatOf(place.root + QStringLiteral("/files/") + trashName, &taken))
            continue;
        fd = ::open(bytesOf(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            out.reason = tr("ごみ箱に情報を書けません: %1 (%2)").arg(infoPath, fileErrorText(errno));
            return out;
        }
    }
    if (fd < 0) {
        out.reason = tr("ごみ箱に空いている名前がありません");
        return out;
    }
    const QString stored = place.pathBase.isEmpty() ? source : QDir(place.pathBase).relativeFilePath(source);
    const QByteArray info = infoText(stored);
    const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(bytesOf(infoPath).constData());
        out.reason = tr("ごみ箱に情報を書けません: %1 (%2)").arg(infoPath, fileErrorText(writeError));
        return out;
    }

    const QString target = place.root + QStringLiteral("/files/") + trashName;
    if (::rename(bytesOf(source).constData(), bytesOf(target).constData()) != 0) {
        const int error = errno;
        ::unlink(bytesOf(infoPath).constData());
        out.reason = fileErrorText(error);
        return out;
    }
    struct stat arrived;
    struct stat left;
    if (!lstatOf(target, &arrived) || lstatOf(source, &left)) {
        out.reason = tr("ごみ箱に届いたことを確かめられません: %1").arg(target);
        return out;
    }
    out.moved = true;
    out.trashedAs = target;
    return out;
}
