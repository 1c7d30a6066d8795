#include "shell.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QHash>
#include <QStorageInfo>
#include <QXmlStreamReader>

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

// Whether the shared MIME database has a Japanese description of the type:
// its own file per type ("application/x-sharedlib.xml") holds them all.
std::mutex japaneseCommentMutex;
QHash<QString, QString> japaneseComments;

QString japaneseCommentInFiles(const QString& typeName)
{
    QStringList dirs;
    const QString home = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    dirs.append(home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    dirs += (data.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : data)
                .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : qAsConst(dirs)) {
        QFile file(dir + QStringLiteral("/mime/") + typeName + QStringLiteral(".xml"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != QLatin1String("comment"))
                continue;
            const QStringRef lang = xml.attributes().value(QStringLiteral("xml:lang"));
            if (lang == QLatin1String("ja") || lang.startsWith(QLatin1String("ja_")))
                return xml.readElementText();
        }
        return QString();
    }
    return QString();
}

// The Japanese description of a type. Where the database has none ("Manual
// page"), that of the nearest type it derives from, so no English word
// reaches the list; where no file of the database can be read, Qt's own.
QString japaneseComment(const QMimeType& type)
{
    const std::lock_guard<std::mutex> lock(japaneseCommentMutex);
    QMimeDatabase db;
    QList<QMimeType> level { type };
    for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
        QList<QMimeType> next;
        for (const QMimeType& t : qAsConst(level)) {
            auto found = japaneseComments.constFind(t.name());
            if (found == japaneseComments.constEnd())
                found = japaneseComments.insert(t.name(), japaneseCommentInFiles(t.name()));
            if (!found.value().isEmpty())
                return found.value();
            for (const QString& parent : t.parentMimeTypes())
                next.append(db.mimeTypeForName(parent));
        }
        level = next;
    }
    return type.comment();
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
    return japaneseComment(mimeTypeOfQuery(query));
}

bool platformSuffixIsAmbiguous(const QString& suffix)
{
    // Version numbers of libraries ("libc.so.6"), rotated logs ("syslog.1")
    // and manual pages ("ls.1") all end in a number.
    if (suffix.isEmpty())
        return false;
    for (const QChar c : suffix) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString platformFileTypeName(const QString& nativePath)
{
    QMimeDatabase db;
    // The whole name may say more than its last suffix ("*.so.[0-9]*" of
    // "ld-linux.so.2" against "*.[1-9]" of a manual page).
    const QMimeType byName = db.mimeTypeForFile(nativePath, QMimeDatabase::MatchExtension);
    if (byName != mimeTypeOfQuery(suffixQuery(nativePath)))
        return japaneseComment(byName);
    // A few bytes from the start of the file; an unreadable one gives the
    // default type and the name decides.
    const QMimeType byContent = db.mimeTypeForFile(nativePath, QMimeDatabase::MatchContent);
    // The content wins unless it says no more than the name does (a manual
    // page is text, so text content keeps it a manual page).
    const bool contentTells = byContent.isValid() && !byContent.isDefault()
        && byContent.name() != QLatin1String("text/plain") && !byName.inherits(byContent.name());
    return japaneseComment(contentTells ? byContent : byName);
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

namespace {
// The desktop ids a group of an association file ("mimeapps.list",
// "mimeinfo.cache") gives for any of the types.
bool listsProgramFor(const QString& file, const QStringList& groups, const QStringList& types)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = groups.contains(line);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0 || !types.contains(line.left(eq).trimmed()))
            continue;
        if (!line.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts).isEmpty())
            return true;
    }
    return false;
}

// A desktop entry of the folder that names one of the types (entries of a
// user's own folder are often not in its cache).
bool entryNamesType(const QString& folder, const QStringList& types)
{
    const QStringList entries = QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files);
    for (const QString& name : entries) {
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("MimeType=")))
                continue;
            const QStringList named = line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString& type : named) {
                if (types.contains(type))
                    return true;
            }
        }
    }
    return false;
}
} // namespace

QString platformNoProgramReason(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QStringList types { type.name() };
    types += type.aliases();
    types += type.allAncestors();
    const QStringList groups { QStringLiteral("[Default Applications]"), QStringLiteral("[Added Associations]") };
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        if (listsProgramFor(dir + QStringLiteral("/mimeapps.list"), groups, types))
            return QString();
    }
    const QStringList appDirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& dir : appDirs) {
        if (listsProgramFor(dir + QStringLiteral("/mimeapps.list"), groups, types)
            || listsProgramFor(dir + QStringLiteral("/mimeinfo.cache"), { QStringLiteral("[MIME Cache]") }, types))
            return QString();
    }
    if (!appDirs.isEmpty() && entryNamesType(appDirs.first(), types))
        return QString();
    return QCoreApplication::translate("Shell", "この種類のファイル（%1）を開くプログラムが登録されていません")
        .arg(japaneseComment(type));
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
