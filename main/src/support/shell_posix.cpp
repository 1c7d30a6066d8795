#include "shell.h"

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>

#include "support/fileutil.h"
#include "support/ishellprompt.h"
#include "support/shellplatform.h"
#include "support/themeiconfinder.h"
#include "support/xdgtrash.h"

namespace {

// Guarded by the icon cache's mutex in shell.cpp: only platformFileIcon and
// platformSetIconTheme touch it, and both run with that mutex held.
std::unique_ptr<ThemeIconFinder> iconFinder;

ThemeIconFinder& finder()
{
    if (!iconFinder) {
        const QStringList paths = ThemeIconFinder::standardSearchPaths();
        iconFinder = std::make_unique<ThemeIconFinder>(
            ThemeIconFinder::defaultTheme(paths), paths, ThemeIconFinder::standardFallbackPaths());
    }
    return *iconFinder;
}

// The type of a name with this suffix, by the name alone: the file is never
// opened, like the shell's lookup by name and attributes.
QMimeType mimeTypeOfQuery(const QString& query)
{
    return QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + query, QMimeDatabase::MatchExtension);
}

QString suffixQuery(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
}

} // namespace

void platformSetIconTheme(const QString& themeName, const QStringList& searchPaths, const QStringList& fallbackPaths)
{
    iconFinder = std::make_unique<ThemeIconFinder>(themeName, searchPaths, fallbackPaths);
}

QIcon platformFileIcon(const QString& nativePath, EShellIconKind kind, bool)
{
    switch (kind) {
    case EShellIconKind::Drive:
        return finder().icon({ QStringLiteral("drive-harddisk"), QStringLiteral("folder") });
    case EShellIconKind::Folder:
        return finder().icon({ QStringLiteral("folder"), QStringLiteral("inode-directory") });
    case EShellIconKind::File:
        break;
    }
    const QMimeType type = mimeTypeOfQuery(suffixQuery(nativePath));
    return finder().icon({ type.iconName(), type.genericIconName() });
}

QString platformTypeName(const QString& query)
{
    // "." stands for names without a suffix: "x." has no suffix either.
    return mimeTypeOfQuery(query).comment();
}

int moveToTrash(const QString& path, bool silent, QString* reason)
{
    // A link is trashed as itself, so a broken one counts as existing.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return -1;
    if (!silent) {
        // Nobody to ask is no consent.
        IShellPrompt* asker = shellPrompt();
        if (!asker || !asker->confirmTrash(path))
            return kTrashCancelled;
    }
    // Not Qt's own move: it falls back to a folder below the working
    // directory when the user's data folder is unusable, and reports success.
    const XdgTrash::Outcome outcome = XdgTrash::moveToTrash(path);
    if (outcome.moved)
        return 0;
    if (reason)
        *reason = outcome.reason;
    return kTrashFailed;
}

QString platformOpenerMissing()
{
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return QString();
    return QCoreApplication::translate(
        "Shell", "開くためのプログラム xdg-open がありません。xdg-utils をインストールしてください");
}

QString volumeLabel(const QString& rootPath)
{
    return QStorageInfo(rootPath).name();
}

QString readJunctionTarget(const QString&)
{
    return QString();
}

void shellOpen(const QString& file, const QString& parameters, const QString& workingDir)
{
    // Program and argument go to the kernel as a list: no shell ever reads
    // them, so blanks, quotes, ';' or '$()' in a name stay part of it.
    QStringList arguments;
    if (!parameters.isEmpty())
        arguments.append(parameters);
    QProcess::startDetached(file, arguments, workingDir);
}

void showProperties(const QString& path)
{
    if (IShellPrompt* asker = shellPrompt())
        asker->showProperties(path);
}
