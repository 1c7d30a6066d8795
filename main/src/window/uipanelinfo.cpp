#include "uipanelinfo.h"

#include "support/fileutil.h"
#include "ui_uipanelinfo.h"

namespace {
constexpr int revision = 16;
}

struct UIPanelInfo::Impl {
    explicit Impl(UIPanelInfo* q)
        : owner(q)
    {
    }

    UIPanelInfo* owner;
    Ui::UIPanelInfo ui;
};

UIPanelInfo::UIPanelInfo(QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>(this))
{
    d->ui.setupUi(this);
    // The designer's obsolete tab stop property, set by name: same value as tabStopDistance.
    d->ui.textBrowser->setProperty("tabStopWidth", 2);
    d->ui.label_rev->setText(QStringLiteral("revision: %1").arg(revision));
    d->ui.textBrowser->setMarkdown(readText(QStringLiteral(":/res/markdown/about.md"), 1));
}

UIPanelInfo::~UIPanelInfo() = default;
