#pragma once

#include <memory>

#include <QString>
#include <QWidget>

class ContextMenu;
class TreemapLayout;
class TreemapLegend;
class TreeViewFileBrowse;
struct PaneContext;

// The third browse mode of the right pane: the selected folder as a nested,
// squarified picture of its sizes, drawn from the folder database's records
// and listings of the folders in view, every file a block coloured by its
// kind (named in a legend under the picture) as far as the pixels allow. A
// click on a folder selects it in the tree, a click on a file selects it in
// the file list, a double-click on a file opens it, a right-click gives the
// context menu. A kind highlighted on the bus keeps its colour, the other
// files fade.
class UITreemap final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UITreemap)

public:
    explicit UITreemap(QWidget* parent = nullptr);
    ~UITreemap() override;

    // Takes what the window hands its panes; the treemap starts with the
    // window's signal_start (GUI thread, once, right after construction).
    void attach(const PaneContext& context);
    // The file list a click on a file selects it in (null: none).
    void setFileList(TreeViewFileBrowse* list);

    // The folder the picture shows (the last selected one).
    QString currentPath() const;
    // The picture now shown (empty before the first drawing).
    const TreemapLayout& layout() const;
    // The bytes the shares of the shown picture are taken of.
    qint64 shownTotal() const;
    // True while a picture or the index of the records is being made.
    bool isBusy() const;
    // The text the tooltip gives for the block at a point, empty for none.
    QString toolTipAt(const QPoint& pos) const;
    // The kind of file that stands out (null: none), as the picture on
    // screen draws it.
    QString highlight() const;
    // The strip that names the kinds' colours (hidden while coloured by growth).
    TreemapLegend* legend() const;
    // The area of the widget the picture takes: all of it but the legend.
    QSize pictureSize() const;
    // The context menu of the block at a point, filled, not shown (the
    // right click shows it); null where there is no block.
    ContextMenu* menuAt(const QPoint& pos);

signals:
    // A new picture is on screen: its number of blocks and how long it took
    // from the request, in milliseconds.
    void signal_drawn(int blocks, double ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
