#include <QtTest>

#include "filedb/drivecache.h"
#include "filedb/folderindex.h"
#include "filedb/treemapcontent.h"
#include "support/treemaplayout.h"
#include "views/kindcolours.h"
#include "views/treemappainter.h"
#include "testutil.h"

using Block = TreemapLayout::Block;
using Entry = TreemapLayout::Entry;
using Kind = TreemapLayout::Kind;

// The treemap of files, without drawing: the files of every folder in view
// as rectangles of their own, coloured by kind, one kind standing out.
class TestTreemapFiles : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString root;
    FolderIndex index;

    TreemapLayout layoutOf(const QString& folder, const QSize& size) const { return layoutOf(folder, size, index); }

    static TreemapLayout layoutOf(const QString& folder, const QSize& size, const FolderIndex& index)
    {
        const int minSide = TreemapLayout::Options().minSide;
        const QRect area(QPoint(0, 0), size);
        const TreemapContent::Top top
            = TreemapContent::top(folder, index, SizeBasis::Length, TreemapContent::fileSlots(area, 1, 1, minSide));
        TreemapLayout layout;
        const FolderIndex& records = index;
        layout.build(top.entries, area,
            TreemapLayout::AreaChildSource([&records, minSide](const Entry& f, const QRect& inner) {
                return TreemapContent::inside(
                    records, f, SizeBasis::Length, TreemapContent::fileSlots(inner, f.size, f.files, minSide));
            }),
            TreemapLayout::Options());
        return layout;
    }

    // The layout as the widget makes it: files too small for the picture
    // only counted while listing.
    static TreemapLayout boundedLayoutOf(const QString& folder, const QSize& size, const FolderIndex& records)
    {
        const int minSide = TreemapLayout::Options().minSide;
        const QRect area(QPoint(0, 0), size);
        const TreemapContent::Top top = TreemapContent::top(
            folder, records, SizeBasis::Length, TreemapContent::fileSlots(area, 1, 1, minSide), area, minSide);
        TreemapLayout layout;
        layout.build(top.entries, area,
            TreemapLayout::AreaChildSource([&records, minSide](const Entry& f, const QRect& inner) {
                return TreemapContent::inside(records, f, SizeBasis::Length,
                    TreemapContent::fileSlots(inner, f.size, f.files, minSide), inner, minSide);
            }),
            TreemapLayout::Options());
        return layout;
    }

    static const Block* blockOf(const TreemapLayout& layout, const QString& path)
    {
        for (const Block& b : layout.blocks())
            if (b.path == path)
                return &b;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        root = tmp.path() + QStringLiteral("/r");
        testutil::mkfile(root, QStringLiteral("photos/a.png"), 400000);
        testutil::mkfile(root, QStringLiteral("photos/b.jpg"), 200000);
        testutil::mkfile(root, QStringLiteral("photos/deeper/c.png"), 100000);
        testutil::mkfile(root, QStringLiteral("music/d.mp3"), 300000);
        testutil::mkfile(root, QStringLiteral("music/readme"), 100000);
        testutil::mkfile(root, QStringLiteral("notes.txt"), 200000);
        DriveCache cache;
        cache.setSize(root, 1300000, 200000);
        cache.setSize(root + QStringLiteral("/photos"), 700000, 600000);
        cache.setSize(root + QStringLiteral("/photos/deeper"), 100000, 100000);
        cache.setSize(root + QStringLiteral("/music"), 400000, 400000);
        index = FolderIndex(cache);
    }

    void everyFileItsOwnRectangle()
    {
        const QSize size(800, 600);
        const TreemapLayout layout = layoutOf(root, size);
        const QStringList files { QStringLiteral("photos/a.png"), QStringLiteral("photos/b.jpg"),
            QStringLiteral("photos/deeper/c.png"), QStringLiteral("music/d.mp3"), QStringLiteral("music/readme"),
            QStringLiteral("notes.txt") };
        const double pixels = double(size.width()) * size.height();
        for (const QString& rel : files) {
            const Block* b = blockOf(layout, root + QLatin1Char('/') + rel);
            QVERIFY2(b, qPrintable(rel));
            QCOMPARE(b->kind, Kind::File);
            QCOMPARE(b->length, b->size);
            QVERIFY(b->allocated >= 0);
            // Inside its folder's frame.
            if (b->parent >= 0)
                QVERIFY(layout.blocks().at(b->parent).rect.contains(b->rect));
            // Frames take a little: the area stays near the file's share.
            const double share = double(b->rect.width()) * b->rect.height() / pixels;
            QVERIFY2(share > double(b->size) / 1300000 * 0.75 && share <= double(b->size) / 1300000 * 1.02,
                qPrintable(QStringLiteral("%1 %2").arg(rel).arg(share)));
        }
        // No folder is left as one block of its files.
        for (const Block& b : layout.blocks())
            QVERIFY(b.kind != Kind::Files);
        // Folders keep their frames.
        const Block* photos = blockOf(layout, root + QStringLiteral("/photos"));
        QVERIFY(photos && photos->kind == Kind::Folder);
    }

    void coloursByKind()
    {
        const TreemapLayout layout = layoutOf(root, QSize(800, 600));
        KindColours kinds;
        const QColor image = KindColours::forGroup(QStringLiteral("image"));
        const QColor audio = KindColours::forGroup(QStringLiteral("audio"));
        const QColor text = KindColours::forGroup(QStringLiteral("text"));
        QCOMPARE(
            TreemapPainter::fileColour(kinds, blockOf(layout, root + QStringLiteral("/photos/a.png"))->path, QString()),
            image);
        QCOMPARE(
            TreemapPainter::fileColour(kinds, blockOf(layout, root + QStringLiteral("/photos/b.jpg"))->path, QString()),
            image);
        QCOMPARE(
            TreemapPainter::fileColour(kinds, blockOf(layout, root + QStringLiteral("/music/d.mp3"))->path, QString()),
            audio);
        QCOMPARE(
            TreemapPainter::fileColour(kinds, blockOf(layout, root + QStringLiteral("/notes.txt"))->path, QString()),
            text);
        // The legend names each of these colours.
        QStringList legend;
        for (const KindColours::LegendEntry& e : KindColours::legend())
            legend << e.colour.name();
        QVERIFY(legend.contains(image.name()) && legend.contains(audio.name()) && legend.contains(text.name()));
    }

    void highlight_data()
    {
        QTest::addColumn<QString>("highlight");
        QTest::addColumn<QStringList>("standing");
        QTest::newRow("none") << QString()
                              << QStringList { "photos/a.png", "photos/b.jpg", "photos/deeper/c.png", "music/d.mp3",
                                     "music/readme", "notes.txt" };
        QTest::newRow("png") << QStringLiteral("png") << QStringList { "photos/a.png", "photos/deeper/c.png" };
        QTest::newRow("without extension") << QStringLiteral("") << QStringList { "music/readme" };
        QTest::newRow("not there") << QStringLiteral("doc") << QStringList();
    }

    void highlight()
    {
        QFETCH(QString, highlight);
        QFETCH(QStringList, standing);
        const TreemapLayout layout = layoutOf(root, QSize(800, 600));
        KindColours kinds;
        int files = 0;
        for (const Block& b : layout.blocks()) {
            if (b.kind != Kind::File)
                continue;
            ++files;
            const QString rel = b.path.mid(root.size() + 1);
            const bool stands = standing.contains(rel);
            QCOMPARE(TreemapPainter::ofKind(b.path, highlight), stands);
            const QColor colour = TreemapPainter::fileColour(kinds, b.path, highlight);
            QCOMPARE(colour == kinds.forFileName(b.path), stands);
            // A faded colour is paler than the kind's own.
            if (!stands)
                QVERIFY(colour.saturation() <= kinds.forFileName(b.path).saturation()
                    && colour.lightness() > kinds.forFileName(b.path).lightness());
        }
        QCOMPARE(files, 6);
    }

    // A folder of many files gives no more rectangles than the pixels hold;
    // the rest is one gathered block that still has all the bytes.
    void manyFilesBoundedByPixels()
    {
        const QString many = tmp.path() + QStringLiteral("/many");
        const int count = 6000;
        // A few large ones that get blocks, and thousands too small to.
        for (int i = 0; i < count; ++i)
            testutil::mkfile(many, QStringLiteral("f%1.txt").arg(i), i < 5 ? 2000000 : 1000 + i);
        const QSize size(200, 150);
        const TreemapLayout layout = layoutOf(many, size);
        const int room = TreemapContent::fileSlots(QRect(QPoint(0, 0), size), 1, 1, 4);
        int fileBlocks = 0;
        int others = 0;
        int gathered = 0;
        for (const Block& b : layout.blocks()) {
            if (b.kind == Kind::File)
                ++fileBlocks;
            if (b.kind == Kind::Other) {
                ++others;
                QVERIFY(b.count >= count - room);
                gathered = b.count;
            }
        }
        QCOMPARE(gathered + fileBlocks, count);
        QVERIFY(fileBlocks >= 5 && fileBlocks <= room);
        QCOMPARE(others, 1);
    }

    // Files too small for a block of their own are only counted while
    // listing: the picture is the very same as when every file is kept, also
    // when the folders hold less than their records say (the bound judged by
    // the records would be too high: they are listed again).
    void tooSmallFilesOnlyCounted_data()
    {
        QTest::addColumn<int>("recordedTimes");
        QTest::newRow("records as on the disk") << 1;
        QTest::newRow("records of a larger past") << 40;
    }

    void tooSmallFilesOnlyCounted()
    {
        QFETCH(int, recordedTimes);
        QTemporaryDir own;
        const QString folder = own.path() + QStringLiteral("/f");
        qint64 topFiles = 0;
        qint64 subFiles = 0;
        testutil::mkfile(folder, QStringLiteral("large.bin"), 3000000);
        topFiles += 3000000;
        testutil::mkfile(folder, QStringLiteral("sub/medium.bin"), 900000);
        subFiles += 900000;
        for (int i = 0; i < 400; ++i) {
            const qint64 bytes = 100 + (i * 7919) % 20000;
            testutil::mkfile(folder, QStringLiteral("t%1.txt").arg(i), bytes);
            topFiles += bytes;
            testutil::mkfile(folder, QStringLiteral("sub/s%1.png").arg(i), bytes * 2);
            subFiles += bytes * 2;
        }
        DriveCache cache;
        cache.setSize(folder, (topFiles + subFiles) * recordedTimes, topFiles * recordedTimes);
        cache.setSize(folder + QStringLiteral("/sub"), subFiles * recordedTimes, subFiles * recordedTimes);
        const FolderIndex records(cache);
        const QSize size(400, 300);
        // The bound leaves out most of the small files here.
        const qint64 least = TreemapContent::leastDrawn(QRect(QPoint(0, 0), size), topFiles + subFiles, 4);
        QVERIFY(least > 1000 && least < 20000);

        const TreemapLayout all = layoutOf(folder, size, records);
        const TreemapLayout bounded = boundedLayoutOf(folder, size, records);
        int files = 0;
        for (const Block& b : all.blocks())
            files += b.kind == Kind::File ? 1 : 0;
        QVERIFY(files > 20);
        QVERIFY(blockOf(bounded, folder + QStringLiteral("/large.bin")));
        QVERIFY(blockOf(bounded, folder + QStringLiteral("/sub/medium.bin")));
        // No file that gets a block of its own when every file is kept is
        // below the bound of the rectangle it is laid out in (its folder's
        // inside), shared by the folder's recorded bytes or, when the folder
        // holds less now, by what it holds.
        const TreemapLayout::Options options;
        const qint64 topTotal = std::min((topFiles + subFiles) * recordedTimes, topFiles + subFiles * recordedTimes);
        for (const Block& b : all.blocks()) {
            if (b.kind != Kind::File)
                continue;
            const QRect within = b.parent < 0 ? QRect(QPoint(0, 0), size)
                                              : TreemapLayout::innerRect(all.blocks().at(b.parent).rect, options);
            const qint64 shared = b.parent < 0 ? topTotal : std::min(all.blocks().at(b.parent).size, subFiles);
            QVERIFY2(b.size >= TreemapContent::leastDrawn(within, shared, options.minSide), qPrintable(b.path));
        }
        // The same files get blocks of their own, but for a few at the
        // smallest size drawn whose place shifts (the gathered block starts
        // larger); every byte is in the picture.
        const auto drawn = [](const TreemapLayout& layout) {
            QMap<QString, QRect> files;
            for (const Block& b : layout.blocks())
                if (b.kind == Kind::File)
                    files.insert(b.path, b.rect);
            return files;
        };
        const auto levelBytes = [](const TreemapLayout& layout) {
            qint64 sum = 0;
            for (const Block& b : layout.blocks())
                sum += b.depth == 0 ? b.size : 0;
            return sum;
        };
        const QMap<QString, QRect> fromAll = drawn(all);
        const QMap<QString, QRect> fromBounded = drawn(bounded);
        int shifted = 0;
        const auto compare = [&](const QMap<QString, QRect>& one, const QMap<QString, QRect>& other) {
            for (auto it = one.cbegin(); it != one.cend(); ++it) {
                if (other.contains(it.key()))
                    continue;
                ++shifted;
                QVERIFY2(it.value().width() * it.value().height() <= 4 * options.minSide * options.minSide,
                    qPrintable(it.key()));
            }
        };
        compare(fromAll, fromBounded);
        compare(fromBounded, fromAll);
        QVERIFY2(shifted <= fromAll.size() / 20, qPrintable(QString::number(shifted)));
        QCOMPARE(levelBytes(bounded), levelBytes(all));
    }
};

QTEST_MAIN(TestTreemapFiles)
#include "tst_treemapfiles.moc"
