/*
 * Exercises TreemapLayout from plain geometry up to whole trees. squarify() and squarifyPixels()
 * are checked on bare size lists, first in fractions and then on pixels, where the rectangles must
 * cover the area without gap or overlap. build() is then given entries and, where folders matter,
 * a callback that supplies their children; the tests read the result as the flat list in blocks(),
 * where a block names its parent by index and parents come before their children. blockAt() is
 * checked against that same list.
 */
#include <algorithm>
#include <cmath>

#include <QtTest>

#include "support/treemaplayout.h"

using Entry = TreemapLayout::Entry;
using Kind = TreemapLayout::Kind;

Q_DECLARE_METATYPE(QVector<qint64>)
Q_DECLARE_METATYPE(TreemapLayout::Kind)

// The squarified layout: rectangles that tile their area, areas in proportion
// to the sizes, the aspect ratios of the algorithm's published example, no
// rectangle for nothing, bounded depth and the hit test.
class TestTreemapLayout : public QObject {
    Q_OBJECT

    static double aspect(const QRectF& r) { return std::max(r.width() / r.height(), r.height() / r.width()); }

private slots:
    void paperExample()
    {
        // Sizes 6, 6, 4, 3, 2, 2, 1 in a 6 by 4 rectangle: rows [6 6] on the
        // left, [4 3] at the top of the rest, then 2, 2 and 1 side by side.
        const QVector<double> sizes { 6, 6, 4, 3, 2, 2, 1 };
        // The sizes add up to 24, the area of the rectangle, so each size is its own area. The two
        // 6s fill a column 12 / 4 = 3 wide, 2 high each, ratio 1.5. Taking the 4 in as well would
        // make the column 4 wide and the 4 only 1 high, ratio 4, so the column is closed.
        const QVector<QRectF> rects = TreemapLayout::squarify(sizes, QRectF(0, 0, 6, 4));
        QCOMPARE(rects.size(), 7);
        // The worst ratio decides whether a row grows: the 4 alone in the 3 wide rest has 9/4,
        // with the 3 beside it the worst is 49/27, and with a 2 added it would be 4.5. So the row
        // is [4 3], 7/3 high.
        const QVector<double> ratios { 1.5, 1.5, 49.0 / 36, 49.0 / 27, 25.0 / 18, 25.0 / 18, 25.0 / 9 };
        for (int i = 0; i < 7; ++i)
            QVERIFY2(std::abs(aspect(rects.at(i)) - ratios.at(i)) < 1e-9,
                qPrintable(QStringLiteral("block %1: %2").arg(i).arg(aspect(rects.at(i)))));
        // What is left then is 3 by 5/3, so the pieces run along its 5/3 height: a 2 takes 2 /
        // (5/3) = 1.2 of the width and the 1 takes 0.6. Two 2s stacked would have ratio 2.88,
        // worse than 25/18, so each stands alone.
        const QVector<QRectF> expected { QRectF(0, 0, 3, 2), QRectF(0, 2, 3, 2), QRectF(3, 0, 12.0 / 7, 7.0 / 3),
            QRectF(3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3), QRectF(3, 7.0 / 3, 1.2, 5.0 / 3),
            QRectF(4.2, 7.0 / 3, 1.2, 5.0 / 3), QRectF(5.4, 7.0 / 3, 0.6, 5.0 / 3) };
        for (int i = 0; i < 7; ++i) {
            const QRectF& r = rects.at(i);
            const QRectF& e = expected.at(i);
            QVERIFY2(std::abs(r.x() - e.x()) < 1e-9 && std::abs(r.y() - e.y()) < 1e-9
                    && std::abs(r.width() - e.width()) < 1e-9 && std::abs(r.height() - e.height()) < 1e-9,
                qPrintable(QStringLiteral("block %1").arg(i)));
        }
    }

    void orderOfInputKept()
    {
        // The same sizes shuffled get the same rectangles, each at its own index.
        const QVector<QRectF> sorted = TreemapLayout::squarify({ 6, 6, 4, 3, 2, 2, 1 }, QRectF(0, 0, 6, 4));
        const QVector<QRectF> shuffled = TreemapLayout::squarify({ 1, 4, 6, 2, 3 }, QRectF(0, 0, 6, 4));
        QCOMPARE(shuffled.size(), 5);
        // The sizes total 16 on 24 units of area, a scale of 1.5: the 4 at index 1 gets 6, the 6
        // at index 2 gets 9.
        QVERIFY(std::abs(shuffled.at(1).width() * shuffled.at(1).height() - 4 * 24.0 / 16) < 1e-9);
        QVERIFY(std::abs(shuffled.at(2).width() * shuffled.at(2).height() - 6 * 24.0 / 16) < 1e-9);
        // Alone it is 9 / 4 = 2.25 wide, ratio 1.78; with the 4 in the same column the worst ratio
        // would be 2.34, so it keeps the full height.
        QCOMPARE(shuffled.at(2).height(), 4.0); // the largest starts the first column
        QVERIFY(!sorted.at(0).isNull());
    }

    void tilesExactly_data()
    {
        QTest::addColumn<QVector<qint64>>("sizes");
        QTest::addColumn<QRect>("area");
        QTest::newRow("paper") << QVector<qint64> { 6, 6, 4, 3, 2, 2, 1 } << QRect(0, 0, 60, 40);
        QTest::newRow("offset") << QVector<qint64> { 100, 50, 25, 12, 6, 3 } << QRect(17, 9, 123, 77);
        QTest::newRow("one") << QVector<qint64> { 42 } << QRect(0, 0, 31, 7);
        QTest::newRow("equal") << QVector<qint64>(37, 1000) << QRect(0, 0, 97, 61);
        QTest::newRow("tall") << QVector<qint64> { 9, 1, 1, 1, 5, 5, 300, 2 } << QRect(3, 3, 20, 200);
        QVector<qint64> skewed;
        // A fixed formula gives the same uneven, unsorted sizes on each run: 1, 7,920, 31,677 and
        // so on. The added 1 keeps a size from being zero.
        for (int i = 0; i < 200; ++i)
            skewed << qint64(1) + (qint64(i) * i * 7919) % 100000;
        QTest::newRow("200 skewed") << skewed << QRect(0, 0, 640, 480);
        // 17 and 5 bytes out of seven trillion come to far less than a pixel; their rectangles may
        // be empty, but the result must still have an entry for each size.
        QTest::newRow("huge bytes") << QVector<qint64> { 4000000000000LL, 3000000000000LL, 17, 5 }
                                    << QRect(0, 0, 300, 200);
    }

    void tilesExactly()
    {
        QFETCH(QVector<qint64>, sizes);
        QFETCH(QRect, area);
        const QVector<QRect> rects = TreemapLayout::squarifyPixels(sizes, area);
        QCOMPARE(rects.size(), sizes.size());
        // Every pixel of the area belongs to exactly one rectangle.
        QVector<int> cover(area.width() * area.height(), 0);
        qint64 sum = 0;
        for (const QRect& r : rects) {
            if (r.isEmpty())
                continue;
            // Has to come before the counting: a rectangle outside the area would give wrong
            // indexes into cover.
            QVERIFY2(area.contains(r),
                qPrintable(QStringLiteral("%1,%2 %3x%4 outside").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
            sum += qint64(r.width()) * r.height();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    ++cover[(y - area.top()) * area.width() + (x - area.left())];
        }
        // The sum alone could hide an overlap that makes up for a gap; the count below, where each
        // pixel must have exactly 1, can't be fooled that way.
        QCOMPARE(sum, qint64(area.width()) * area.height());
        QCOMPARE(int(std::count(cover.cbegin(), cover.cend(), 1)), cover.size());
    }

    void areasProportional_data() { tilesExactly_data(); }

    void areasProportional()
    {
        QFETCH(QVector<qint64>, sizes);
        QFETCH(QRect, area);
        double total = 0;
        for (qint64 s : qAsConst(sizes))
            total += double(s);
        const double scale = double(area.width()) * area.height() / total;
        // Unrounded: exactly in proportion.
        QVector<double> weights;
        for (qint64 s : qAsConst(sizes))
            weights << double(s);
        const QVector<QRectF> exact
            = TreemapLayout::squarify(weights, QRectF(area.x(), area.y(), area.width(), area.height()));
        for (int i = 0; i < sizes.size(); ++i) {
            const double expected = double(sizes.at(i)) * scale;
            // The tolerance is relative for large blocks but never below 1e-6, because an expected
            // area may be tiny: 17 bytes in the huge row come to about 1.5e-7 pixels.
            QVERIFY(std::abs(exact.at(i).width() * exact.at(i).height() - expected) <= 1e-6 * std::max(1.0, expected));
        }
        // On pixels: each edge moves by half a pixel at most, so each side is
        // off by a pixel at most and the area by a pixel's row and column.
        const QVector<QRect> rects = TreemapLayout::squarifyPixels(sizes, area);
        for (int i = 0; i < sizes.size(); ++i) {
            const double expected = double(sizes.at(i)) * scale;
            const QRectF& e = exact.at(i);
            const double got = double(rects.at(i).width()) * rects.at(i).height();
            // This is (w + 1) * (h + 1) - w * h. The first paper block, 30 x 20, may be off by 51
            // pixels.
            const double slack = e.width() + e.height() + 1.0;
            QVERIFY2(std::abs(got - expected) <= slack,
                qPrintable(QStringLiteral("block %1: %2 px for %3").arg(i).arg(got).arg(expected)));
            QVERIFY(std::abs(rects.at(i).left() - e.left()) <= 0.5 + 1e-9);
            QVERIFY(std::abs(rects.at(i).top() - e.top()) <= 0.5 + 1e-9);
            // left() + width() is the edge itself; QRect::right() would be one less.
            QVERIFY(std::abs(rects.at(i).left() + rects.at(i).width() - (e.left() + e.width())) <= 0.5 + 1e-9);
            QVERIFY(std::abs(rects.at(i).top() + rects.at(i).height() - (e.top() + e.height())) <= 0.5 + 1e-9);
        }
    }

    void zeroSizesGetNoRectangle()
    {
        const QVector<qint64> sizes { 0, 10, -5, 30, 0 };
        // Only 10 and 30 count, a total of 40 on 400 pixels: 100 and 300. Were the -5 added in,
        // the total would be 35 and the shares wrong.
        const QVector<QRect> rects = TreemapLayout::squarifyPixels(sizes, QRect(0, 0, 40, 10));
        QVERIFY(rects.at(0).isNull());
        QVERIFY(rects.at(2).isNull());
        QVERIFY(rects.at(4).isNull());
        QCOMPARE(rects.at(1).width() * rects.at(1).height() + rects.at(3).width() * rects.at(3).height(), 400);
        QCOMPARE(rects.at(3).width() * rects.at(3).height(), 300);
        // Nothing at all to place: nothing placed.
        QVERIFY(TreemapLayout::squarifyPixels({ 0, 0 }, QRect(0, 0, 10, 10)).at(0).isNull());

        TreemapLayout layout;
        layout.build({ Entry { QStringLiteral("/a"), 0, Kind::File }, Entry { QStringLiteral("/b"), 5, Kind::File },
                         Entry { QStringLiteral("/c"), 0, Kind::Folder } },
            QRect(0, 0, 100, 100), nullptr);
        QCOMPARE(layout.blocks().size(), 1);
        QCOMPARE(layout.blocks().at(0).path, QStringLiteral("/b"));
        QCOMPARE(layout.blocks().at(0).rect, QRect(0, 0, 100, 100));
    }

    void nestedInsideFrames()
    {
        // Two folders, each with files inside: contents sit inside the
        // folder's frame and name strip, and tile it.
        const TreemapLayout::ChildSource children = [](const Entry& folder) {
            return QVector<Entry> { Entry { folder.path + QStringLiteral("/x"), 3, Kind::File },
                Entry { folder.path + QStringLiteral("/y"), 1, Kind::File } };
        };
        TreemapLayout::Options options;
        TreemapLayout layout;
        layout.build(
            { Entry { QStringLiteral("/p"), 300, Kind::Folder }, Entry { QStringLiteral("/q"), 100, Kind::Folder } },
            QRect(0, 0, 400, 200), children, options);
        const QVector<TreemapLayout::Block>& blocks = layout.blocks();
        QCOMPARE(blocks.size(), 6);
        for (int i = 0; i < blocks.size(); ++i) {
            const TreemapLayout::Block& b = blocks.at(i);
            if (b.parent < 0) {
                QCOMPARE(b.depth, 0);
                continue;
            }
            QVERIFY(b.parent < i); // parents first
            // innerRect() is given the same options as build(), otherwise the frame would be
            // worked out with other measures.
            const QRect inner = TreemapLayout::innerRect(blocks.at(b.parent).rect, options);
            QVERIFY(inner.contains(b.rect));
            QCOMPARE(b.depth, 1);
            QVERIFY(b.path.startsWith(blocks.at(b.parent).path + QLatin1Char('/')));
        }
        QCOMPARE(blocks.at(0).path, QStringLiteral("/p"));
        QCOMPARE(blocks.at(0).rect.width() * blocks.at(0).rect.height(), 3 * 400 * 200 / 4);
    }

    void depthBoundedByMinimumSize_data()
    {
        QTest::addColumn<int>("minSide");
        QTest::newRow("4 px") << 4;
        QTest::newRow("8 px") << 8;
        QTest::newRow("20 px") << 20;
    }

    void depthBoundedByMinimumSize()
    {
        QFETCH(int, minSide);
        // A chain of 10,000 nested folders with a file at every level: the
        // walk stops where a folder's inside would be smaller than minSide.
        int asked = 0;
        const TreemapLayout::ChildSource children = [&asked](const Entry& folder) {
            ++asked;
            // The depth is read off the path: /d is 1, /d/d is 2. The chain ends at 10,000, so
            // that even a layout that ignored minSide would run out of folders.
            const int level = folder.path.count(QLatin1Char('/'));
            QVector<Entry> inside { Entry { folder.path + QStringLiteral("/f"), 1, Kind::File } };
            // 10 against 1 gives the folder most of the inside, so the chain runs deep before it
            // gets too small.
            if (level < 10000)
                inside.append(Entry { folder.path + QStringLiteral("/d"), 10, Kind::Folder });
            return inside;
        };
        TreemapLayout::Options options;
        options.minSide = minSide;
        TreemapLayout layout;
        layout.build({ Entry { QStringLiteral("/d"), 11, Kind::Folder } }, QRect(0, 0, 300, 300), children, options);
        int deepest = 0;
        for (const TreemapLayout::Block& b : layout.blocks()) {
            QVERIFY(b.rect.width() >= minSide && b.rect.height() >= minSide);
            deepest = std::max(deepest, b.depth);
        }
        QVERIFY(deepest > 2);
        // A level costs at least the padding on two sides, so no more than 300 / (2 * padding) of
        // them fit into 300 pixels.
        QVERIFY2(deepest < 300 / (2 * options.padding), qPrintable(QString::number(deepest)));
        // There is one folder per level, so levels 0 to deepest ask at most deepest + 1 times; a
        // higher count means a folder was opened without being drawn.
        QVERIFY(asked <= deepest + 1); // folders are opened only when shown
    }

    void manyTinyChildrenBounded()
    {
        // 100,000 equal files in 200 x 100 pixels: none reaches 4 x 4, so they
        // share one gathered block of their total beside the big one.
        QVector<Entry> files;
        for (int i = 0; i < 100000; ++i)
            files.append(Entry { QStringLiteral("/f%1").arg(i), 1, Kind::File });
        // Added last but expected first in blocks(). It is as big as the small files together, so
        // it gets half of the 20,000 pixels, and a small file only 0.1 pixel.
        files.append(Entry { QStringLiteral("/big"), 100000, Kind::File });
        TreemapLayout layout;
        layout.build(files, QRect(0, 0, 200, 100), nullptr);
        QCOMPARE(layout.blocks().size(), 2);
        QCOMPARE(layout.blocks().at(0).path, QStringLiteral("/big"));
        QCOMPARE(layout.blocks().at(0).rect.width() * layout.blocks().at(0).rect.height(), 10000);
        const TreemapLayout::Block& other = layout.blocks().at(1);
        QCOMPARE(other.kind, Kind::Other);
        QCOMPARE(other.count, 100000);
        QCOMPARE(other.size, qint64(100000));
        QCOMPARE(other.rect.width() * other.rect.height(), 10000);
    }

    void tooSmallEntriesGathered_data()
    {
        QTest::addColumn<int>("small");
        QTest::addColumn<int>("big");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("100,000 measured folders") << 100000 << 0 << Kind::Folder;
        // Here the small files share about a quarter of 240,000 pixels, some 12 each, still under
        // the 16 of a 4 x 4 block.
        QTest::newRow("5,000 files beside 3 big ones") << 5000 << 3 << Kind::File;
        QTest::newRow("folders beside a big one") << 20000 << 1 << Kind::Folder;
    }

    void tooSmallEntriesGathered()
    {
        QFETCH(int, small);
        QFETCH(int, big);
        QFETCH(Kind, kind);
        // A full folder never looks empty: what is too small to draw shows
        // as one block with its count and its total; nothing is lost.
        QVector<Entry> entries;
        qint64 all = 0;
        for (int i = 0; i < small; ++i) {
            entries.append(Entry { QStringLiteral("/s/%1").arg(i), 1000 + i % 7, kind });
            all += entries.last().size;
        }
        for (int i = 0; i < big; ++i) {
            entries.append(Entry { QStringLiteral("/b/%1").arg(i), qint64(small) * 1000, kind });
            all += entries.last().size;
        }
        const QRect area(0, 0, 600, 400);
        TreemapLayout layout;
        layout.build(entries, area, [](const Entry&) { return QVector<Entry>(); });
        int others = 0;
        qint64 placed = 0;
        qint64 pixels = 0;
        for (const TreemapLayout::Block& b : layout.blocks()) {
            QCOMPARE(b.depth, 0);
            QVERIFY(b.rect.width() >= 4 && b.rect.height() >= 4);
            placed += b.size;
            pixels += qint64(b.rect.width()) * b.rect.height();
            if (b.kind == Kind::Other) {
                ++others;
                // Up to 100 small entries may still get a block of their own.
                QVERIFY(b.count >= small - 100);
                QVERIFY(b.path.isEmpty());
            }
        }
        QCOMPARE(others, 1);
        // The gathered block's size must make up for the entries not drawn: sizes add up to the
        // input and, below, pixels to the area.
        QCOMPARE(placed, all);
        QCOMPARE(pixels, qint64(area.width()) * area.height());
        QCOMPARE(layout.blockAt(area.center()) >= 0, true);
    }

    // What a listing left out (an Other entry) is drawn as the folder's one
    // gathered block, together with what is too small to draw.
    void listedRestJoinsTheGatheredBlock()
    {
        QVector<Entry> entries { Entry { QStringLiteral("/a/big"), 600000, Kind::File },
            Entry { QStringLiteral("/a/mid"), 300000, Kind::File } };
        Entry rest { QString(), 90000, Kind::Other };
        // The rest already stands for 5,000 entries. With /a/tiny added the block counts 5,001 and
        // holds 90,000 + 5.
        rest.count = 5000;
        entries.append(rest);
        // Too small to get a block of its own in 200 x 100.
        entries.append(Entry { QStringLiteral("/a/tiny"), 5, Kind::File });
        TreemapLayout layout;
        layout.build(entries, QRect(0, 0, 200, 100), TreemapLayout::ChildSource());
        int others = 0;
        for (const TreemapLayout::Block& b : layout.blocks()) {
            QVERIFY(b.path != QLatin1String("/a/tiny"));
            if (b.kind == Kind::Other) {
                ++others;
                QCOMPARE(b.count, 5001);
                QCOMPARE(b.size, qint64(90005));
            }
        }
        QCOMPARE(others, 1);
        QCOMPARE(layout.blocks().size(), 3);
    }

    // The children are told the rectangle they will share.
    void childrenToldTheirArea()
    {
        QRect told;
        const TreemapLayout::AreaChildSource children = [&told](const Entry& folder, const QRect& inner) {
            if (folder.path == QLatin1String("/a"))
                told = inner;
            return QVector<Entry> { Entry { folder.path + QStringLiteral("/f"), 1, Kind::File } };
        };
        TreemapLayout layout;
        TreemapLayout::Options options;
        layout.build({ Entry { QStringLiteral("/a"), 10, Kind::Folder } }, QRect(0, 0, 300, 200), children, options);
        QCOMPARE(told, TreemapLayout::innerRect(QRect(0, 0, 300, 200), options));
        QCOMPARE(layout.blocks().size(), 2);
        // A lone child takes the whole inside, so its rectangle is the one the callback was told.
        QCOMPARE(layout.blocks().at(1).rect, told);
    }

    void hitTest()
    {
        const TreemapLayout::ChildSource children = [](const Entry& folder) {
            // The Files entry has the path of its own folder, so a path alone doesn't identify a
            // block; find() below compares the kind too.
            if (folder.path == QLatin1String("/a"))
                return QVector<Entry> { Entry { QStringLiteral("/a/b"), 60, Kind::Folder },
                    Entry { QStringLiteral("/a"), 40, Kind::Files } };
            return QVector<Entry> { Entry { folder.path + QStringLiteral("/f"), 1, Kind::File } };
        };
        TreemapLayout::Options options;
        TreemapLayout layout;
        layout.build(
            { Entry { QStringLiteral("/a"), 100, Kind::Folder }, Entry { QStringLiteral("/z"), 100, Kind::File } },
            QRect(0, 0, 400, 200), children, options);
        const QVector<TreemapLayout::Block>& blocks = layout.blocks();
        // These are /a, /z, /a/b, the Files block and /a/b/f: fewer would mean that something was
        // too small to show and the test would miss a level.
        QVERIFY(blocks.size() >= 5);
        // Every block answers its own centre unless something deeper lies there.
        for (int i = 0; i < blocks.size(); ++i) {
            int up = layout.blockAt(blocks.at(i).rect.center());
            // Parents come first, so a deeper hit has a higher index. Climbing by parent then has
            // to arrive at i; a hit in another branch ends below i, possibly at -1, and fails.
            QVERIFY(up >= i);
            while (up > i)
                up = blocks.at(up).parent;
            QCOMPARE(up, i);
        }
        const auto find = [&blocks](const QString& path, Kind kind) {
            for (int i = 0; i < blocks.size(); ++i)
                if (blocks.at(i).path == path && blocks.at(i).kind == kind)
                    return i;
            return -1;
        };
        const int a = find(QStringLiteral("/a"), Kind::Folder);
        const int file = find(QStringLiteral("/a/b/f"), Kind::File);
        QVERIFY(a >= 0 && file >= 0);
        QCOMPARE(layout.blockAt(blocks.at(file).rect.center()), file);
        // The frame of /a (its padding, its name strip) is /a itself.
        QCOMPARE(layout.blockAt(blocks.at(a).rect.topLeft()), a);
        QCOMPARE(layout.blockAt(blocks.at(a).rect.topLeft() + QPoint(20, 5)), a);
        QCOMPARE(layout.blockAt(QPoint(-1, 5)), -1);
        // The area's columns run from 0 to 399, so x = 400 is the first one outside, and 399, 199
        // is the last pixel inside, in /z.
        QCOMPARE(layout.blockAt(QPoint(400, 5)), -1);
        QCOMPARE(layout.blockAt(QPoint(399, 199)), find(QStringLiteral("/z"), Kind::File));
    }
};

QTEST_APPLESS_MAIN(TestTreemapLayout)
#include "tst_treemaplayout.moc"
