/*
 * Builds the strip from generated UI plus widgets appended in code, and fills it from three
 * sources: static calls, the report handler and FileDB signals. The show, start and stop
 * operations may come from other threads: each re-posts itself to the GUI thread, then acts on the
 * registered instance or does nothing without one. Timed messages and the busy text share one
 * label and one timer, with the busy flag deciding what a timeout means. The progress box, the
 * unreadable-folder button, the size age and the re-check stop button have their own widgets and
 * are shown or hidden independently of that label.
 */
#include "uistatusbar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "filedb/filedb.h"
#include "support/report.h"
#include "ui_uistatusbar.h"
#include "window/uiunreadabledialog.h"

namespace {
// Set by the constructor, so the bar built last is the one the static operations act on. QPointer
// turns null by itself when that bar is destroyed, which is what their null checks rely on.
QPointer<UIStatusBar> theStatusBar;
const QString turningChars[] = { QStringLiteral("|"), QStringLiteral("/"), QStringLiteral("-"), QStringLiteral("\\") };
// Must equal the number of entries in turningChars, since tick() wraps its index by it.
constexpr int turningCount = 4;
constexpr int sizeAgeTickMs = 60 * 1000;

// The operations act on the GUI thread; a call from anywhere else is queued.
bool queueIfOffGuiThread(const std::function<void()>& fn)
{
    // False means the caller is already on the GUI thread and should carry on; true means fn has
    // been handed over and the caller must return without touching a widget.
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
    // Nonzero while the busy text turns. It is a flag and not a counter, so one stopBusy() ends
    // the state however many showBusy() calls came before.
    int busy = 0;
    int frameIndex = 0;
    QString busyText;

    // The analysis progress, right of the message.
    QWidget* progressBox = nullptr;
    QLabel* progressFolder = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* progressCount = nullptr;
    QToolButton* stopButton = nullptr;
    QElapsedTimer progressClock;
    QString folderText;
    // The folders the last analysis could not read, and their list.
    QToolButton* unreadableButton = nullptr;
    // The dialog deletes itself on close, so a plain pointer would dangle here.
    QPointer<UIUnreadableDialog> unreadableDialog;

    void buildUnreadable()
    {
        unreadableButton = new QToolButton(owner);
        unreadableButton->setObjectName(QStringLiteral("unreadableButton"));
        unreadableButton->setAutoRaise(true);
        unreadableButton->setStyleSheet(QStringLiteral("color: #c01c1c;"));
        unreadableButton->setToolTip(
            QCoreApplication::translate("UIStatusBar", "読み取れなかったフォルダの一覧を表示します"));
        ui.horizontalLayout->addWidget(unreadableButton);
        unreadableButton->hide();
        QObject::connect(unreadableButton, &QToolButton::clicked, owner, [this] { openUnreadableList(); });
        // After each analysis: the count of the folders it could not read.
        const auto update = [this] { showUnreadable(FileDB::unreadableFolders()); };
        // A stopped analysis updates the count as well as a completed one, since it may already
        // have met unreadable folders.
        QObject::connect(FileDB::instance(), &FileDB::signal_completeAnalize, owner, update);
        QObject::connect(FileDB::instance(), &FileDB::signal_stopAnalize, owner, update);
    }

    void showUnreadable(int count)
    {
        unreadableButton->setText(QCoreApplication::translate("UIStatusBar", "⚠ 読み取れないフォルダ: %1").arg(count));
        unreadableButton->setVisible(count > 0);
    }

    void openUnreadableList()
    {
        // At most one list stays open: the old one is closed and a new one built, so a press shows
        // the list as FileDB has it now.
        if (unreadableDialog)
            unreadableDialog->close();
        unreadableDialog = new UIUnreadableDialog(FileDB::unreadableList(), owner->window());
        unreadableDialog->setAttribute(Qt::WA_DeleteOnClose);
        unreadableDialog->show();
        unreadableDialog->raise();
        unreadableDialog->activateWindow();
    }
    QLabel* sizeAge = nullptr;
    // Writes the age line again; run once a minute while the line shows, so
    // "3 分前" moves on by itself (nothing is read from the disk).
    std::function<void()> sizeAgeRefresh;
    QTimer* sizeAgeTimer = nullptr;
    // Stops the background re-check of sizes; shown while one runs.
    QToolButton* recheckStop = nullptr;

    void buildRecheckStop()
    {
        recheckStop = new QToolButton(owner);
        recheckStop->setObjectName(QStringLiteral("recheckStopButton"));
        recheckStop->setText(QCoreApplication::translate("UIStatusBar", "中止"));
        recheckStop->setToolTip(
            QCoreApplication::translate("UIStatusBar", "サイズの確認を中止します。確認済みのサイズは残ります (Esc)"));
        recheckStop->setAutoRaise(true);
        ui.horizontalLayout->addWidget(recheckStop);
        recheckStop->hide();
        // The same as Esc while no analysis runs: the re-check alone stops.
        QObject::connect(recheckStop, &QToolButton::clicked, owner, [] { FileDB::stopRecheck(); });
        QObject::connect(FileDB::instance(), &FileDB::signal_recheckStarted, owner, [this] { recheckStop->show(); });
        QObject::connect(FileDB::instance(), &FileDB::signal_recheckEnded, owner, [this] { recheckStop->hide(); });
    }

    // Keeps the timer running exactly while there is a callback and the age label is not hidden.
    // Call it after changing either of them.
    void updateSizeAgeTimer()
    {
        if (sizeAgeRefresh && !sizeAge->isHidden()) {
            // A running timer is left alone. The callback itself ends up here through
            // showSizeAge(), and restarting on every text change would let frequent changes push
            // the next tick back again and again.
            if (!sizeAgeTimer->isActive())
                sizeAgeTimer->start();
        } else {
            sizeAgeTimer->stop();
        }
    }

    void buildProgress()
    {
        progressBox = new QWidget(owner);
        progressBox->setObjectName(QStringLiteral("progressBox"));
        auto* layout = new QHBoxLayout(progressBox);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(6);
        progressFolder = new QLabel(progressBox);
        progressFolder->setObjectName(QStringLiteral("progressFolder"));
        // With the Ignored policy a long path does not widen the strip or the window; the label
        // takes whatever the stretch factor leaves it, down to the minimum below.
        progressFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        progressFolder->setMinimumWidth(40);
        progressBar = new QProgressBar(progressBox);
        progressBar->setObjectName(QStringLiteral("analysisProgress"));
        progressBar->setFixedWidth(140);
        progressBar->setMaximumHeight(14);
        progressBar->setTextVisible(false);
        progressCount = new QLabel(progressBox);
        progressCount->setObjectName(QStringLiteral("progressCount"));
        stopButton = new QToolButton(progressBox);
        stopButton->setObjectName(QStringLiteral("stopButton"));
        stopButton->setText(QCoreApplication::translate("UIStatusBar", "中止"));
        stopButton->setToolTip(QCoreApplication::translate("UIStatusBar", "フォルダ容量の計算を中止します (Esc)"));
        stopButton->setAutoRaise(true);
        layout->addWidget(progressFolder, 1);
        layout->addWidget(progressBar);
        layout->addWidget(progressCount);
        layout->addWidget(stopButton);
        ui.horizontalLayout->addWidget(progressBox, 1);
        progressBox->hide();
        // The bar only announces the press. Ending the analysis and hiding the progress box are
        // left to whoever listens.
        QObject::connect(stopButton, &QToolButton::clicked, owner, [this] { emit owner->signal_stopRequested(); });
    }

    void setFolder(const QString& text)
    {
        // The full text is kept apart because the label holds a version shortened in the middle to
        // its present width; progressFolder() returns this one.
        folderText = text;
        const int width = qMax(0, progressFolder->width());
        progressFolder->setText(progressFolder->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
        progressFolder->setToolTip(text);
    }

    void showMessage(QStyle::StandardPixmap icon, const QString& text, int milliseconds)
    {
        ui.label->show();
        ui.label_status->show();
        // Ends any busy state first. Otherwise the next timeout would write the busy text over
        // this message instead of hiding it.
        busy = 0;
        const QPixmap pixmap = QApplication::style()->standardPixmap(icon);
        ui.label->setPixmap(pixmap.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        ui.label_status->setText(text);
        timer->setInterval(milliseconds);
        timer->start();
    }

    // Serves both uses of the shared timer: while busy it draws the next turning character,
    // otherwise the message's time is up and icon and text are hidden.
    void tick()
    {
        if (busy) {
            ui.label_status->setText(busyText + turningChars[frameIndex]);
            // Runs 0, 1, 2, 3 and back to 0.
            frameIndex = (frameIndex + 1) % turningCount;
            return;
        }
        // The timer repeats by default, so it is stopped here to make a message time out once.
        timer->stop();
        ui.label->hide();
        ui.label_status->hide();
    }
};

UIStatusBar::UIStatusBar(QWidget* parent)
    : QFrame(parent)
    , d(std::make_unique<Impl>())
{
    // owner and the generated layout must be in place before the build functions run: they parent
    // their widgets to owner and append them to ui.horizontalLayout. The order of these calls is
    // also the order of the widgets from left to right.
    d->owner = this;
    theStatusBar = this;
    d->ui.setupUi(this);
    d->timer = new QTimer(this);
    d->timer->stop();
    d->ui.label->hide();
    d->ui.label_status->hide();
    connect(d->timer, &QTimer::timeout, this, [this] { d->tick(); });
    d->buildProgress();
    d->buildUnreadable();
    d->sizeAge = new QLabel(this);
    d->sizeAge->setObjectName(QStringLiteral("sizeAge"));
    d->ui.horizontalLayout->addWidget(d->sizeAge);
    d->sizeAge->hide();
    d->sizeAgeTimer = new QTimer(this);
    d->sizeAgeTimer->setObjectName(QStringLiteral("sizeAgeTimer"));
    d->sizeAgeTimer->setInterval(sizeAgeTickMs);
    // Coarse: a minute late is as good as on time for "3 分前".
    d->sizeAgeTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(d->sizeAgeTimer, &QTimer::timeout, this, [this] {
        if (d->sizeAgeRefresh)
            d->sizeAgeRefresh();
    });
    d->buildRecheckStop();
    // The handler captures nothing and goes through the static functions, so it holds no pointer
    // to this bar and reports from other threads are queued like direct calls.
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
    // Only the registered bar removes the handler; an older bar destroyed after a newer one was
    // built must not silence the newer one. The QPointer is still set here, as it is cleared
    // later, in the base class destructors.
    if (theStatusBar == this)
        setReportHandler(nullptr);
}

// The IStatusReport overrides forward to the static functions, so they act on the registered
// instance, whichever object they are called on.
void UIStatusBar::info(const QString& text, int milliseconds)
{
    showInfo(text, milliseconds);
}

void UIStatusBar::warning(const QString& text, int milliseconds)
{
    showWarning(text, milliseconds);
}

void UIStatusBar::error(const QString& text, int milliseconds)
{
    showError(text, milliseconds);
}

void UIStatusBar::busy(const QString& text)
{
    showBusy(text);
}

void UIStatusBar::idle()
{
    stopBusy();
}

UIStatusBar* UIStatusBar::instance()
{
    return theStatusBar.data();
}

void UIStatusBar::showInfo(const QString& text, int milliseconds)
{
    // The lambda copies its arguments because the caller's references may be gone when it runs.
    // The test order matters too: off the GUI thread the || stops before theStatusBar is read. The
    // other operations follow the same pattern.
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
    // One turning step every 200 ms. This replaces the interval of a message still on view, which
    // therefore no longer times out.
    d->timer->setInterval(200);
    d->busy = 1;
    d->frameIndex = 0;
    d->timer->start();
}

void UIStatusBar::stopBusy()
{
    if (queueIfOffGuiThread([] { stopBusy(); }) || !theStatusBar)
        return;
    // Only clears the flag: the next tick, at most about 200 ms later, finds it zero and hides the
    // text. During a timed message the flag is already zero, so the message keeps its full time.
    theStatusBar->d->busy = 0;
}

void UIStatusBar::startProgress()
{
    if (queueIfOffGuiThread([] { startProgress(); }) || !theStatusBar)
        return;
    Impl* d = theStatusBar->d.get();
    d->progressClock.start();
    d->progressBox->show();
    // stopButton() hands the button out, so a caller may have disabled it during the previous run.
    d->stopButton->setEnabled(true);
    // A range of 0 to 0 makes QProgressBar show its moving busy indicator instead of a share.
    d->progressBar->setRange(0, 0);
    d->progressCount->setText(QCoreApplication::translate("UIStatusBar", "%1 フォルダ").arg(0));
    d->setFolder(QString());
}

void UIStatusBar::showProgress(qint64 done, qint64 expected, const QString& current)
{
    if (queueIfOffGuiThread([=] { showProgress(done, expected, current); }) || !theStatusBar)
        return;
    Impl* d = theStatusBar->d.get();
    // Covers progress arriving without startProgress(). The pace is then measured from this call,
    // and no estimate appears during the first second.
    if (!d->progressClock.isValid())
        d->progressClock.start();
    d->progressBox->show();
    const QLocale locale;
    QString count;
    // Past the earlier run's count the estimate means nothing any more.
    if (expected > 0 && done <= expected) {
        // The bar counts in ints; scale down trees beyond their range.
        const qint64 scale = expected / 1000000000 + 1;
        // Below 1,000,000,000 folders the scale is 1 and the numbers pass unchanged. With
        // 5,000,000,000 expected it is 6, so the maximum becomes 833,333,333 and 2,500,000,000
        // done becomes 416,666,666, both within an int.
        d->progressBar->setRange(0, int(expected / scale));
        d->progressBar->setValue(int(done / scale));
        count = QCoreApplication::translate("UIStatusBar", "%1 / %2 フォルダ")
                    .arg(locale.toString(done), locale.toString(expected));
        const QString remaining = remainingText(done, expected, d->progressClock.elapsed());
        if (!remaining.isEmpty())
            count += QStringLiteral("  ") + remaining;
    } else {
        d->progressBar->setRange(0, 0);
        count = QCoreApplication::translate("UIStatusBar", "%1 フォルダ").arg(locale.toString(done));
    }
    d->progressCount->setText(count);
    d->setFolder(current);
}

void UIStatusBar::stopProgress()
{
    if (queueIfOffGuiThread([] { stopProgress(); }) || !theStatusBar)
        return;
    Impl* d = theStatusBar->d.get();
    d->progressBox->hide();
    // An invalid clock tells a later showProgress() to start timing afresh instead of counting
    // from the old run.
    d->progressClock.invalidate();
}

QString UIStatusBar::remainingText(qint64 done, qint64 expected, qint64 elapsedMs)
{
    // Too early for a pace worth showing.
    if (done <= 0 || elapsedMs < 1000 || expected <= done)
        return QString();
    // The guard above has ruled out done <= 0, so this cannot divide by zero. For example, 250 of
    // 1000 folders in 5000 ms give 20 ms per folder, and the 750 left make 15 seconds.
    const double msPerFolder = double(elapsedMs) / double(done);
    const qint64 seconds = qint64(msPerFolder * double(expected - done) / 1000.0 + 0.5);
    // Less than half a second rounds to 0 and is raised to 1, so the text does not claim that no
    // time is left while folders remain.
    if (seconds < 60)
        return QCoreApplication::translate("UIStatusBar", "残り約 %1 秒").arg(qMax<qint64>(seconds, 1));
    // Rounded to the nearest minute: 89 seconds give 1, 90 give 2.
    if (seconds < 3600)
        return QCoreApplication::translate("UIStatusBar", "残り約 %1 分").arg((seconds + 30) / 60);
    // Minutes are cut, not rounded, so they stay below 60: 7325 seconds read as 2 hours 2 minutes.
    return QCoreApplication::translate("UIStatusBar", "残り約 %1 時間 %2 分")
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60);
}

bool UIStatusBar::isShowingProgress() const
{
    // isHidden() looks at the widget's own state, so the answer holds even while the main window
    // is not on screen; isVisible() would depend on the parents.
    return !d->progressBox->isHidden();
}

void UIStatusBar::showSizeAge(const QString& text)
{
    if (queueIfOffGuiThread([text] { showSizeAge(text); }) || !theStatusBar)
        return;
    QLabel* label = theStatusBar->d->sizeAge;
    label->setText(text);
    label->setVisible(!text.isEmpty());
    // Must follow setVisible(), because the timer's state is derived from whether the label is
    // hidden.
    theStatusBar->d->updateSizeAgeTimer();
}

void UIStatusBar::setSizeAgeRefresh(std::function<void()> refresh, int intervalMs)
{
    // Call this on the GUI thread, as it works on the timer directly, and after the bar exists:
    // without an instance the callback is dropped.
    if (!theStatusBar)
        return;
    Impl* d = theStatusBar->d.get();
    // Kept until replaced or the bar goes, so whatever it captures must live that long. It is not
    // run here but first on a timeout; an empty function stops the ticking.
    d->sizeAgeRefresh = std::move(refresh);
    d->sizeAgeTimer->setInterval(intervalMs);
    d->updateSizeAgeTimer();
}

bool UIStatusBar::isSizeAgeTicking() const
{
    return d->sizeAgeTimer->isActive();
}

QAbstractButton* UIStatusBar::recheckStopButton() const
{
    return d->recheckStop;
}

QString UIStatusBar::sizeAgeText() const
{
    return d->sizeAge->text();
}

QString UIStatusBar::progressText() const
{
    return d->progressCount->text();
}

QString UIStatusBar::progressFolder() const
{
    return d->folderText;
}

QProgressBar* UIStatusBar::progressBar() const
{
    return d->progressBar;
}

QAbstractButton* UIStatusBar::stopButton() const
{
    return d->stopButton;
}

QAbstractButton* UIStatusBar::unreadableButton() const
{
    return d->unreadableButton;
}

UIUnreadableDialog* UIStatusBar::unreadableDialog() const
{
    // Null again once the closed dialog has been deleted.
    return d->unreadableDialog.data();
}

QString UIStatusBar::text() const
{
    // The label keeps its last text after it is hidden, so ask isShowingText() whether it is on
    // view.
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
