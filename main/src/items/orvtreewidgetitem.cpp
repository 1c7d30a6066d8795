/*
 * Builds rows with Qt's standard item type, attached to no tree.
 */
#include "orvtreewidgetitem.h"

OrvTreeWidgetItem::OrvTreeWidgetItem()
    : QTreeWidgetItem(QTreeWidgetItem::Type)
{
}
