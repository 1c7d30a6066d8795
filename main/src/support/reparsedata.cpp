/*
 * Turns the raw reparse block of a link into a readable path. reparseTargetPath runs the steps in
 * order: the name is cut out of the block, its prefix dropped, a leading volume name swapped for a
 * mount path, and the separators made uniform last, because the volume pattern looks for a
 * backslash.
 */
#include "reparsedata.h"

#include <QRegularExpression>
#include <QtEndian>

#include "support/fileutil.h"

namespace {

quint16 readU16(const QByteArray& block, int at)
{
    return qFromLittleEndian<quint16>(block.constData() + at);
}

} // namespace

quint32 reparseTag(const QByteArray& block)
{
    if (block.size() < 4)
        return 0;
    return qFromLittleEndian<quint32>(block.constData());
}

QString reparseSubstituteName(const QByteArray& block)
{
    const quint32 tag = reparseTag(block);
    int pathArea = 0;
    if (tag == kReparseTagMountPoint)
        pathArea = 16;
    else if (tag == kReparseTagSymlink)
        pathArea = 20;
    else
        return QString();
    // Also makes sure that bytes 8 to 11, read next, exist.
    if (block.size() < pathArea)
        return QString();
    const int offset = readU16(block, 8);
    const int length = readU16(block, 10);
    // A block that names more bytes than it holds is damaged: read nothing
    // rather than past its end.
    if (pathArea + offset + length > block.size())
        return QString();
    // Two bytes make one UTF-16 unit; an odd last byte is dropped.
    QString name(length / 2, Qt::Uninitialized);
    const char* bytes = block.constData() + pathArea + offset;
    for (int i = 0; i < name.size(); ++i)
        name[i] = QChar(qFromLittleEndian<quint16>(bytes + 2 * i));
    return name;
}

QString removeLongPathPrefix(const QString& text)
{
    if (text.size() < 4)
        return text;
    const QChar sep = text.at(0);
    if (sep != QLatin1Char('\\') && sep != QLatin1Char('/'))
        return text;
    if (text.at(2) != QLatin1Char('?') || text.at(3) != sep)
        return text;
    if (text.at(1) != sep && text.at(1) != QLatin1Char('?'))
        return text;
    QString rest = text.mid(4);
    // "UNC\server\share" loses two letters, and the "C" left in front becomes the separator:
    // "\\server\share".
    if (rest.size() >= 4 && rest.startsWith(QLatin1String("UNC")) && rest.at(3) == sep) {
        rest.remove(0, 2);
        rest[0] = sep;
    }
    return rest;
}

int volumeNameLength(const QString& text)
{
    // The closing backslash counts towards the length, so a root such as "D:\" replaces the match
    // without doubling it.
    static const QRegularExpression volume(
        QStringLiteral("^Volume\\{([a-z]|[0-9]|-)+\\}\\\\"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = volume.match(text);
    return match.hasMatch() ? match.capturedLength(0) : 0;
}

QString volumeGuidPath(const QString& volumeName)
{
    return QStringLiteral("\\\\?\\") + volumeName;
}

QString reparseTargetPath(const QByteArray& block, const VolumeRootLookup& lookup)
{
    QString text = removeLongPathPrefix(reparseSubstituteName(block));
    const int volumeLength = volumeNameLength(text);
    if (volumeLength > 0 && lookup) {
        // With no mount path found, the volume name stays in the result.
        const QString root = lookup(volumeGuidPath(text.left(volumeLength)));
        if (!root.isEmpty())
            text.replace(0, volumeLength, root);
    }
    return toSlashPath(text);
}
