#pragma once

#include <QFileInfo>
#include <QIcon>
#include <QString>
#include <QStringList>

class IShellPrompt;

// A file-system entry as the items hold it: the QFileInfo made once from the
// path (never refreshed) and the path text with "/" separators.
struct PathInfo {
    QFileInfo info;
    QString path;

    PathInfo() = default;
    explicit PathInfo(const QString& p)
        : info(p)
        , path(p)
    {
    }
};

// The operations the program asks of the desktop shell and the kernel. One
// seam: a Windows source and a POSIX source answer the same calls.

// The code of a move to the trash that the user declined.
constexpr int kTrashCancelled = 1223;
// The code of a move to the trash that could not be done (POSIX).
constexpr int kTrashFailed = 5;

// 0 on success, the shell's non-zero code otherwise, -1 when the path is
// neither an existing file nor folder. On POSIX, silent == false first asks
// through the installed prompt (so on the GUI thread); "No" gives
// kTrashCancelled. On POSIX a symbolic link (even a broken one) is moved as a
// link, and *reason (when given) says in the user's words why nothing moved.
int moveToTrash(const QString& path, bool silent, QString* reason = nullptr);
QString volumeLabel(const QString& rootPath);
// The shell's description of the file's type, cached per suffix; any thread.
// Where the suffix says too little (a number, as in "ld-linux.so.2"), the
// file's content decides and nothing is cached.
QString fileTypeName(const QString& path);
// True when fileTypeName of names with this suffix depends on the file, so a
// caller must not keep one answer per suffix either.
bool fileTypeNameDependsOnContent(const QString& suffix);
// The small icon of a drive root, folder or file, cached by kind; any thread.
// On POSIX no pixmap is made here: the pictures are drawn when it is painted.
QIcon fileIcon(const QString& path);
bool isLink(const PathInfo& pathInfo);
QString linkTarget(const PathInfo& pathInfo);
QString readJunctionTarget(const QString& path);
// Starts a program with one parameter, never through a command shell. The
// program runs in workingDir (empty: the caller's), without changing ours.
void shellOpen(const QString& file, const QString& parameters, const QString& workingDir = QString());
// Opens a file or folder with the desktop's program for it; when that is not
// possible the status bar says why (and what to install when the desktop's
// opener is missing).
void openLocalFile(const QString& path);
void showProperties(const QString& path);
// The prompt that asks a person (not owned; null: nobody to ask, so a move
// to the trash that should ask is refused and no properties are shown).
void setShellPrompt(IShellPrompt* prompt);
IShellPrompt* shellPrompt();
// A kilobyte count with grouped digits and " KB", rounded up; 64 bits wide.
QString sizeText(qint64 bytes);

// POSIX: the freedesktop icon theme fileIcon reads, and the folders it is
// searched in. Set once at start-up, before any icon is asked for; until then
// the standard folders and the first installed well-known theme are used.
// No effect on Windows, where the shell draws the icons.
void setFileIconTheme(const QString& themeName, const QStringList& searchPaths, const QStringList& fallbackPaths);

// How often the platform has been asked for an icon and for a type
// description since the process started: the caches keep these low.
int fileIconQueryCount();
int fileTypeNameQueryCount();
