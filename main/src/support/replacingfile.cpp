/*
 * Writes a target's new content to a hidden temporary file beside it and renames that file over
 * the target. open() creates the file, writeData() hands each block to the platform functions, and
 * commit() syncs, closes and renames, in that order. discard(), which open() and the destructor
 * also run, drops a write that was not committed. The first failure since open() is kept in
 * m_errno; from then on writes are refused and commit() fails.
 */
#include "replacingfile.h"

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "support/replacingfileplatform.h"

namespace {
// Temporary files start with a dot, so a folder listing of the user's files
// (and the cache load, which skips hidden files) never sees one.
QString temporaryPathFor(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    // For "/a/b.cache" and the random number 0x1f this gives "/a/.b.cache.0000001f.tmp".
    // removeLeftovers() looks for this form, so the two must change together. The same folder also
    // keeps the later rename within one file system.
    return folder + QStringLiteral("/.") + info.fileName()
        + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}
// A write updates its file's time at every block, and holds it claimed; the
// age is for the moment between creating and claiming it, and for writes of
// builds that did not claim their files.
constexpr qint64 leftoverAgeSeconds = 120;
} // namespace

ReplacingFile::ReplacingFile(const QString& path)
    : m_path(path)
{
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::open()
{
    discard();
    m_errno = 0;
    // A name taken by a stray temporary file of an earlier run: try another.
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_tempPath = temporaryPathFor(m_path);
        int error = 0;
        m_fd = replacing::createNew(m_tempPath, m_path, &error);
        if (m_fd >= 0)
            break;
        // Only a taken name is worth another try; an error such as a missing folder would come
        // back for each name.
        if (error != EEXIST) {
            fail(error);
            m_tempPath.clear();
            return false;
        }
    }
    if (m_fd < 0) {
        fail(EEXIST);
        m_tempPath.clear();
        return false;
    }
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return true;
}

qint64 ReplacingFile::writeData(const char* data, qint64 size)
{
    // A block after a failed one is refused: written anyway, it would follow a gap in the data.
    if (m_fd < 0 || m_errno != 0)
        return -1;
    int error = 0;
    if (!replacing::writeAll(m_fd, data, size, &error)) {
        fail(error);
        return -1;
    }
    return size;
}

bool ReplacingFile::commit()
{
    if (m_fd < 0) {
        if (m_errno == 0)
            fail(EBADF);
        return false;
    }
    int error = 0;
    // After a failed write the sync is skipped and error stays 0; the reason is in m_errno
    // already.
    bool ok = m_errno == 0 && replacing::sync(m_fd, &error);
    // Closed in any case; a late error from close counts as a failed write.
    int closeError = 0;
    const bool closed = replacing::close(m_fd, &closeError);
    m_fd = -1;
    QIODevice::close();
    if (ok && !closed) {
        ok = false;
        error = closeError;
    }
    // The rename comes after the close, because Windows does not move a file that is still open
    // here.
    if (ok && !replacing::replace(m_tempPath, m_path, &error))
        ok = false;
    if (!ok) {
        if (m_errno == 0)
            fail(error);
        removeTemporary();
        return false;
    }
    // The temporary name is gone with the rename, so a later discard() has nothing to remove.
    m_tempPath.clear();
    replacing::syncFolder(QFileInfo(m_path).path());
    return true;
}

void ReplacingFile::discard()
{
    // Closed before it is removed, since Windows refuses to delete the open file. Without an open
    // write this whole method changes nothing on the disk.
    if (m_fd >= 0) {
        int ignored = 0;
        replacing::close(m_fd, &ignored);
        m_fd = -1;
    }
    if (isOpen())
        QIODevice::close();
    removeTemporary();
}

void ReplacingFile::fail(int error)
{
    // The first error is the cause and later ones only follow from it. A code of 0 becomes EIO, as
    // 0 in m_errno means no failure.
    if (m_errno == 0)
        m_errno = error != 0 ? error : EIO;
    setErrorString(fileErrorText(m_errno));
}

void ReplacingFile::removeTemporary()
{
    if (!m_tempPath.isEmpty())
        replacing::remove(m_tempPath);
    m_tempPath.clear();
}

int ReplacingFile::removeLeftovers(const QString& folder, const QString& targetPattern)
{
    const QRegularExpression target(QRegularExpression::wildcardToRegularExpression(targetPattern));
    // ".list.cache.0012abcd.tmp" captures "list.cache", which is then held against the target
    // pattern.
    static const QRegularExpression temporary(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}\\.tmp$"));
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-leftoverAgeSeconds);
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        { QStringLiteral(".*.tmp") }, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch name = temporary.match(entry.fileName());
        if (!name.hasMatch() || !target.match(name.captured(1)).hasMatch())
            continue;
        // A file changed 60 seconds ago is kept; one changed 200 seconds ago goes on to the claim
        // test in removeUnclaimed().
        if (entry.isSymLink() || !entry.isFile() || entry.lastModified().toUTC() > staleBefore)
            continue;
        if (replacing::removeUnclaimed(entry.filePath()))
            ++removed;
    }
    return removed;
}

QString ReplacingFile::failureReason() const
{
    return m_errno == 0 ? QString() : fileErrorText(m_errno);
}

QString fileErrorText(int error)
{
    const char* context = "ReplacingFile";
    switch (error) {
    case 0:
        return QString();
    case ENOSPC:
        return QCoreApplication::translate(context, "ディスクの空き容量が足りません");
#ifdef EDQUOT
    case EDQUOT:
        return QCoreApplication::translate(context, "ディスク使用量の上限を超えています");
#endif
    case EFBIG:
        return QCoreApplication::translate(context, "ファイルが大きすぎます");
    case EROFS:
        return QCoreApplication::translate(context, "読み取り専用のファイルシステムです");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate(context, "書き込みの権限がありません");
    case ENOENT:
    case ENOTDIR:
        return QCoreApplication::translate(context, "保存先のフォルダがありません");
    case EISDIR:
        return QCoreApplication::translate(context, "同じ名前のフォルダがあります");
    case EIO:
        return QCoreApplication::translate(context, "入出力エラーが起きました");
    // Reaches the user when all sixteen names tried by open() were taken.
    case EEXIST:
        return QCoreApplication::translate(context, "一時ファイルを作れません");
    default:
        return QCoreApplication::translate(context, "エラー %1: %2")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}
