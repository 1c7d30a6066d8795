/*
 * Builds one row of a link list: the link's path in column 0, its kind in column 1 and its target
 * in column 2, with icons looked up for both paths.
 */
#include "itemsymlink.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>

#include "support/fileutil.h"
#include "support/shell.h"

ItemSymLink::ItemSymLink(QTreeWidget* treeView, const QString& linkPath, const QString& target)
    : ItemFileInfo(treeView, linkPath)
    , targetPath(target)
{
    setText(0, linkPath);
    setIcon(0, fileIcon(linkPath));

    const QFileInfo link(linkPath);
    // What is neither junction nor shortcut gets the last label without a test of its own.
    if (link.isJunction())
        setText(1, QStringLiteral("ジャンクション"));
    else if (link.isShortcut())
        setText(1, QStringLiteral("ショートカット"));
    else
        setText(1, QStringLiteral("シンボリックリンク"));

    setText(2, targetPath);
    // A target that is gone or is no folder is marked light red.
    if (!isDir(targetPath))
        setBackground(2, QBrush(QColor(QStringLiteral("#FBB"))));
    setIcon(2, fileIcon(targetPath));
}

ItemSymLink::~ItemSymLink() = default;
