#include "uipanelinfo.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QPushButton>

#include "dirkeepversion.h"
#include "support/fileutil.h"
#include "ui_uipanelinfo.h"

struct UIPanelInfo::Impl {
    explicit Impl(UIPanelInfo* q)
        : owner(q)
    {
    }

    // The text browser shows no scroll bars: it is made tall enough for the
    // whole text at its width, and the panel grows with it, so nothing is cut
    // off at the bottom whatever the font.
    void fitText();

    UIPanelInfo* owner;
    Ui::UIPanelInfo ui;
};

void UIPanelInfo::Impl::fitText()
{
    QTextBrowser* text = ui.textBrowser;
    const QMargins margins = text->contentsMargins();
    const int width = owner->width() - owner->layout()->contentsMargins().left()
        - owner->layout()->contentsMargins().right() - margins.left() - margins.right();
    text->document()->setTextWidth(std::max(width, 100));
    const int height = int(std::ceil(text->document()->size().height())) + margins.top() + margins.bottom();
    text->setMinimumHeight(height);
    const int needed = owner->layout()->sizeHint().height();
    if (needed > owner->height())
        owner->resize(owner->width(), needed);
}

UIPanelInfo::UIPanelInfo(QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>(this))
{
    d->ui.setupUi(this);
    // The designer's obsolete tab stop property, set by name: same value as tabStopDistance.
    d->ui.textBrowser->setProperty("tabStopWidth", 2);
    // The same version as `Dirkeep --version` and the package.
    d->ui.label_rev->setText(QStringLiteral("バージョン %1").arg(QStringLiteral(DIRKEEP_VERSION)));
    d->ui.textBrowser->setMarkdown(readText(QStringLiteral(":/res/markdown/about.md"), 1));
    // Japanese whether or not Qt's own translation is installed.
    QPushButton* close = d->ui.buttonBox->button(QDialogButtonBox::Close);
    close->setText(QStringLiteral("閉じる"));
    close->setDefault(true);
    connect(d->ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    d->fitText();
}

UIPanelInfo::~UIPanelInfo() = default;
