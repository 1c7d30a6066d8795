#pragma once

#include <functional>

#include <QTreeWidget>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMouseEvent;

// The tree widget under every list of the window: Up and Down report the new
// current row like a click, and four optional hooks can take over events.
class OrvTreeWidget : public QTreeWidget {
public:
    explicit OrvTreeWidget(QWidget* parent = nullptr);
    ~OrvTreeWidget() override;

    std::function<void(QDragEnterEvent*)> dragEnterHandler;
    std::function<void(QDragMoveEvent*)> dragMoveHandler;
    std::function<void(QDropEvent*)> dropHandler;
    std::function<bool(QMouseEvent*)> mousePressHandler;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
