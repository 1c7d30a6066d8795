#pragma once

#include <memory>

#include <QMainWindow>

class QAction;
class QProgressBar;
class QSplitter;
class QToolBar;
class UIStatusBar;
class UIViewL;
class UIViewR;
class UIDriveButton;

// The program's only top-level window and its event bus: panes, the drive
// bar and the context actions talk to each other only through its signals.
class UIMainWindow final : public QMainWindow {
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

    void start();
    void selectBrowseMode(QAction* chosen);

    UIViewL* uiViewL() const;
    UIViewR* uiViewR() const;
    UIDriveButton* driveBar() const;
    UIStatusBar* statusBarWidget() const;
    QProgressBar* progressBar() const;
    QSplitter* splitter() const;
    QToolBar* toolBar() const;
    // The actions by object name ("action_calcFolder", "action_fileView", ...).
    QAction* actionByName(const QString& objectName) const;
    // Names of the cache files that were rejected during loading, in order.
    QStringList brokenCachePaths() const;

signals:
    void signal_start();
    void signal_startAfter();
    void signal_closeWindow();
    void signal_moveParent();
    void signal_calcFolder();
    void deleteItem(const QString& fullPath);
    void signal_selectPath(const QString& path);
    void signal_changeDrive(QChar driveName);
    void setBrowseMode(int);
    void uiViewL_sortItem();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
