/*
 * Turns a file extension into a colour by asking the MIME database for its type and matching the
 * part before the slash against a fixed table. A name is cut down to its extension, the extension
 * to a group and the group to a colour; the group found is remembered per extension. The legend
 * reads the same table, so labels and colours stay in step.
 */
#include "kindcolours.h"

#include <QCoreApplication>

#include "filedb/kindtotals.h"

namespace {
struct Group {
    const char* topLevel;
    const char* label;
    QRgb colour;
};

const Group groups[] = {
    { "image", QT_TRANSLATE_NOOP("KindColours", "画像"), qRgb(0x5c, 0xa0, 0x5c) },
    { "video", QT_TRANSLATE_NOOP("KindColours", "動画"), qRgb(0x9c, 0x64, 0xb4) },
    { "audio", QT_TRANSLATE_NOOP("KindColours", "音声"), qRgb(0xe0, 0x9c, 0x3c) },
    { "text", QT_TRANSLATE_NOOP("KindColours", "テキスト"), qRgb(0x58, 0x8c, 0xd0) },
    { "application", QT_TRANSLATE_NOOP("KindColours", "アプリケーション・データ"), qRgb(0xc4, 0x62, 0x5e) },
    { "font", QT_TRANSLATE_NOOP("KindColours", "フォント"), qRgb(0x3c, 0xa8, 0xa8) },
};

const QRgb otherColour = qRgb(0x9a, 0x9a, 0x9a);
} // namespace

QColor KindColours::forGroup(const QString& topLevel)
{
    for (const Group& group : groups) {
        if (topLevel == QLatin1String(group.topLevel))
            return QColor(group.colour);
    }
    return QColor(otherColour);
}

QString KindColours::groupOf(const QString& extension)
{
    const auto known = m_groups.constFind(extension);
    if (known != m_groups.cend())
        return *known;
    QString group;
    if (!extension.isEmpty()) {
        // MatchExtension goes by the name alone, so no file "x.png" has to exist: its type
        // image/png gives the group "image".
        const QMimeType type = m_mime.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        if (!type.isDefault())
            group = type.name().section(QLatin1Char('/'), 0, 0);
    }
    // An extension without a known type is stored too, as "", so it is looked up only once.
    m_groups.insert(extension, group);
    return group;
}

QColor KindColours::forExtension(const QString& extension)
{
    return forGroup(groupOf(extension));
}

QColor KindColours::forFileName(const QString& name)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
    const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return forExtension(KindTotals::extensionOf(fileName));
}

QVector<KindColours::LegendEntry> KindColours::legend()
{
    QVector<LegendEntry> entries;
    for (const Group& group : groups)
        entries.append({ QCoreApplication::translate("KindColours", group.label), QColor(group.colour) });
    entries.append({ QCoreApplication::translate("KindColours", "その他"), QColor(otherColour) });
    return entries;
}
