#pragma once

#include <limits>
#include <memory>

#include <QBrush>
#include <QIcon>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include "filedb/historybaseline.h"
#include "items/rowreader.h"
#include "support/measuredsize.h"
#include "support/shell.h"
#include "support/sizeformat.h"

class QCollatorSortKey;
class QFileInfo;
struct FolderTotals;

// A row of the file list: a sub-folder, file or link of the listed folder,
// or the single row that stands for a link's target. Plain data with the
// texts it shows per column; the list's model (views/filelist) orders and
// shows the rows, and works out their change column. Built complete in its
// constructor, usually on a worker thread.
class ItemR {
public:
    // The file list's columns, in order: the one place that fixes them.
    enum Column {
        NameColumn = 0,
        TimeColumn = 1,
        KindColumn = 2,
        SizeColumn = 3,
        ShareColumn = 4,
        ChangeColumn = 5,
        ColumnCount = 6
    };
    // The row's bytes (size) as data of the share column, for its delegate.
    static constexpr int SizeRole = Qt::UserRole + 1;
    // The entry's full path, in every column.
    static constexpr int PathRole = Qt::UserRole + 2;
    // Their header texts, in column order.
    static QStringList columnTitles();
    // Their widths until the user's own come back from the settings: room
    // for a name, a full date, a kind, a size and a share.
    static QList<int> columnWidths();

    // basis: the measure the size column shows (the list's choice).
    ItemR(const QString& path, bool showFullPath, SizeBasis basis = SizeBasis::Allocated,
        SizeUnit unit = SizeUnit::Kilobytes);
    // A row from facts read by a listing (any thread); info is the entry's
    // file information the facts were read from.
    ItemR(const QFileInfo& info, const QString& path, const RowFacts& facts, SizeBasis basis = SizeBasis::Allocated,
        SizeUnit unit = SizeUnit::Kilobytes);
    ~ItemR();
    ItemR(const ItemR&) = delete;
    ItemR& operator=(const ItemR&) = delete;

    // What a cell shows, by Qt's item roles (SizeRole: the bytes of the
    // share column, the signed bytes of the change column).
    QVariant data(int column, int role) const;
    QString text(int column) const;
    // The size column's text, without a copy.
    const QString& sizeCellText() const { return sizeText; }
    QString toolTip(int column) const;
    QIcon icon(int column) const;
    QBrush foreground(int column) const;
    int textAlignment(int column) const;
    Qt::ItemFlags flags() const;

    // The folder's change since the baseline (items/changecolumn), as the
    // list's model last worked it out (setChange), and what it was worked
    // out from: the model works it out again when that has moved on.
    const FolderChange& change() const { return changeFound; }
    void setChange(const FolderChange& change, quint64 generation);
    bool changeIsCurrent(quint64 generation) const;
    // Works out the change against the current baseline (any thread), or
    // against baseline, set number generation; nothing when it is current.
    void findChange();
    void findChange(const HistoryBaseline& baseline, quint64 generation);
    // The change column's sort key: signed bytes, unknown below everything.
    qint64 changeKey() const { return changeSortKey; }
    bool isFolderRow() const { return kind == RowFacts::Kind::Folder; }
    // The measure the size column shows.
    SizeBasis sizeBasis() const { return basis; }

    // Name and kind sort naturally ("file2" before "file10", letter case
    // ignored), the time column by time, the change column by signed bytes,
    // every other column by size. No allocation per comparison.
    static bool lessThan(const ItemR& a, const ItemR& b, int column);
    // The keys lessThan compares: the natural-order key of the name and kind
    // columns (null: none, before every other), the number of the others.
    static bool hasTextKey(int column) { return column == NameColumn || column == KindColumn; }
    const QCollatorSortKey* textKey(int column) const;
    qint64 numberKey(int column) const;
    // The order of two text keys (null before every other).
    static int compareTextKeys(const QCollatorSortKey* a, const QCollatorSortKey* b);
    // The name's place among the names of one ranking (views/filelist
    // NameRanks), and that ranking's number (0: none). Two rows of the same
    // ranking compare by it; a new name drops it.
    void setNameRank(quint64 set, int rank);
    quint64 nameRankSet() const { return rankSet; }
    int nameRank() const { return rankInSet; }
    // The key of the name column, shared (its identity tells whether it was
    // made again since).
    const std::shared_ptr<const QCollatorSortKey>& nameSortKey() const { return nameKey; }
    // Renames the entry to newName; when that fails, the name column keeps
    // the entry's name.
    bool rename(const QString& newName);
    // The entry's operations (see ItemFileInfo).
    bool openFile();
    bool openLocation();
    bool launchFile();
    // Reads the size again and rewrites the size column, in basis (kept for
    // what the row shows from then on).
    void refreshSize(SizeBasis basis, SizeUnit unit = SizeUnit::Kilobytes);
    // The same with a folder's values as the folder database sent them,
    // without asking it.
    void takeTotals(const FolderTotals& totals, SizeBasis basis, SizeUnit unit);
    // Puts the folder values the row shows into facts (read without them),
    // so that applying facts keeps them: a folder row's totals come from the
    // folder database's signal, not from a listing.
    void keepTotalsIn(RowFacts* facts) const;
    // Whether the row already shows those values (as read when it was made).
    bool showsTotals(const FolderTotals& totals, SizeBasis basis, SizeUnit unit) const;
    // The mark after a size whose space on the disk is not known.
    static QString unknownAllocatedMark();
    // The mark before the size of a file with several names (hard links).
    static QString hardLinkMark();
    // The (red) mark before the size of a folder not read whole.
    static QString unreadableMark();
    // The tooltip line of a file with several names, as the analysis counted it.
    static QString hardLinkText(quint32 names, const QString& path, const QString& countedName);
    // Shows facts read again for the same path (GUI thread once the row is in
    // a list). False when nothing the row shows has changed.
    bool update(const QFileInfo& info, const RowFacts& facts);
    // True when facts describe another kind of entry than this row (a file
    // replaced by a folder of the same name): such a row is made anew.
    bool isOtherKind(const RowFacts& facts) const;

    QString fullPath;
    PathInfo info;
    // The model that shows the row, or null; set by that model.
    const void* shownBy = nullptr;

    // Bytes in the basis the list shows (the space on the disk or the
    // length): the file's or the folder's analysed total; -1 for links and
    // folders never measured.
    qint64 size = -1;
    // Both measures: the length (-1 as size), and the space on the disk (-1
    // where unknown: a folder analysed by an older version).
    qint64 length = -1;
    qint64 allocated = -1;
    // The file's number of names.
    quint32 hardLinks = 1;
    // The name its bytes counted under, and for a folder the files with
    // several names its total leaves out (RowFacts).
    QString countedLinkName;
    int linkedLeftOut = 0;
    // Why the last analysis could not read the folder, or only in part.
    QString unreadableReason;
    // Modified time, milliseconds since the epoch; -1 for links.
    qint64 time = -1;
    // The folder's total misses sub-folders never measured.
    bool lowerBound = false;
    // When the folder's total was last confirmed (0 unknown); live: it
    // follows the disk.
    qint64 confirmed = 0;
    bool live = false;

private:
    void show(const RowFacts& facts);
    // The size facts (both measures, marks) of facts, without showing them.
    void takeSizeFacts(const RowFacts& facts);
    // The share column's bytes and the size cell's exact tooltip.
    void showSize();

    RowFacts::Kind kind = RowFacts::Kind::File;
    SizeBasis basis = SizeBasis::Allocated;
    SizeUnit unit = SizeUnit::Kilobytes;
    // The name column's text as the entry has it now.
    QString shownName;
    QIcon nameIcon;
    QString nameTip;
    QString timeText;
    QString kindText;
    QString sizeText;
    QString sizeTip;
    QBrush sizeBrush;
    bool sizeRight = false;
    std::shared_ptr<const QCollatorSortKey> nameKey;
    std::shared_ptr<const QCollatorSortKey> kindKey;
    quint64 rankSet = 0;
    int rankInSet = 0;
    // What the model last worked out for the change column, and from what.
    FolderChange changeFound;
    qint64 changeSortKey = std::numeric_limits<qint64>::min();
    quint64 changeGeneration = 0;
    qint64 changeLength = -1;
    qint64 changeAllocated = -1;
    SizeBasis changeBasis = SizeBasis::Allocated;
};
