#pragma once

#include <QColor>
#include <QHash>
#include <QMimeDatabase>
#include <QString>
#include <QVector>

// The colour of a kind of file, by the top-level part of the MIME type its
// extension maps to (image, video, audio, text, application, font, other).
// The treemap, its legend and the kinds view use these colours alike. One
// object caches its answers per extension; it is not shared between threads.
class KindColours final {
public:
    struct LegendEntry {
        QString label;
        QColor colour;
    };

    // By extension as KindTotals groups it: lower case, "" for none.
    QColor forExtension(const QString& extension);
    // By a file's name or path.
    QColor forFileName(const QString& name);

    // The top-level MIME part an extension maps to ("" when none).
    QString groupOf(const QString& extension);

    // Every colour with its name, in a fixed order, for a legend.
    static QVector<LegendEntry> legend();
    // The colour of a top-level MIME part ("image", "video"...); grey for others.
    static QColor forGroup(const QString& topLevel);

private:
    QMimeDatabase m_mime;
    QHash<QString, QString> m_groups;
};
