#pragma once

#include <memory>

#include <QStringList>
#include <QWidget>

class OrvFlatPushButton;
class QMenu;
class UIEventBus;

// The link button at the right end of a folder row: a flat button whose menu
// lists the links that point to the folder; choosing one selects it. Past
// twenty links the menu lists the first twenty by name and a last entry
// that shows all of them in the link list.
class UIRowLinkItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIRowLinkItem)

public:
    // folder: the folder the links point to; bus: where a chosen link is
    // asked to be shown (null: the entries do nothing).
    UIRowLinkItem(QWidget* parent, UIEventBus* bus, const QStringList& links, const QString& folder = QString());
    ~UIRowLinkItem() override;

    OrvFlatPushButton* pushButton() const;
    // How many links the menu names at most.
    static constexpr int menuLinks = 20;

    // The menu, with an entry per link up to menuLinks (made on first use).
    QMenu* linkMenu() const;
    QStringList links() const;
    // True once the menu's entries have been made.
    bool isMenuFilled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
