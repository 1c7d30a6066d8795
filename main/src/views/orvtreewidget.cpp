/*
 * Lets the owner of a tree hook into its mouse and drag events without subclassing it. A press
 * goes on to the tree view unless its hook returns true, whereas drags and drops go to their hooks
 * alone.
 */
#include "orvtreewidget.h"

#include <QKeyEvent>
#include <QMouseEvent>

OrvTreeWidget::OrvTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
}

OrvTreeWidget::~OrvTreeWidget() = default;

void OrvTreeWidget::mousePressEvent(QMouseEvent* event)
{
    if (mousePressHandler && mousePressHandler(event))
        return;
    QTreeView::mousePressEvent(event);
}

void OrvTreeWidget::keyPressEvent(QKeyEvent* event)
{
    // The view moves the current row first, so currentItem() below is the row arrived at.
    QTreeView::keyPressEvent(event);
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        emit itemClicked(currentItem(), 0);
}

void OrvTreeWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (dragEnterHandler)
        dragEnterHandler(event);
}

void OrvTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (dragMoveHandler)
        dragMoveHandler(event);
}

void OrvTreeWidget::dropEvent(QDropEvent* event)
{
    if (dropHandler)
        dropHandler(event);
}
