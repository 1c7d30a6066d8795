#pragma once

#include <QMainWindow>

// The event bus the panes, items and context actions talk through: the main
// window's signals, declared here so that code below the window reaches
// them without the window's own header. The main window is the one object;
// it hands it to each pane (PaneContext).
class UIEventBus : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY(UIEventBus)

public:
    explicit UIEventBus(QWidget* parent = nullptr);
    ~UIEventBus() override;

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
    // Show the link list with only the links that point to this folder (a
    // link button's menu names the first few, this shows them all).
    void signal_showLinksTo(const QString& folder);
    // The sizes are to be shown in another basis or unit (Config::sizeBasis
    // and Config::sizeUnit now hold them).
    void signal_sizeBasisChanged();
    // A kind of file (its extension as KindTotals groups it, "" for names
    // without one) is to stand out wherever files are drawn by kind; a null
    // string ends the highlight.
    void signal_highlightKind(const QString& extension);
};
