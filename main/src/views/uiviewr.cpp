/*
 * Holds five views in one pane and, once started, shows the one picked by its index. The
 * constructor builds the views, attach() hands each of them the shared context, and the bus's
 * signal_start then makes the pane listen for setBrowseMode. attach() has to come before that
 * signal, or mode changes go unheard.
 */
#include "uiviewr.h"

#include <QHeaderView>

#include "ui_uiviewr.h"
#include "views/kindsview.h"
#include "views/largestfilesview.h"
#include "views/treeviewfilebrowse.h"
#include "views/panecontext.h"
#include "views/treeviewsymlink.h"
#include "views/uieventbus.h"
#include "views/uitreemap.h"

struct UIViewR::Impl {
    explicit Impl(UIViewR* q)
        : owner(q)
    {
    }

    UIViewR* owner;
    Ui::UIViewR ui;
    // The views in browse-mode order: 0 the file list, 1 the link list, 2 the
    // treemap, 3 the largest files, 4 the kinds.
    QList<QWidget*> views;

    UIEventBus* bus = nullptr;

    void onStart();
    void setBrowseMode(int mode);
};

UIViewR::UIViewR(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    d->ui.setupUi(this);
    // The first three come from the form; the last two are made here, so the loop below has to
    // hide them and add them to the layout. The order is fixed: largestFiles() and kinds() cast
    // entries 3 and 4 without a check.
    d->views = { d->ui.treeWidget, d->ui.treeWidget_2, d->ui.treemap, new LargestFilesView(this), new KindsView(this) };
    d->ui.treemap->hide();
    for (int i = 3; i < d->views.size(); ++i) {
        d->views.at(i)->hide();
        layout()->addWidget(d->views.at(i));
    }
    // Column widths until the user's own come back from the settings (the
    // file list sets up its own columns).
    QHeaderView* links = d->ui.treeWidget_2->header();
    links->resizeSection(0, 200);
    links->resizeSection(1, 130);
    links->resizeSection(2, 200);
}

void UIViewR::attach(const PaneContext& context)
{
    d->bus = context.bus;
    d->ui.treeWidget->attach(context);
    d->ui.treeWidget_2->attach(context);
    d->ui.treemap->attach(context);
    d->ui.treemap->setFileList(d->ui.treeWidget);
    largestFiles()->attach(context);
    kinds()->attach(context);
    // Direct, so onStart() has run by the time the emit of signal_start returns.
    if (context.bus)
        connect(
            context.bus, &UIEventBus::signal_start, this, [this] { d->onStart(); }, Qt::DirectConnection);
}

UIViewR::~UIViewR() = default;

TreeViewFileBrowse* UIViewR::fileList() const
{
    return d->ui.treeWidget;
}

TreeViewSymLink* UIViewR::linkList() const
{
    return d->ui.treeWidget_2;
}

UITreemap* UIViewR::treemap() const
{
    return d->ui.treemap;
}

LargestFilesView* UIViewR::largestFiles() const
{
    return static_cast<LargestFilesView*>(d->views.at(3));
}

KindsView* UIViewR::kinds() const
{
    return static_cast<KindsView*>(d->views.at(4));
}

void UIViewR::Impl::onStart()
{
    ui.treeWidget_2->hide();
    connect(bus, &UIEventBus::setBrowseMode, owner, [this](int mode) { setBrowseMode(mode); });
}

void UIViewR::Impl::setBrowseMode(int mode)
{
    // Mode 2 shows the treemap and hides the other four; a mode outside 0 to 4 hides all five.
    for (int i = 0; i < views.size(); ++i)
        views.at(i)->setVisible(i == mode);
}
