#include "itemr.h"

#include <QCollatorSortKey>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "support/report.h"
#include "support/shell.h"
#include "support/sizeformat.h"

QStringList ItemR::columnTitles()
{
    return { QCoreApplication::translate("ItemR", "名前"), QCoreApplication::translate("ItemR", "更新日時"),
        QCoreApplication::translate("ItemR", "種類"), QCoreApplication::translate("ItemR", "サイズ"),
        QCoreApplication::translate("ItemR", "割合") };
}

QList<int> ItemR::columnWidths()
{
    return { 150, 132, 140, 80, 110 };
}

ItemR::ItemR(QTreeWidget* treeView, const QString& path, bool showFullPath)
    : ItemFileInfo(treeView, path)
{
    RowReader reader;
    show(reader.read(info.info, fullPath, showFullPath));
    setFlags(flags() | Qt::ItemIsEditable);
}

ItemR::ItemR(QTreeWidget* treeView, const QFileInfo& fileInfo, const QString& path, const RowFacts& facts)
    : ItemFileInfo(treeView, fileInfo, path)
{
    show(facts);
    setFlags(flags() | Qt::ItemIsEditable);
}

ItemR::~ItemR() = default;

void ItemR::show(const RowFacts& facts)
{
    kind = facts.kind;
    setText(NameColumn, facts.name);
    shownName = facts.name;
    setIcon(NameColumn, facts.icon);
    setText(TimeColumn, facts.timeText);
    setText(KindColumn, facts.kindText);
    setText(SizeColumn, facts.sizeText);
    if (facts.kind != RowFacts::Kind::FolderLink)
        setTextAlignment(SizeColumn, Qt::AlignRight);
    size = facts.size;
    time = facts.time;
    lowerBound = facts.lowerBound;
    nameKey = facts.nameKey;
    kindKey = facts.kindKey;
    setToolTip(NameColumn,
        facts.kind == RowFacts::Kind::BrokenLink ? QStringLiteral("リンク先: ") + visibleName(facts.linkTargetText)
                                                 : QString());
    showSize();
}

void ItemR::showSize()
{
    setData(ShareColumn, SizeRole, size);
    QString tip;
    if (size >= 0)
        tip = (lowerBound ? QStringLiteral("≥ ") : QString()) + exactSizeText(size);
    // A link's row has the link's own bytes, not its target's.
    if (size >= 0 && kind != RowFacts::Kind::Folder && info.info.isSymbolicLink())
        tip += QStringLiteral(" (リンク自身)");
    setToolTip(SizeColumn, tip);
}

bool ItemR::isOtherKind(const RowFacts& facts) const
{
    return facts.kind != kind;
}

bool ItemR::update(const QFileInfo& fileInfo, const RowFacts& facts)
{
    info.info = fileInfo;
    if (facts.kind == kind && facts.name == text(NameColumn) && facts.timeText == text(TimeColumn)
        && facts.kindText == text(KindColumn) && facts.sizeText == text(SizeColumn) && facts.size == size
        && facts.time == time && facts.lowerBound == lowerBound)
        return false;
    show(facts);
    return true;
}

namespace {

int compareKeys(const std::shared_ptr<const QCollatorSortKey>& a, const std::shared_ptr<const QCollatorSortKey>& b)
{
    if (a && b)
        return a->compare(*b);
    return int(bool(a)) - int(bool(b));
}

} // namespace

bool ItemR::lessThan(const ItemR& a, const ItemR& b, int column)
{
    switch (column) {
    case NameColumn:
        return compareKeys(a.nameKey, b.nameKey) < 0;
    case KindColumn:
        return compareKeys(a.kindKey, b.kindKey) < 0;
    case TimeColumn:
        return a.time < b.time;
    default:
        // Folders never measured and link rows (-1) sort below every
        // measured size in the usual descending order.
        return a.size < b.size;
    }
}

bool ItemR::operator<(const QTreeWidgetItem& other) const
{
    const auto* rhs = dynamic_cast<const ItemR*>(&other);
    const QTreeWidget* tree = treeWidget() ? treeWidget() : ownerView;
    if (!rhs || !tree)
        return QTreeWidgetItem::operator<(other);
    return lessThan(*this, *rhs, tree->sortColumn());
}

bool ItemR::rename()
{
    const QString newName = text(NameColumn);
    if (renameTo(newName)) {
        nameKey = RowReader::naturalKey(newName);
        shownName = newName;
        return true;
    }
    // The row shows the entry's name again: a refused name never stands
    // beside the entry that really has it. No edit of the user's, so the
    // list is not told.
    const QSignalBlocker quiet(treeWidget());
    setText(NameColumn, shownName);
    return false;
}

void ItemR::refreshSize()
{
    // Junctions and symbolic links keep no size; a shortcut to a folder
    // shows the stored size of its own path.
    if (isLink(info))
        return;
    if (kind != RowFacts::Kind::File) {
        RowFacts facts;
        RowReader::readFolderSize(fullPath, &facts);
        size = facts.size;
        lowerBound = facts.lowerBound;
        setText(SizeColumn, facts.sizeText);
    } else {
        // A file's size is what the last listing read; the list reads the
        // folder again when it changes.
        setText(SizeColumn, sizeText(size));
    }
    setTextAlignment(SizeColumn, Qt::AlignRight);
    showSize();
}
