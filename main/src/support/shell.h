#pragma once

#include <QFileInfo>
#include <QIcon>
#include <QString>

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

// 0 on success, the shell's non-zero code otherwise, -1 when the path is
// neither an existing file nor folder. On POSIX, silent == false asks first.
int moveToTrash(const QString& path, bool silent);
QString volumeLabel(const QString& rootPath);
// The shell's description of the file's type, cached per suffix. Not locked:
// one thread at a time.
QString fileTypeName(const QString& path);
// The small icon of a drive root, folder or file, cached by kind; any thread.
QIcon fileIcon(const QString& path);
bool isLink(const PathInfo& pathInfo);
QString linkTarget(const PathInfo& pathInfo);
QString readJunctionTarget(const QString& path);
// Starts a program with one parameter, never through a command shell. The
// program runs in workingDir (empty: the caller's), without changing ours.
void shellOpen(const QString& file, const QString& parameters, const QString& workingDir = QString());
void openLocalFile(const QString& path);
void showProperties(const QString& path);
// A kilobyte count with grouped digits and " KB".
QString sizeText(qint64 bytes);
