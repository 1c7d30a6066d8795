#pragma once

#include <functional>

#include <QRect>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QtGlobal>

// The nested, squarified picture of a folder: where each sub-folder, file and
// block of files goes in a rectangle of pixels, with areas in proportion to
// bytes. Free of widgets, so it runs on a worker thread and in tests.
class TreemapLayout final {
public:
    enum class Kind {
        Folder, // a measured folder: a frame holding its contents
        Files, // the files directly in a deeper folder, as one block
        File, // one file
        Unmeasured, // a folder without a record: size unknown
        Other, // entries each too small to draw, gathered into one block
    };

    // One thing to place. For Unmeasured entries `size` is only the area it is
    // given in the picture, not a byte count.
    struct Entry {
        QString path;
        qint64 size = 0;
        Kind kind = Kind::File;
        // For a folder: the bytes of the files directly in it.
        qint64 files = 0;
        // For a folder: its total leaves out sub-folders never measured.
        bool lowerBound = false;
        // For Other: how many entries it stands for (files a listing left
        // out); it goes into the folder's one gathered block.
        int count = 0;
        // For a file: its length and its space on the disk (-1: unknown).
        qint64 length = -1;
        qint64 allocated = -1;
    };

    // A placed entry. Blocks come parents first; `parent` is the index of the
    // enclosing folder block (-1 at the top).
    struct Block {
        QRect rect;
        QString path;
        qint64 size = 0;
        Kind kind = Kind::File;
        int depth = 0;
        int parent = -1;
        bool lowerBound = false;
        // For Other: how many entries it stands for.
        int count = 0;
        // For a file: its length and its space on the disk (-1: unknown).
        qint64 length = -1;
        qint64 allocated = -1;
    };

    struct Options {
        // Nothing narrower or lower than this is placed, and no folder is
        // opened whose inside would be.
        int minSide = 4;
        // Space between a folder's frame and its contents.
        int padding = 2;
        // A strip for the folder's name above its contents, where it fits.
        int header = 14;
        // Folders at least this high get the strip.
        int headerMinHeight = 48;
        // How many levels below the shown folder are opened at most.
        int maxDepth = 64;
    };

    // The entries inside a folder (its sub-folders and its files block).
    using ChildSource = std::function<QVector<Entry>(const Entry& folder)>;
    // The same, told the rectangle the entries will share, so that it can
    // leave out what the pixels cannot show.
    using AreaChildSource = std::function<QVector<Entry>(const Entry& folder, const QRect& inner)>;

    // Squarified rectangles (Bruls, Huizing, van Wijk) for sizes in `area`,
    // in the order of `sizes`; they tile `area` with areas in proportion to
    // the sizes. A size of zero or less gets a null rectangle.
    static QVector<QRectF> squarify(const QVector<double>& sizes, const QRectF& area);
    // The same on whole pixels: every edge is rounded once where neighbours
    // share it, so the rectangles still tile `area` without gap or overlap.
    static QVector<QRect> squarifyPixels(const QVector<qint64>& sizes, const QRect& area);

    // Lays out `top` (the shown folder's contents) in `area`, opening folders
    // through `children` until their insides would be smaller than minSide.
    // Entries of a folder that would each be smaller than minSide are drawn
    // together as one Other block of their total (its path is the folder's,
    // empty at the top), so a folder of many small things never looks empty.
    void build(const QVector<Entry>& top, const QRect& area, const ChildSource& children);
    void build(const QVector<Entry>& top, const QRect& area, const ChildSource& children, const Options& options);
    void build(const QVector<Entry>& top, const QRect& area, const AreaChildSource& children, const Options& options);

    const QVector<Block>& blocks() const { return m_blocks; }
    // The deepest block that holds the point, or -1.
    int blockAt(const QPoint& point) const;
    // The content rectangle of a folder block: inside its frame and name strip.
    static QRect innerRect(const QRect& rect, const Options& options);

private:
    void place(const QVector<Entry>& entries, const QRect& area, int depth, int parent, const AreaChildSource& children,
        const Options& options);

    QVector<Block> m_blocks;
};
