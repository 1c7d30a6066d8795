#include "uistatusbar.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "support/report.h"
#include "ui_uistatusbar.h"

namespace {
QPointer<UIStatusBar> theStatusBar;
const QString turningChars[] = { QStringLiteral("|"), QStringLiteral("/"), QStringLiteral("-"), QStringLiteral("\\") };
constexpr int turningCount = 4;

// The operations act on the GUI thread; a call from anywhere else is queued.
bool queueIfOffGuiThread(const std::function<void()>& fn)
{
    if (QThread::currentThread() == qApp->thread())
        return false;
    runOnGuiThread(fn);
    return true;
}
} // namespace

struct UIStatusBar::Impl {
    Ui::UIStatusBar ui;
    UIStatusBar* owner = nullptr;
    QTimer* timer = nullptr;
    int busy = 0;
    int frameIndex = 0;
    QString busyText;

    void showMessage(QStyle::StandardPixmap icon, const QString& text, int milliseconds)
    {
        ui.label->show();
        ui.label_status->show();
        busy = 0;
        const QPixmap pixmap = QApplication::style()->standardPixmap(icon);
        ui.label->setPixmap(pixmap.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        ui.label_status->setText(text);
        timer->setInterval(milliseconds);
        timer->start();
    }

    void tick()
    {
        if (busy) {
            ui.label_status->setText(busyText + turningChars[frameIndex]);
            frameIndex = (frameIndex + 1) % turningCount;
            return;
        }
        timer->stop();
        ui.label->hide();
        ui.label_status->hide();
    }
};

UIStatusBar::UIStatusBar(QWidget* parent)
    : QFrame(parent)
    , d(std::make_unique<Impl>())
{
    d->owner = this;
    theStatusBar = this;
    d->ui.setupUi(this);
    d->timer = new QTimer(this);
    d->timer->stop();
    d->ui.label->hide();
    d->ui.label_status->hide();
    connect(d->timer, &QTimer::timeout, this, [this] { d->tick(); });
    setReportHandler([](EReportKind kind, const QString& text, int ms) {
        switch (kind) {
        case EReportKind::Info:
            showInfo(text, ms);
            break;
        case EReportKind::Warning:
            showWarning(text, ms);
            break;
        case EReportKind::Error:
            showError(text, ms);
            break;
        }
    });
}

UIStatusBar::~UIStatusBar()
{
    if (theStatusBar == this)
        setReportHandler(nullptr);
}

UIStatusBar* UIStatusBar::instance()
{
    return theStatusBar.data();
}

void UIStatusBar::showInfo(const QString& text, int milliseconds)
{
    if (queueIfOffGuiThread([=] { showInfo(text, milliseconds); }) || !theStatusBar)
        return;
    theStatusBar->d->showMessage(QStyle::SP_MessageBoxInformation, text, milliseconds);
}

void UIStatusBar::showWarning(const QString& text, int milliseconds)
{
    if (queueIfOffGuiThread([=] { showWarning(text, milliseconds); }) || !theStatusBar)
        return;
    theStatusBar->d->showMessage(QStyle::SP_MessageBoxWarning, text, milliseconds);
}

void UIStatusBar::showError(const QString& text, int milliseconds)
{
    if (queueIfOffGuiThread([=] { showError(text, milliseconds); }) || !theStatusBar)
        return;
    theStatusBar->d->showMessage(QStyle::SP_MessageBoxCritical, text, milliseconds);
}

void UIStatusBar::showBusy(const QString& text)
{
    if (queueIfOffGuiThread([=] { showBusy(text); }) || !theStatusBar)
        return;
    Impl* d = theStatusBar->d.get();
    d->busyText = text;
    d->ui.label_status->setText(text);
    d->ui.label_status->show();
    d->timer->setInterval(200);
    d->busy = 1;
    d->frameIndex = 0;
    d->timer->start();
}

void UIStatusBar::stopBusy()
{
    if (queueIfOffGuiThread([] { stopBusy(); }) || !theStatusBar)
        return;
    theStatusBar->d->busy = 0;
}

QString UIStatusBar::text() const
{
    return d->ui.label_status->text();
}

bool UIStatusBar::isShowingIcon() const
{
    return !d->ui.label->isHidden();
}

bool UIStatusBar::isShowingText() const
{
    return !d->ui.label_status->isHidden();
}
