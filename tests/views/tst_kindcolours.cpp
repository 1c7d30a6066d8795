/*
 * Runs a table of file names through KindColours and requires its lookups to agree: the group of
 * an extension, the colour of a whole path, and the colours of the bare name and of the extension
 * alone. A second test goes the other way, from the legend back to the groups, by comparing sets
 * of RGB values. No widget is involved, so the GUI-less test main is enough.
 */
#include <QSet>
#include <QtTest>

#include "views/kindcolours.h"

// One colour per kind of file, the same for an extension and a file name that
// carries it, and every colour in use named once in the legend.
class TestKindColours : public QObject {
    Q_OBJECT

private:
    static QSet<QRgb> legendColours()
    {
        QSet<QRgb> colours;
        for (const KindColours::LegendEntry& entry : KindColours::legend()) {
            if (!entry.label.isEmpty())
                colours.insert(entry.colour.rgb());
        }
        return colours;
    }

private slots:
    void groups_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("group");
        QTest::newRow("photo") << "IMG_0001.JPG"
                               << "image";
        QTest::newRow("film") << "clip.mkv"
                              << "video";
        QTest::newRow("song") << "a.flac"
                              << "audio";
        QTest::newRow("source") << "main.cpp"
                                << "text";
        QTest::newRow("archive") << "backup.tar.gz"
                                 << "application";
        QTest::newRow("no extension") << "Makefile"
                                      << "";
        QTest::newRow("dot file") << ".bashrc"
                                  << "";
        QTest::newRow("unknown") << "x.zzqqyy"
                                 << "";
    }
    void groups()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, group);
        KindColours colours;
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        // "backup.tar.gz" gives "gz"; ".bashrc" has its dot at 0 and "Makefile" has none (-1), so
        // both give an empty extension.
        const QString extension = dot > 0 ? fileName.mid(dot + 1).toLower() : QString();
        QCOMPARE(colours.groupOf(extension), group);
        QCOMPARE(colours.forFileName(QStringLiteral("/some/folder/") + fileName), KindColours::forGroup(group));
        QCOMPARE(colours.forExtension(extension), colours.forFileName(fileName));
    }

    void legendNamesEveryColour()
    {
        const QSet<QRgb> named = legendColours();
        // The set merges equal RGB values and leaves out entries without a label, so the sizes
        // match only when every entry is labelled and no two share a colour.
        QCOMPARE(named.size(), KindColours::legend().size());
        for (const char* group : { "image", "video", "audio", "text", "application", "font", "other" })
            QVERIFY2(named.contains(KindColours::forGroup(QLatin1String(group)).rgb()), group);
    }
};

QTEST_GUILESS_MAIN(TestKindColours)
#include "tst_kindcolours.moc"
