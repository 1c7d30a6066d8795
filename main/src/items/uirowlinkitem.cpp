#include "uirowlinkitem.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSpacerItem>

#include "items/orvflatpushbutton.h"
#include "support/shell.h"
#include "ui_uirowlinkitem.h"

struct UIRowLinkItem::Impl {
    Ui::UIRowLinkItem ui;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    OrvFlatPushButton* pushButton = nullptr;
    UIRowLinkItem* owner = nullptr;
    // No parent widget, so it pops up as a window of its own; owned here.
    std::unique_ptr<QMenu> linkMenu;
    // The links the menu lists; its entries are made when it is first shown,
    // so a folder that a hundred thousand links point to costs nothing until
    // its button is used.
    QStringList links;
    QString folder;
    bool menuFilled = false;

    // A menu of a hundred thousand entries takes seconds to make and fills
    // the screen: the first names in order, and the rest in the link list.
    void fillMenu()
    {
        if (menuFilled)
            return;
        menuFilled = true;
        const auto byName = [](const QString& a, const QString& b) {
            const int folded = a.compare(b, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a < b;
        };
        std::vector<QString> first(size_t(std::min<int>(links.size(), menuLinks)));
        std::partial_sort_copy(links.cbegin(), links.cend(), first.begin(), first.end(), byName);
        for (const QString& link : first) {
            QAction* action = linkMenu->addAction(fileIcon(link), link);
            QObject::connect(action, &QAction::triggered, owner, [this, link] { emit owner->signal_linkChosen(link); });
        }
        if (links.size() <= menuLinks)
            return;
        linkMenu->addSeparator();
        QAction* rest
            = linkMenu->addAction(QStringLiteral("他 %1 件…").arg(QLocale().toString(links.size() - menuLinks)));
        rest->setObjectName(QStringLiteral("action_moreLinks"));
        const QString target = folder;
        QObject::connect(
            rest, &QAction::triggered, owner, [this, target] { emit owner->signal_allLinksAsked(target); });
    }
};

UIRowLinkItem::UIRowLinkItem(QWidget* parent, const QStringList& links, const QString& folder)
    : QWidget(parent)
    , d(std::make_unique<Impl>())
{
    d->ui.setupUi(this);
    d->horizontalLayout = d->ui.horizontalLayout;
    d->horizontalSpacer = d->ui.horizontalSpacer;
    d->pushButton = d->ui.pushButton;
    d->owner = this;
    d->linkMenu = std::make_unique<QMenu>();
    d->links = links;
    d->folder = folder;
    connect(d->linkMenu.get(), &QMenu::aboutToShow, this, [this] { d->fillMenu(); });
    connect(d->pushButton, &QPushButton::clicked, this, [this] {
        // The tree may replace this row while the menu is open.
        QPointer<UIRowLinkItem> alive(this);
        d->linkMenu->exec(d->pushButton->mapToGlobal(QPoint(0, 20)));
        if (alive)
            d->pushButton->resetFlat();
    });
}

UIRowLinkItem::~UIRowLinkItem() = default;

OrvFlatPushButton* UIRowLinkItem::pushButton() const
{
    return d->pushButton;
}

QMenu* UIRowLinkItem::linkMenu() const
{
    // Whoever looks at the menu sees all its entries.
    d->fillMenu();
    return d->linkMenu.get();
}

QStringList UIRowLinkItem::links() const
{
    return d->links;
}

bool UIRowLinkItem::isMenuFilled() const
{
    return d->menuFilled;
}
