#pragma once

#include <memory>

#include "support/measuredsize.h"
#include "support/sizeformat.h"
#include "views/uieventbus.h"

struct PaneContext;

class QAction;
class QProgressBar;
class QSplitter;
class QToolBar;
class UIStatusBar;
class UIViewL;
class UIViewR;
class UIDriveButton;
class UIPathBar;

// The program's only top-level window and its event bus: panes, the drive
// bar and the context actions talk to each other only through its signals
// (declared in UIEventBus).
class UIMainWindow final : public UIEventBus {
    Q_OBJECT
    Q_DISABLE_COPY(UIMainWindow)

public:
    explicit UIMainWindow(QWidget* parent = nullptr);
    ~UIMainWindow() override;

    static UIMainWindow* instance();
    // The Ctrl+Shift+F5 action that reloads "main/src/style.qss" (added by the
    // entry function); F5 is "最新の情報に更新" on the toolbar.
    static QAction* addRefreshShortcut(UIMainWindow* window);
    static void reloadStyle();

    // startPath: the folder to start on (from the command line); empty for
    // the last folder of the previous run, or the drive root.
    void start(const QString& startPath = QString());
    void selectBrowseMode(QAction* chosen);
    // Shows every size in basis (the toolbar's "サイズの基準" does the same),
    // and keeps the choice in the settings.
    void setSizeBasis(SizeBasis basis);
    // Writes every size in unit (the toolbar's "サイズの単位" does the same),
    // and keeps the choice in the settings.
    void setSizeUnit(SizeUnit unit);

    // What the window hands its panes (the bus, the status line, the
    // settings, the folder tree pane).
    const PaneContext& paneContext() const;
    UIViewL* uiViewL() const;
    UIViewR* uiViewR() const;
    UIDriveButton* driveBar() const;
    UIStatusBar* statusBarWidget() const;
    QProgressBar* progressBar() const;
    QSplitter* splitter() const;
    QToolBar* toolBar() const;
    // The path field (F6, Ctrl+L).
    UIPathBar* pathBar() const;
    // The actions by object name ("action_calcFolder", "action_fileView", ...).
    QAction* actionByName(const QString& objectName) const;
    // Names of the cache files that were rejected during loading, in order.
    QStringList brokenCachePaths() const;
    // Back and forward through the selection history (actionL, actionR).
    void goBack();
    void goForward();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Tab goes round the folder tree, the list on view and the path field.
    bool focusNextPrevChild(bool next) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
