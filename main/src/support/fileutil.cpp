/*
 * Reads and writes whole files, walks folders, and handles paths both as text and as bytes.
 * Loading hands the content to a callback; saving opens a ReplacingFile, lets a callback supply
 * the content and commits it, passing a failure on through the reason pointer if there is one. The
 * folder walks all end in forEachEntry, where the visitor can stop them. fromNativeBytes and
 * toNativeBytes share one range of code units for bytes that are not UTF-8, and printableText and
 * visibleName recognise that range through isEscape.
 */
#include "fileutil.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QTextStream>

#include "support/logging.h"
#include "support/replacingfile.h"

#if defined(Q_OS_UNIX)
#include <cstdio>
#endif

bool loadJson(const QString& path, const JsonReader& reader)
{
    if (!isFile(path))
        return false;
    const QByteArray bytes = readAllBytes(path);
    // An unreadable file and an empty one look alike here; the reader runs for neither.
    if (bytes.isEmpty())
        return false;
    // A parse error yields an empty object, which the reader sees as "all keys absent".
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    reader(object);
    return true;
}

bool saveJson(const QString& path, const JsonWriter& writer, QString* reason)
{
    // Opened before the writer runs: if that fails the writer is not called at all, unlike the
    // callback in saveBinary.
    ReplacingFile file(path);
    if (!file.open()) {
        qCWarning(lcSupport).noquote() << QStringLiteral("%1 に保存できませんでした: 書き込み用に開けません (%2)")
                                              .arg(QFileInfo(path).absoluteFilePath(), file.failureReason());
        if (reason)
            *reason = file.failureReason();
        return false;
    }
    QJsonObject object;
    writer(object);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write counts as a failure, and the || then keeps commit() from running.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (reason)
            *reason = file.failureReason();
        return false;
    }
    return true;
}

// The stream's status is not looked at here, so a callback that cares about a missing or cut-off
// file has to check it itself.
void loadBinary(const QString& path, const StreamCallback& callback)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly); // a failed open still runs the callback on a dry stream
    QDataStream stream(&file);
    try {
        callback(stream);
    } catch (...) {
        file.close();
        throw;
    }
}

bool saveBinary(const QString& path, const StreamCallback& callback, QString* reason)
{
    // makePath reports nothing; a folder that could not be made shows up as the failed open below.
    makePath(parentPath(path));
    ReplacingFile file(path);
    if (!file.open()) {
        // The callback still runs, on a stream that goes nowhere.
        QDataStream nowhere;
        callback(nowhere);
        if (reason)
            *reason = file.failureReason();
        return false;
    }
    QDataStream stream(&file);
    callback(stream);
    // Only a complete write replaces the old file; anything else leaves it whole.
    if (stream.status() != QDataStream::Ok && !file.failed()) {
        // Reached when the stream failed but the file did not, so the file has no reason of its
        // own to pass on. If the file failed too, control goes on to commit(), and failureReason()
        // is used when that returns false.
        file.discard();
        if (reason)
            *reason = QCoreApplication::translate("ReplacingFile", "書き込みが途中で止まりました");
        return false;
    }
    if (!file.commit()) {
        if (reason)
            *reason = file.failureReason();
        return false;
    }
    return true;
}

QByteArray readAllBytes(const QString& path)
{
    // An empty result can mean an empty file or one that would not open.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString readText(const QString& path, int encoding)
{
    if (!isFile(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // The codec has to be set before readAll() decodes anything. Text mode turns "\r\n" into "\n".
    QTextStream stream(&file);
    if (encoding == 1 || encoding == 2)
        stream.setCodec("UTF-8");
    else if (encoding == 3)
        stream.setCodec("Shift-JIS");
    return stream.readAll();
}

void forEachEntry(
    const QString& folder, const QString& nameFilter, QDir::Filters filters, int recursive, const EntryVisitor& visitor)
{
    // Several patterns come in one text: "*.png;*.jpg" becomes two, and matching one of them is
    // enough.
    const QStringList patterns = nameFilter.split(QLatin1Char(';'));
    // Only the value 1 goes into sub-folders; 0, 2 or another number stays in the folder itself.
    const QDirIterator::IteratorFlags flags = recursive == 1
        ? (QDirIterator::Subdirectories | QDirIterator::FollowSymlinks)
        : QDirIterator::IteratorFlags(QDirIterator::FollowSymlinks);
    QDirIterator it(folder, patterns, filters, flags);
    while (it.hasNext()) {
        // A visitor returning false ends the whole walk, not just the current sub-folder.
        if (!visitor(it.next()))
            return;
    }
}

void forEachDir(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters,
    const EntryVisitor& visitor)
{
    // Without NoDotAndDotDot the walk could also report "." and ".." as folders.
    forEachEntry(folder, nameFilter, extraFilters | QDir::Dirs | QDir::NoDotAndDotDot, recursive, visitor);
}

void forEachFile(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters,
    const EntryVisitor& visitor)
{
    forEachEntry(folder, nameFilter, extraFilters | QDir::Files, recursive, visitor);
}

QStringList listDirs(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters)
{
    QStringList result;
    forEachDir(folder, nameFilter, recursive, extraFilters, [&result](const QString& path) {
        result.append(path);
        return true;
    });
    return result;
}

QStringList listFiles(const QString& folder, const QString& nameFilter, int recursive, QDir::Filters extraFilters)
{
    QStringList result;
    forEachFile(folder, nameFilter, recursive, extraFilters, [&result](const QString& path) {
        result.append(path);
        return true;
    });
    return result;
}

bool isDir(const QString& path)
{
    return QFileInfo(path).isDir();
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

void makePath(const QString& path)
{
    // An empty path names no folder (a bare file name's parent): nothing to make.
    if (path.isEmpty() || isDir(path))
        return;
    QDir dir;
    // Relative paths get their missing levels too, so a file two folders
    // below the working directory can be saved.
    {
        const QStringList parts = path.split(QLatin1Char('/'));
        QString prefix;
        for (int i = 0; i < parts.size(); ++i) {
            // mkdir makes a single level, so the path grows part by part: "/x/y" gives "", "/x"
            // and "/x/y", and the empty first one is skipped.
            prefix = i == 0 ? parts.at(0) : prefix + QLatin1Char('/') + parts.at(i);
            if (prefix.isEmpty() || parts.at(i).isEmpty())
                continue;
            if (!isDir(prefix))
                dir.mkdir(prefix);
        }
    }
    dir.mkdir(path);
}

bool renamePath(const QString& oldPath, const QString& newPath)
{
    if (isDir(oldPath)) {
        // A folder is renamed within its parent: only the last part of newPath is used.
        QDir parent(parentPath(oldPath));
        return parent.rename(fileName(oldPath), fileName(newPath));
    }
    // QFile::rename returns false when newPath already exists; it does not overwrite.
    if (isFile(oldPath))
        return QFile::rename(oldPath, newPath);
    // A symbolic link whose target is missing: Qt's file classes see no
    // entry, so the link itself is renamed, never over an existing name.
    if (!QFileInfo(oldPath).isSymLink())
        return false;
    // exists() looks through a link, so a link at newPath with a missing target is found only by
    // isSymLink(). The test has to come first because rename() below would silently replace an
    // existing file.
    const QFileInfo target(newPath);
    if (target.exists() || target.isSymLink())
        return false;
#if defined(Q_OS_UNIX)
    return ::rename(QFile::encodeName(oldPath).constData(), QFile::encodeName(newPath).constData()) == 0;
#else
    return false;
#endif
}

QString fileName(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.fileName();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString parentPath(const QString& path)
{
    const QFileInfo info(path);
    // An existing entry gives its absolute parent; for a missing one the text is cut, so "a/b.txt"
    // gives "a", and "b.txt" gives an empty text, which makePath takes as nothing to do.
    if (info.exists())
        return info.absoluteDir().path();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString baseName(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.baseName();
    // Without a slash lastIndexOf gives -1, and -1 + 1 = 0 keeps the whole path.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.left(dot);
}

QString currentDir()
{
    // canonicalPath() resolves links, so the result can differ from QDir::currentPath().
    return QDir(QDir::currentPath()).canonicalPath();
}

QString toNativePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QString result = path;
    // On POSIX the separator is already "/", and the text stays as it is.
    result.replace(QLatin1Char('/'), QDir::separator());
    return result;
}

QString toSlashPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

namespace {
// Added to a byte from 0x80 up, this gives U+DC80 to U+DCFF: low surrogates, which valid UTF-8
// never decodes to on their own.
constexpr char16_t escapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 when none.
int validSequence(const unsigned char* p, int left)
{
    // Read without a check, so `left` must be at least 1.
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; // nothing past U+10FFFF
    } else {
        // Continuation bytes in the lead's place (0x80 to 0xBF), 0xC0 and 0xC1, which could only
        // begin overlong forms, and everything from 0xF5 up.
        return 0;
    }
    // The length is tested first so that p[1] is not read past the end: E3 81 with nothing after
    // it gives 0, E3 81 82 gives 3.
    if (left < len || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < len; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return len;
}

bool isEscape(char16_t u)
{
    return u >= escapeBase + 0x80 && u <= escapeBase + 0xFF;
}
} // namespace

QString fromNativeBytes(const QByteArray& bytes)
{
    // Most names are valid: decode them in one go. A replacement character in
    // the result means either a real one or bytes that are not UTF-8.
    QString text = QString::fromUtf8(bytes);
    if (!text.contains(QChar::ReplacementCharacter))
        return text;
    text.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const int len = validSequence(p + i, size - i);
        if (len == 0) {
            // One byte is escaped and the scan resumes right after it: 61 FF 62 becomes "a",
            // U+DCFF, "b". ASCII bytes never get here, since validSequence returns 1 for them, so
            // the result stays within the range isEscape tests.
            text += QChar(char16_t(escapeBase + p[i]));
            ++i;
        } else {
            text += QString::fromUtf8(reinterpret_cast<const char*>(p + i), len);
            i += len;
        }
    }
    return text;
}

QByteArray toNativeBytes(const QString& text)
{
    const QChar* u = text.constData();
    const int size = text.size();
    bool escaped = false;
    // This also stops at the second half of a real pair such as U+1F480 (D83D DC80); that merely
    // sends the text through the loop below, which tells the two apart.
    for (int i = 0; i < size && !escaped; ++i)
        escaped = isEscape(u[i].unicode());
    if (!escaped)
        return text.toUtf8();
    QByteArray bytes;
    // A single unit takes at most three bytes and a pair four for its two units, so the buffer
    // need not grow.
    bytes.reserve(size * 3);
    for (int i = 0; i < size; ++i) {
        const char16_t c = u[i].unicode();
        // The pair must be tested before the escape: the second half of U+1F480 is U+DC80, which
        // would otherwise become the lone byte 80. Taken as a pair it gives F0 9F 92 80.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(u[i + 1].unicode())) {
            bytes += QString(u + i, 2).toUtf8();
            ++i;
        } else if (isEscape(c)) {
            // U+DCFF minus 0xDC00 is the byte FF again.
            bytes += char(c - escapeBase);
        } else {
            bytes += QString(u + i, 1).toUtf8();
        }
    }
    return bytes;
}

QString fromArgument(const QByteArray& argument)
{
#if defined(Q_OS_WIN)
    return QString::fromLocal8Bit(argument);
#else
    return fromNativeBytes(argument);
#endif
}

QString printableText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // -1 marks a character shown as it is; 0 could not, being the value of a NUL.
        int byte = -1;
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            byte = u;
        else if (isEscape(u))
            byte = u - escapeBase;
        if (byte < 0) {
            result += c;
            continue;
        }
        // Two hex digits, padded with a zero: a line feed becomes \x0a. A backslash already in the
        // text is not marked, so the result is for reading and cannot be turned back.
        result += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return result;
}

QString visibleName(const QString& text)
{
    // For display only: different bytes become the same character, so the result no longer leads
    // back to the entry.
    QString shown = text;
    for (QChar& c : shown) {
        if (isEscape(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}
