#include "itemr.h"

#include <QDateTime>
#include <QIcon>
#include <QRegularExpression>
#include <QTreeWidget>

#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "support/report.h"
#include "support/shell.h"

namespace {

QString timeText(const QFileInfo& info)
{
    return info.lastModified().toString(QStringLiteral("yyyy/MM/dd hh:mm"));
}

// Shared by every link row (QIcon is implicitly shared). Never destroyed, so
// no pixmap outlives the application object at exit.
const QIcon& folderResourceIcon()
{
    static const QIcon* icon = new QIcon(QStringLiteral(":/res/icon/folder.png"));
    return *icon;
}

} // namespace

ItemR::ItemR(QTreeWidget* treeView, const QString& path, bool showFullPath)
    : ItemFileInfo(treeView, path)
{
    setText(0, showFullPath ? fullPath : fileName(fullPath));

    const QFileInfo& fi = info.info;
    // The row's own file information answers like isDir(fullPath) (links
    // followed) without asking the file system a second time.
    if (fi.isDir()) {
        if (fi.isSymLink() || fi.isSymbolicLink() || fi.isShortcut() || fi.isJunction()) {
            setIcon(0, folderResourceIcon());
            if (fi.isJunction()) {
                setText(2, QStringLiteral("ジャンクション"));
                setText(0, QStringLiteral("%1 [%2]").arg(fileName(fullPath), linkTarget(info)));
            } else if (fi.isShortcut()) {
                setText(2, QStringLiteral("ショートカット"));
            } else {
                setText(2, QStringLiteral("シンボリックリンク"));
                FileDB::addLink(fullPath, fi.symLinkTarget());
                setText(0, QStringLiteral("%1 (%2)").arg(fileName(fullPath), linkTarget(info)));
            }
        } else {
            setIcon(0, fileIcon(fullPath));
            setText(2, QStringLiteral("フォルダ"));
            setText(1, timeText(fi));
            size = FileDB::folderSize(fullPath);
            setText(3, sizeText(size));
            setTextAlignment(3, Qt::AlignRight);
        }
    } else {
        setIcon(0, fileIcon(fullPath));
        size = fi.size();
        setText(1, timeText(fi));
        setText(2, fileTypeName(fullPath));
        setText(3, sizeText(size));
        setTextAlignment(3, Qt::AlignRight);
    }
    setFlags(flags() | Qt::ItemIsEditable);
}

ItemR::~ItemR() = default;

bool ItemR::operator<(const QTreeWidgetItem& other) const
{
    const auto* rhs = dynamic_cast<const ItemR*>(&other);
    const QTreeWidget* tree = treeWidget() ? treeWidget() : ownerView;
    if (!rhs || !tree)
        return QTreeWidgetItem::operator<(other);
    const int column = tree->sortColumn();
    if (column == 0 || column == 2)
        return text(column).toLower() < rhs->text(column).toLower();
    return size < rhs->size;
}

bool ItemR::rename()
{
    QString folder = parentPath(fullPath);
    folder.remove(QRegularExpression(QStringLiteral("/$")));
    const QString newPath = QStringLiteral("%1/%2").arg(folder, text(0));
    // A link row's text carries its target path; a separator in the name would
    // otherwise rename the entry to whatever follows the last one.
    const bool validName = !text(0).contains(QLatin1Char('/')) && !text(0).contains(QLatin1Char('\\'));
    if (validName && renamePath(fullPath, newPath)) {
        fullPath = newPath;
        reportInfo(QStringLiteral("リネームしました: ") + newPath, 5000);
        return true;
    }
    reportError(QStringLiteral("リネーム出来ませんでした: ") + newPath, 10000);
    return false;
}

void ItemR::refreshSize()
{
    if (isDir(fullPath)) {
        if (isLink(info))
            return;
        size = FileDB::folderSize(fullPath);
    } else {
        size = info.info.size();
    }
    setText(3, sizeText(size));
    setTextAlignment(3, Qt::AlignRight);
}
