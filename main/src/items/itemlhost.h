#pragma once

class ItemL;
class QString;
class UIRowLinkItem;

// What a folder item asks of the tree pane it belongs to: the registry of the
// pane's items by path, the hand-over of items made on a task to the GUI
// thread, and the wiring of a row's link button. The tree pane answers it;
// the items know nothing else of the pane.
class ItemLHost {
public:
    // Item registry by path; any thread.
    virtual void registerItem(const QString& path, ItemL* item) = 0;
    virtual ItemL* findItem(const QString& path) const = 0;
    // The item of path: the one registered already, else made, which is
    // registered now (any thread). A caller given another item than made
    // deletes made.
    virtual ItemL* claimItem(const QString& path, ItemL* made) = 0;
    // Hands an item made on a task to the GUI thread, which places it below
    // parent (any thread); the pane owns it until it is placed.
    virtual void handOverChild(ItemL* parent, ItemL* child) = 0;
    // A link button was made for one of the pane's rows (GUI thread): the
    // pane connects what its entries ask for.
    virtual void linkButtonMade(UIRowLinkItem* button) = 0;

protected:
    ~ItemLHost() = default;
};
