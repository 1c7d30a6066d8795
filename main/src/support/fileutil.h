#pragma once

#include <functional>

#include <QDir>
#include <QString>
#include <QStringList>

class QDataStream;
class QJsonObject;

// File, folder and path functions shared by every subsystem. Callback-based
// functions own the file for exactly one call, so callers never handle a
// QFile or its errors themselves. All paths use "/" separators.

using JsonReader = std::function<void(const QJsonObject&)>;
using JsonWriter = std::function<void(QJsonObject&)>;
using StreamCallback = std::function<void(QDataStream&)>;
using EntryVisitor = std::function<bool(const QString&)>;

bool loadJson(const QString& path, const JsonReader& reader);
// Written beside the file, synced and only then put in its place: on any
// failure the old file stays byte for byte, and *reason (when given) says why
// in the user's words. A symbolic link in the file's place is replaced, not
// written through.
bool saveJson(const QString& path, const JsonWriter& writer, QString* reason = nullptr);
void loadBinary(const QString& path, const StreamCallback& callback);
// As saveJson, after creating the missing parent folders. A stream left in a
// failed state by the callback counts as a failed save.
bool saveBinary(const QString& path, const StreamCallback& callback, QString* reason = nullptr);
QByteArray readAllBytes(const QString& path);
// encoding: 1 and 2 UTF-8, 3 Shift-JIS, anything else the locale's codec.
QString readText(const QString& path, int encoding);

void forEachEntry(const QString& folder, const QString& nameFilter, QDir::Filters filters, int recursive,
    const EntryVisitor& visitor);
void forEachDir(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters,
    const EntryVisitor& visitor);
void forEachFile(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters,
    const EntryVisitor& visitor);
QStringList listDirs(
    const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters = QDir::Filters());
QStringList listFiles(
    const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters = QDir::Filters());

bool isDir(const QString& path);
bool isFile(const QString& path);
void makePath(const QString& path);
bool renamePath(const QString& oldPath, const QString& newPath);
QString fileName(const QString& path);
QString parentPath(const QString& path);
QString baseName(const QString& path);
QString currentDir();
QString toNativePath(const QString& path);
// Every backslash becomes "/": for Windows path texts (link targets read from
// reparse data). A POSIX path never goes through it, since a backslash is an
// ordinary name character there; QDir::fromNativeSeparators is the safe form.
QString toSlashPath(const QString& path);

// A name or path as the system's bytes and back, without loss. Valid UTF-8
// reads as usual; each byte of a sequence that is not valid UTF-8 becomes the
// lone code unit U+DC80 + (byte - 0x80), which toNativeBytes turns back into
// that byte, so two names that differ in such bytes stay two names. Qt's own
// file classes cannot open such paths; use the system calls with
// toNativeBytes of the path.
QString fromNativeBytes(const QByteArray& bytes);
QByteArray toNativeBytes(const QString& text);
// A command-line argument as text: on POSIX with fromNativeBytes, so a folder
// name that is not valid UTF-8 keeps its bytes; elsewhere the locale's codec.
QString fromArgument(const QByteArray& argument);
// A text for a terminal or a log line: control characters (escape sequences
// that would retitle or clear the terminal, line breaks) as \xNN, and bytes
// kept by fromNativeBytes as the byte they stand for (\xff).
QString printableText(const QString& text);
// A name or path as a person sees it: every byte kept as such a code unit
// shows as U+FFFD, the replacement character.
QString visibleName(const QString& text);
