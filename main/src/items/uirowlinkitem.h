#pragma once

#include <memory>

#include <QStringList>
#include <QWidget>

class OrvFlatPushButton;
class QMenu;

// The link button at the right end of a folder row: a flat button whose menu
// lists the links that point to the folder; choosing one selects it.
class UIRowLinkItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIRowLinkItem)

public:
    UIRowLinkItem(QWidget* parent, const QStringList& links);
    ~UIRowLinkItem() override;

    OrvFlatPushButton* pushButton() const;
    // The menu, with one entry per link (made on first use).
    QMenu* linkMenu() const;
    QStringList links() const;
    // True once the menu's entries have been made.
    bool isMenuFilled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
