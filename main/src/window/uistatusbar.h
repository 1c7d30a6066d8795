#pragma once

#include <functional>
#include <memory>

#include <QFrame>

#include "views/istatusreport.h"

class QAbstractButton;
class QProgressBar;
class UIUnreadableDialog;

// The one-line strip at the bottom of the main window: a timed message with
// an icon, or a busy text with a turning character, and beside them the
// progress of a running analysis with its stop button, and the folders the
// last analysis could not read. The operations are
// static and act on the single instance; called off the GUI thread they are
// queued to it. The panes reach it as their IStatusReport.
class UIStatusBar final : public QFrame, public IStatusReport {
    Q_OBJECT
    Q_DISABLE_COPY(UIStatusBar)

public:
    explicit UIStatusBar(QWidget* parent = nullptr);
    ~UIStatusBar() override;

    static void showInfo(const QString& text, int milliseconds);
    static void showWarning(const QString& text, int milliseconds);
    static void showError(const QString& text, int milliseconds);
    static void showBusy(const QString& text);
    static void stopBusy();

    void info(const QString& text, int milliseconds) override;
    void warning(const QString& text, int milliseconds) override;
    void error(const QString& text, int milliseconds) override;
    void busy(const QString& text) override;
    void idle() override;

    // The analysis progress: folders done, folders expected (0 when unknown:
    // the bar is then busy-style with the count) and the folder being visited.
    // startProgress shows it at 0 and starts the clock of the time estimate.
    static void startProgress();
    static void showProgress(qint64 done, qint64 expected, const QString& current);
    static void stopProgress();
    // The estimate of the time left, as shown beside the count; empty when
    // there is none yet. done per elapsed milliseconds gives the pace.
    static QString remainingText(qint64 done, qint64 expected, qint64 elapsedMs);

    // How old the shown folder's total is ("サイズ: 3 日前に計測"), at the
    // right end; empty hides it.
    static void showSizeAge(const QString& text);
    QString sizeAgeText() const;
    // What writes the age line again (it calls showSizeAge): run every
    // intervalMs while the line shows, and never while it is hidden (no
    // folder shown), so the age moves on by itself without reading the disk.
    static void setSizeAgeRefresh(std::function<void()> refresh, int intervalMs = 60 * 1000);
    bool isSizeAgeTicking() const;
    // "中止" beside the status text while the background re-check of sizes
    // runs: stops it, keeping what it confirmed.
    QAbstractButton* recheckStopButton() const;

    // The registered instance, or null before one exists.
    static UIStatusBar* instance();
    QString text() const;
    bool isShowingIcon() const;
    bool isShowingText() const;
    bool isShowingProgress() const;
    // The count and estimate beside the bar, the folder shown, the bar itself
    // and its stop button.
    QString progressText() const;
    QString progressFolder() const;
    QProgressBar* progressBar() const;
    QAbstractButton* stopButton() const;
    // "⚠ 読み取れないフォルダ: N" after an analysis that could not read N
    // folders (hidden when it read them all): a press opens the list.
    QAbstractButton* unreadableButton() const;
    // The list it opened, while it is open; null otherwise.
    UIUnreadableDialog* unreadableDialog() const;

signals:
    // The stop button was pressed.
    void signal_stopRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
