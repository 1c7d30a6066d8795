#include "uirowlinkitem.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QSpacerItem>

#include "support/shell.h"
#include "ui_uirowlinkitem.h"
#include "views/orvflatpushbutton.h"
#include "views/uieventbus.h"

struct UIRowLinkItem::Impl {
    Ui::UIRowLinkItem ui;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    OrvFlatPushButton* pushButton = nullptr;
    UIRowLinkItem* owner = nullptr;
    // No parent widget, so it pops up as a window of its own; owned here.
    std::unique_ptr<QMenu> linkMenu;
};

UIRowLinkItem::UIRowLinkItem(QWidget* parent, const QStringList& links)
    : QWidget(parent)
    , d(std::make_unique<Impl>())
{
    d->ui.setupUi(this);
    d->horizontalLayout = d->ui.horizontalLayout;
    d->horizontalSpacer = d->ui.horizontalSpacer;
    d->pushButton = d->ui.pushButton;
    d->owner = this;
    d->linkMenu = std::make_unique<QMenu>();
    for (const QString& link : links) {
        QAction* action = d->linkMenu->addAction(fileIcon(link), link);
        connect(action, &QAction::triggered, this, [link] {
            if (UIEventBus* window = UIEventBus::instance())
                emit window->signal_selectPath(link);
        });
    }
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
    return d->linkMenu.get();
}
