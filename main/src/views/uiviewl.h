#pragma once

#include <memory>

#include <QWidget>

class ItemL;
class OrvTreeWidget;

// The left pane: the folder tree of the current drive, filled lazily on
// worker threads one level deeper than what is open.
class UIViewL final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIViewL)

public:
    explicit UIViewL(QWidget* parent = nullptr);
    ~UIViewL() override;

    // Item registry by path; any thread.
    void registerItem(const QString& path, ItemL* item);
    ItemL* findItem(const QString& path) const;

    OrvTreeWidget* treeWidget() const;

signals:
    void signal_itemSelectionChanged(ItemL* item);
    void signal_addTop(ItemL* item);
    void signal_addChild(ItemL* parent, ItemL* child, bool bCurrent = false);
    void signal_setHidden(ItemL* item, bool flg);
    void signal_focusItem(ItemL* item, bool changedrive);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
