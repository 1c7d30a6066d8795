#include "shell.h"

#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QUrl>

#include "support/fileutil.h"
#include "support/report.h"
#include "support/shellplatform.h"
#include "support/sizeformat.h"

namespace {

// Icons per drive root, "*" for every folder, and per suffix (case kept).
// Standard mutexes: the thread sanitizer sees every hand-over between
// threads through them, also when the lock was contended.
std::mutex iconCacheMutex;
QMap<QString, QIcon> iconCache;
std::atomic<int> iconQueries { 0 };

// Type descriptions per suffix. Rows are built on a worker thread while the
// properties dialog asks on the GUI thread, so this one is locked too.
std::mutex typeNameCacheMutex;
QHash<QString, QString> typeNameCache;
std::atomic<int> typeNameQueries { 0 };

std::atomic<IShellPrompt*> prompt { nullptr };

QIcon askIcon(const QString& nativePath, EShellIconKind kind, bool directory)
{
    ++iconQueries;
    return platformFileIcon(nativePath, kind, directory);
}

// Looks the key up, asks the platform when it is missing and stores what it
// gives unless that is a null icon, so a missing icon is asked for again.
QIcon cachedIcon(const QString& key, const QString& nativePath, EShellIconKind kind, bool directory)
{
    const auto found = iconCache.constFind(key);
    if (found != iconCache.constEnd())
        return found.value();
    const QIcon icon = askIcon(nativePath, kind, directory);
    if (!icon.isNull())
        iconCache.insert(key, icon);
    return icon;
}

} // namespace

QString sizeText(qint64 bytes)
{
    // Whole kilobytes, rounded up; anything from 1 to 1024 bytes is 1 KB, a
    // negative count (never a real size) 0 KB.
    return kilobyteSizeText(bytes);
}

QIcon fileIcon(const QString& path)
{
    const std::lock_guard<std::mutex> lock(iconCacheMutex);
    const QString native = toNativePath(path);
    const QFileInfo info(path);
    const QString suffix = info.suffix();

    // Program files, icon files and shortcuts carry icons of their own.
    if (suffix == QLatin1String("exe") || suffix == QLatin1String("ico") || suffix == QLatin1String("lnk"))
        return askIcon(native, info.isDir() ? EShellIconKind::Folder : EShellIconKind::File, info.isDir());

    if (info.isRoot())
        return cachedIcon(path, native, EShellIconKind::Drive, info.isDir());
    if (info.isDir())
        return cachedIcon(QStringLiteral("*"), toNativePath(QDir::currentPath()), EShellIconKind::Folder, true);
    if (info.isFile())
        return cachedIcon(suffix, native, EShellIconKind::File, false);
    return QIcon();
}

QString fileTypeName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (platformSuffixIsAmbiguous(suffix)) {
        // "libc.so.6" and "ls.1" share a suffix kind but not a type.
        ++typeNameQueries;
        return platformFileTypeName(toNativePath(path));
    }
    const std::lock_guard<std::mutex> lock(typeNameCacheMutex);
    const auto found = typeNameCache.constFind(suffix);
    if (found != typeNameCache.constEnd())
        return found.value();
    ++typeNameQueries;
    const QString name = platformTypeName(QStringLiteral(".%1").arg(suffix));
    typeNameCache.insert(suffix, name);
    return name;
}

void setShellPrompt(IShellPrompt* p)
{
    prompt.store(p);
}

IShellPrompt* shellPrompt()
{
    return prompt.load();
}

void setFileIconTheme(const QString& themeName, const QStringList& searchPaths, const QStringList& fallbackPaths)
{
    const std::lock_guard<std::mutex> lock(iconCacheMutex);
    platformSetIconTheme(themeName, searchPaths, fallbackPaths);
}

int fileIconQueryCount()
{
    return iconQueries.load();
}

bool fileTypeNameDependsOnContent(const QString& suffix)
{
    return platformSuffixIsAmbiguous(suffix);
}

int fileTypeNameQueryCount()
{
    return typeNameQueries.load();
}

void openLocalFile(const QString& path)
{
    // The desktop opens a folder in its file manager and a file with the
    // program associated with its type.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        // The opener runs on its own and says nothing when no program takes
        // the file: say why nothing will happen.
        const QString reason = QFileInfo(path).isDir() ? QString() : platformNoProgramReason(path);
        if (!reason.isEmpty())
            reportWarning(QCoreApplication::translate("Shell", "「%1」を開けません: %2").arg(path, reason));
        return;
    }
    const QString missing = platformOpenerMissing();
    if (!missing.isEmpty())
        reportError(QCoreApplication::translate("Shell", "「%1」を開けません: %2").arg(path, missing));
    else
        reportError(QCoreApplication::translate("Shell", "「%1」を開けませんでした").arg(path));
}

bool isLink(const PathInfo& pathInfo)
{
    return pathInfo.info.isSymbolicLink() || pathInfo.info.isJunction();
}

QString linkTarget(const PathInfo& pathInfo)
{
    if (pathInfo.info.isSymbolicLink())
        return pathInfo.info.symLinkTarget();
    if (pathInfo.info.isJunction())
        return readJunctionTarget(pathInfo.path);
    return QString();
}
