#pragma once

#include <memory>

#include <QStringList>
#include <QWidget>

class OrvFlatPushButton;
class QMenu;

// The link button at the right end of a folder row: a flat button whose menu
// lists the links that point to the folder; choosing one asks for it to be
// selected. Past twenty links the menu lists the first twenty by name and a
// last entry that asks for all of them in the link list.
class UIRowLinkItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIRowLinkItem)

public:
    // folder: the folder the links point to.
    UIRowLinkItem(QWidget* parent, const QStringList& links, const QString& folder = QString());
    ~UIRowLinkItem() override;

    OrvFlatPushButton* pushButton() const;
    // How many links the menu names at most.
    static constexpr int menuLinks = 20;

    // The menu, with an entry per link up to menuLinks (made on first use).
    QMenu* linkMenu() const;
    QStringList links() const;
    // True once the menu's entries have been made.
    bool isMenuFilled() const;

signals:
    // A link of the menu was chosen.
    void signal_linkChosen(const QString& link);
    // The menu's last entry: every link to folder, in the link list.
    void signal_allLinksAsked(const QString& folder);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
