#pragma once

#include <memory>

#include <QFrame>

// The one-line strip at the bottom of the main window: a timed message with
// an icon, or a busy text with a turning character. The operations are
// static and act on the single instance; called off the GUI thread they are
// queued to it.
class UIStatusBar final : public QFrame {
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

    // The registered instance, or null before one exists.
    static UIStatusBar* instance();
    QString text() const;
    bool isShowingIcon() const;
    bool isShowingText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
