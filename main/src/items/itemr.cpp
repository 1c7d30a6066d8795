/*
 * Turns the facts a listing read about one entry into the cached texts, brushes, tooltips and sort
 * keys of a list row. Facts enter through show(), which copies them and ends in showSize(); later
 * size changes come through refreshSize() or takeTotals(), which swap the size facts and run
 * showSize() again. data() then answers from these members, so painting a cell does no folder
 * lookup. The change column is worked out apart from this, by findChange(), and is stored with the
 * sizes and basis it came from, so a later size change makes it stale without being told.
 */
#include "itemr.h"

#include <QBrush>
#include <QCollatorSortKey>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QIcon>

#include "filedb/filedb.h"
#include "items/changecolumn.h"
#include "filedb/sizeage.h"
#include "items/itemfileinfo.h"
#include "support/fileutil.h"
#include "support/report.h"
#include "support/shell.h"
#include "support/sizeformat.h"

// Position is meaning here: the n-th title belongs to the column with value n in the Column enum,
// so a new column needs its entry at the same place here and in columnWidths().
QStringList ItemR::columnTitles()
{
    return { QCoreApplication::translate("ItemR", "名前"), QCoreApplication::translate("ItemR", "更新日時"),
        QCoreApplication::translate("ItemR", "種類"), QCoreApplication::translate("ItemR", "サイズ"),
        QCoreApplication::translate("ItemR", "割合"), QCoreApplication::translate("ItemR", "増減") };
}

QList<int> ItemR::columnWidths()
{
    return { 150, 132, 140, 80, 110, 80 };
}

// Reads the entry itself through a RowReader. basis and unit are set in the initialiser list
// because show() ends in showSize(), which already formats with them.
ItemR::ItemR(const QString& path, bool showFullPath, SizeBasis shownBasis, SizeUnit shownUnit)
    : fullPath(path)
    , info(path)
    , basis(shownBasis)
    , unit(shownUnit)
{
    RowReader reader;
    show(reader.read(info.info, fullPath, showFullPath));
}

// Takes facts that were read elsewhere, so no RowReader runs here. info is filled before show()
// because showSize() asks info.info whether the entry is a symbolic link.
ItemR::ItemR(
    const QFileInfo& fileInfo, const QString& path, const RowFacts& facts, SizeBasis shownBasis, SizeUnit shownUnit)
    : fullPath(path)
    , basis(shownBasis)
    , unit(shownUnit)
{
    info.info = fileInfo;
    info.path = path;
    show(facts);
}

ItemR::~ItemR() = default;

QString ItemR::text(int column) const
{
    switch (column) {
    case NameColumn:
        return shownName;
    case TimeColumn:
        return timeText;
    case KindColumn:
        return kindText;
    case SizeColumn:
        return sizeText;
    // The leading :: names the change column's helpers from items/changecolumn.h, as opposed to
    // the enumerator ChangeColumn of this class.
    case ChangeColumn:
        return ::ChangeColumn::text(changeFound);
    default:
        return QString();
    }
}

QString ItemR::toolTip(int column) const
{
    switch (column) {
    case NameColumn:
        return nameTip;
    case SizeColumn:
        return sizeTip;
    case ChangeColumn:
        return ::ChangeColumn::toolTip(changeFound);
    default:
        return QString();
    }
}

QIcon ItemR::icon(int column) const
{
    return column == NameColumn ? nameIcon : QIcon();
}

QBrush ItemR::foreground(int column) const
{
    if (column == SizeColumn)
        return sizeBrush;
    if (column == ChangeColumn) {
        const QColor colour = ::ChangeColumn::colour(changeFound);
        // An invalid colour becomes an empty brush, whose style is NoBrush; data() turns that into
        // an invalid variant, which leaves the colour to the view.
        return colour.isValid() ? QBrush(colour) : QBrush();
    }
    return QBrush();
}

int ItemR::textAlignment(int column) const
{
    // Zero stands for "no alignment of its own", which data() passes on as an invalid variant.
    if (column == SizeColumn)
        return sizeRight ? int(Qt::AlignRight) : 0;
    if (column == ChangeColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return 0;
}

Qt::ItemFlags ItemR::flags() const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

// Answers from the per-column getters and maps their "nothing" values (null text, empty tip,
// NoBrush, alignment 0) to an invalid QVariant, so that the view falls back to its defaults.
QVariant ItemR::data(int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    // Display and edit share one text, so an editor starts from what the cell shows. The name
    // column gives a string even when it is null; for the others a null text, such as the size of
    // a folder never measured, means no data.
    case Qt::EditRole: {
        const QString shown = text(column);
        return shown.isNull() && column != NameColumn ? QVariant() : QVariant(shown);
    }
    case Qt::ToolTipRole: {
        const QString tip = toolTip(column);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::DecorationRole:
        return column == NameColumn && !nameIcon.isNull() ? QVariant(nameIcon) : QVariant();
    case Qt::ForegroundRole: {
        const QBrush brush = foreground(column);
        return brush.style() == Qt::NoBrush ? QVariant() : QVariant(brush);
    }
    case Qt::TextAlignmentRole: {
        const int alignment = textAlignment(column);
        return alignment ? QVariant(alignment) : QVariant();
    }
    case PathRole:
        return fullPath;
    case SizeRole:
        // The share column has no text of its own: text() returns null for it, and its number is
        // handed out here in raw bytes.
        if (column == ShareColumn)
            return size;
        if (column == ChangeColumn)
            return changeSortKey;
        return QVariant();
    default:
        return QVariant();
    }
}

bool ItemR::openFile()
{
    return ItemFileInfo::openFileAt(fullPath);
}

bool ItemR::openLocation()
{
    // The path is taken from fullPath because rename() passes only that one to renameEntry();
    // info.path still holds the path the row was made with.
    PathInfo entry = info;
    entry.path = fullPath;
    return ItemFileInfo::openLocationOf(entry);
}

bool ItemR::launchFile()
{
    return ItemFileInfo::launchFileAt(fullPath);
}

// Replaces what the row shows with facts. The order matters twice: the old nameKey has to be
// compared before it is overwritten, and the size facts have to be in place before showSize()
// formats them.
void ItemR::show(const RowFacts& facts)
{
    kind = facts.kind;
    shownName = facts.name;
    nameIcon = facts.icon;
    timeText = facts.timeText;
    kindText = facts.kindText;
    // A folder link starts without right alignment; refreshSize() and takeTotals() set it once
    // they put a stored size there. The flag is not cleared again by later facts.
    if (facts.kind != RowFacts::Kind::FolderLink)
        sizeRight = true;
    takeSizeFacts(facts);
    time = facts.time;
    // The same name keeps its rank; another loses it.
    if (rankSet != 0 && (!nameKey || !facts.nameKey || compareTextKeys(nameKey.get(), facts.nameKey.get()) != 0))
        rankSet = 0;
    nameKey = facts.nameKey;
    kindKey = facts.kindKey;
    nameTip = facts.kind == RowFacts::Kind::BrokenLink
        ? QStringLiteral("リンク先: ") + visibleName(facts.linkTargetText)
        : QString();
    showSize();
}

// Copies the size facts without formatting them; a caller follows with showSize(). A field added
// here also belongs in the comparisons of update() and showsTotals(), and in keepTotalsIn() when
// it is a folder value, or changes to it go unnoticed or get lost.
void ItemR::takeSizeFacts(const RowFacts& facts)
{
    // The size the reader counted (a link's own bytes), -1 for none.
    length = facts.sizeKnown && facts.size >= 0 ? facts.size : -1;
    allocated = facts.allocated;
    lowerBound = facts.lowerBound;
    hardLinks = facts.hardLinks;
    countedLinkName = facts.countedLinkName;
    linkedLeftOut = facts.linkedLeftOut;
    unreadableReason = facts.unreadableReason;
    confirmed = facts.confirmed;
    live = facts.live;
}

QString ItemR::unknownAllocatedMark()
{
    return QStringLiteral(" *");
}

// Derives size, sizeText, sizeBrush and sizeTip from the stored measures, the basis and the unit.
// It reads no sizes from the disk, so it can simply run again when only the basis or unit changes.
void ItemR::showSize()
{
    const bool onDisk = basis == SizeBasis::Allocated;
    // Shown in length, marked, where the space on the disk is not known.
    const bool allocatedUnknown = length >= 0 && onDisk && allocated < 0;
    // A folder not read whole holds at least what was read.
    const bool unreadable = !unreadableReason.isEmpty();
    const QString atLeast = lowerBound || unreadable ? QStringLiteral("≥ ") : QString();
    // With length 1000 and allocated 4096, the on-disk basis gives 4096 and the length basis 1000.
    // With allocated -1 the on-disk basis falls back to 1000 and the text gets the " *" mark. A
    // length of -1 gives -1 whatever allocated holds, and text and tooltip stay empty.
    size = length < 0 ? -1 : (onDisk && allocated >= 0 ? allocated : length);
    QString text;
    if (size >= 0) {
        text = atLeast + sizeTextIn(size, unit);
        if (allocatedUnknown)
            text += unknownAllocatedMark();
        // Marks are put in front one after the other, so the last one added stands first: a folder
        // read in part shows "⚠ ≥ " and then its size.
        if (kind == RowFacts::Kind::File && hardLinks > 1)
            text = hardLinkMark() + text;
        if (unreadable)
            text = unreadableMark() + text;
    }
    sizeText = text;
    // A folder's total that neither follows the disk nor was confirmed
    // lately is drawn grey.
    const bool old = kind == RowFacts::Kind::Folder && size >= 0
        && SizeAge::isOld(confirmed, live, FileDB::recheckHours(), QDateTime::currentMSecsSinceEpoch());
    // Red wins over grey: a folder that could not be read whole stays red even when its total is
    // old as well.
    sizeBrush = unreadable ? QBrush(QColor(0xc0, 0x1c, 0x1c)) : old ? QBrush(QColor(0x80, 0x80, 0x80)) : QBrush();
    QString tip;
    if (size >= 0) {
        tip = atLeast + exactSizeTextIn(size, unit);
        // A link's row has the link's own bytes, not its target's.
        if (kind != RowFacts::Kind::Folder && info.info.isSymbolicLink())
            tip += QStringLiteral(" (リンク自身)");
        // A fixed locale groups the digits the same way on every system: 4096 is written 4,096.
        const QLocale numbers(QLocale::English, QLocale::UnitedStates);
        const QString onDiskText = allocated >= 0 ? QStringLiteral("%1 バイト").arg(numbers.toString(allocated))
                                                  : QStringLiteral("不明 (もう一度計算するまで分かりません)");
        // Both measures are listed whatever the basis is, so the tooltip also tells the one the
        // cell does not show.
        tip += QStringLiteral("\nファイルサイズ: %1 バイト / ディスク上: %2").arg(numbers.toString(length), onDiskText);
        if (allocatedUnknown)
            tip += QStringLiteral(
                "\n* 前のバージョンで計算されたため、ディスク上のサイズはもう一度計算するまで分かりません。"
                "ファイルサイズを表示しています。");
        if (kind == RowFacts::Kind::File && hardLinks > 1)
            tip += QLatin1Char('\n') + hardLinkText(hardLinks, fullPath, countedLinkName);
        if (kind == RowFacts::Kind::Folder && linkedLeftOut > 0)
            tip += QStringLiteral(
                "\nハードリンク: 別の名前で数えたファイル %1 個はこのフォルダの合計に含まれていません")
                       .arg(linkedLeftOut);
        if (unreadable)
            tip += QStringLiteral("\n読めなかった部分は含まれていません: %1").arg(unreadableReason);
        if (kind == RowFacts::Kind::Folder) {
            const QString age = SizeAge::tooltipText(confirmed, live);
            if (!age.isEmpty())
                tip += QLatin1Char('\n') + age;
        }
    }
    sizeTip = tip;
}

// Picks one of four endings: nothing counted yet, counted under this name, counted under another
// name in the same folder, or counted in another folder. Only the last one adds the counted path
// on a second line.
QString ItemR::hardLinkText(quint32 names, const QString& path, const QString& countedName)
{
    // The part before the last slash: "C:/a/b.txt" gives "C:/a". Without a slash lastIndexOf()
    // returns -1, which is raised to 0 and gives an empty folder.
    const auto folderOf = [](const QString& p) { return p.left(std::max(0, int(p.lastIndexOf(QLatin1Char('/'))))); };
    // This arg() fills only %1, the lowest placeholder; %2 stays in the string for the line.arg()
    // of the chosen branch.
    const QString line = QStringLiteral("ハードリンク: %1 個 (%2)").arg(names);
    // No analysis of this run met the file: the rule, not the outcome.
    if (countedName.isEmpty())
        return line.arg(QStringLiteral("フォルダの合計では最初の名前で一度だけ数えます"));
    if (countedName == path)
        return line.arg(QStringLiteral("この名前で数えています"));
    const QString counted = visibleName(countedName);
    if (folderOf(countedName) == folderOf(path))
        return line.arg(QStringLiteral("このフォルダでは「%1」の名前で数えています")
                            .arg(counted.mid(counted.lastIndexOf(QLatin1Char('/')) + 1)));
    // The path is appended after arg() has run, so a percent sign in a file name is not taken for
    // a placeholder.
    return line.arg(QStringLiteral("このフォルダでは数えていません")) + QStringLiteral("\n数えた名前: ") + counted;
}

QString ItemR::hardLinkMark()
{
    return QStringLiteral("⇄ ");
}

QString ItemR::unreadableMark()
{
    return QStringLiteral("⚠ ");
}

bool ItemR::isOtherKind(const RowFacts& facts) const
{
    return facts.kind != kind;
}

// Compares the new facts with the stored ones and rebuilds the texts only on a difference; true
// tells the caller that the row has to be drawn again.
bool ItemR::update(const QFileInfo& fileInfo, const RowFacts& facts)
{
    // The file information is replaced even when false is returned, since it can differ in ways
    // the row does not show.
    info.info = fileInfo;
    if (facts.kind == kind && facts.name == shownName && facts.timeText == timeText && facts.kindText == kindText
        && facts.size == length && facts.allocated == allocated && facts.hardLinks == hardLinks
        && facts.countedLinkName == countedLinkName && facts.linkedLeftOut == linkedLeftOut
        && facts.unreadableReason == unreadableReason && facts.time == time && facts.lowerBound == lowerBound
        && facts.confirmed == confirmed && facts.live == live)
        return false;
    show(facts);
    return true;
}

namespace {

// A missing key sorts first: null against a key gives 0 - 1 = -1, and two missing keys are equal.
// Takes the shared pointers by reference, so comparing does not touch their reference counts.
int compareKeys(const std::shared_ptr<const QCollatorSortKey>& a, const std::shared_ptr<const QCollatorSortKey>& b)
{
    if (a && b)
        return a->compare(*b);
    return int(bool(a)) - int(bool(b));
}

} // namespace

// Null means either a column that sorts by number or a text key that is missing; hasTextKey()
// tells the two apart.
const QCollatorSortKey* ItemR::textKey(int column) const
{
    return column == NameColumn ? nameKey.get() : column == KindColumn ? kindKey.get() : nullptr;
}

// Has to name the same field per column as lessThan(), so that sorting by extracted keys and
// sorting by rows give the same order.
qint64 ItemR::numberKey(int column) const
{
    switch (column) {
    case TimeColumn:
        return time;
    case ChangeColumn:
        return changeSortKey;
    default:
        return size;
    }
}

int ItemR::compareTextKeys(const QCollatorSortKey* a, const QCollatorSortKey* b)
{
    if (a && b)
        return a->compare(*b);
    return int(bool(a)) - int(bool(b));
}

bool ItemR::lessThan(const ItemR& a, const ItemR& b, int column)
{
    switch (column) {
    case NameColumn:
        // Two rows of one ranking compare by a plain integer. Rows without a rank, or from
        // different rankings, fall back to the keys, so a ranking has to follow the order of the
        // keys or a mixed list would sort inconsistently.
        if (a.rankSet != 0 && a.rankSet == b.rankSet)
            return a.rankInSet < b.rankInSet;
        return compareKeys(a.nameKey, b.nameKey) < 0;
    case KindColumn:
        return compareKeys(a.kindKey, b.kindKey) < 0;
    case TimeColumn:
        return a.time < b.time;
    case ChangeColumn:
        return a.changeSortKey < b.changeSortKey;
    default:
        // Folders never measured and link rows (-1) sort below every
        // measured size in the usual descending order.
        return a.size < b.size;
    }
}

bool ItemR::rename(const QString& newName)
{
    // On success the key is made anew and the rank dropped, because both belong to the old name: a
    // kept rank would leave the row sorted at its former place.
    if (ItemFileInfo::renameEntry(&fullPath, newName)) {
        nameKey = RowReader::naturalKey(newName);
        rankSet = 0;
        shownName = newName;
        return true;
    }
    // The row keeps the entry's name: a refused name never stands beside
    // the entry that really has it.
    return false;
}

// Asks for the stored folder size again, unlike takeTotals(), which is given it. basis and unit
// are stored first, since both ways out format with them.
void ItemR::refreshSize(SizeBasis shownBasis, SizeUnit shownUnit)
{
    basis = shownBasis;
    unit = shownUnit;
    // Junctions and symbolic links keep no size; a shortcut to a folder
    // shows the stored size of its own path.
    if (isLink(info)) {
        showSize(); // the same bytes, in the basis now chosen
        return;
    }
    // Starts from fresh RowFacts, so whatever readFolderSize() leaves unset returns to its default
    // instead of keeping the row's earlier value.
    if (kind != RowFacts::Kind::File) {
        RowFacts facts;
        RowReader::readFolderSize(fullPath, &facts);
        takeSizeFacts(facts);
    }
    // A file's size is what the last listing read; the list reads the
    // folder again when it changes. Which of its names an analysis counted
    // changes with the analysis.
    if (kind == RowFacts::Kind::File && hardLinks > 1)
        countedLinkName = RowReader::readCountedLinkName(fullPath);
    sizeRight = true;
    showSize();
}

// Tells whether takeTotals() with the same arguments would change nothing, so that a caller can
// skip it. A different basis or unit already counts as a change, even with equal bytes.
bool ItemR::showsTotals(const FolderTotals& totals, SizeBasis shownBasis, SizeUnit shownUnit) const
{
    if (basis != shownBasis || unit != shownUnit)
        return false;
    // Folder totals do not reach these rows; takeTotals() would only format them again in the
    // basis and unit they already have.
    if (isLink(info) || kind == RowFacts::Kind::File)
        return true;
    RowFacts facts;
    RowReader::takeFolderSize(totals, &facts);
    const qint64 newLength = facts.sizeKnown && facts.size >= 0 ? facts.size : -1;
    return newLength == length && facts.allocated == allocated && facts.lowerBound == lowerBound
        && facts.hardLinks == hardLinks && facts.countedLinkName == countedLinkName
        && facts.linkedLeftOut == linkedLeftOut && facts.unreadableReason == unreadableReason
        && facts.confirmed == confirmed && facts.live == live;
}

void ItemR::setNameRank(quint64 set, int rank)
{
    rankSet = set;
    rankInSet = rank;
}

// Meant to run on freshly read facts before update(). A folder never measured survives the round
// trip: length -1 gives sizeKnown false and size -1, which update() finds equal and
// takeSizeFacts() turns back into -1.
void ItemR::keepTotalsIn(RowFacts* facts) const
{
    facts->sizeKnown = length >= 0;
    facts->size = length;
    facts->length = length;
    facts->allocated = allocated;
    facts->lowerBound = lowerBound;
    facts->unreadableReason = unreadableReason;
    facts->linkedLeftOut = linkedLeftOut;
    facts->confirmed = confirmed;
    facts->live = live;
    facts->sizeText = sizeText;
}

// Follows the steps of refreshSize(), with the folder's values taken from totals. A file keeps its
// bytes and its counted name; only basis and unit change for it.
void ItemR::takeTotals(const FolderTotals& totals, SizeBasis shownBasis, SizeUnit shownUnit)
{
    basis = shownBasis;
    unit = shownUnit;
    if (isLink(info)) {
        showSize();
        return;
    }
    if (kind != RowFacts::Kind::File) {
        RowFacts facts;
        RowReader::takeFolderSize(totals, &facts);
        takeSizeFacts(facts);
    }
    sizeRight = true;
    showSize();
}

// Records the length, the allocated space and the basis beside the result. They have to be those
// change was worked out from, so no size update may come between the calculation and this call.
void ItemR::setChange(const FolderChange& change, quint64 generation)
{
    changeFound = change;
    changeSortKey = ::ChangeColumn::sortKey(change);
    changeGeneration = generation;
    changeLength = length;
    changeAllocated = allocated;
    changeBasis = basis;
}

// A row worked out at length 100 stops being current once takeSizeFacts() stores 200, or when the
// basis or the baseline's generation changes.
bool ItemR::changeIsCurrent(quint64 generation) const
{
    return changeGeneration == generation && changeLength == length && changeAllocated == allocated
        && changeBasis == basis;
}

// The baseline and its generation come from one call, so the number stored with the result belongs
// to the baseline that was used.
void ItemR::findChange()
{
    quint64 generation = 0;
    const auto baseline = ::ChangeColumn::baseline(&generation);
    findChange(*baseline, generation);
}

void ItemR::findChange(const HistoryBaseline& baseline, quint64 generation)
{
    if (changeIsCurrent(generation))
        return;
    // The history holds folders only.
    setChange(kind == RowFacts::Kind::Folder ? baseline.change(fullPath, length, allocated, basis) : FolderChange(),
        generation);
}
