#pragma once

#include <QTreeWidgetItem>

// The common base of every row of the program's trees.
class OrvTreeWidgetItem : public QTreeWidgetItem {
public:
    OrvTreeWidgetItem();
};
