/*
 * Turns the button's frame on and off by switching the flat flag as hover events arrive.
 */
#include "orvflatpushbutton.h"

#include <QEvent>

OrvFlatPushButton::OrvFlatPushButton(QWidget* parent)
    : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover); // hover events on every style
    setFlat(true);
}

void OrvFlatPushButton::resetFlat()
{
    setFlat(true);
}

bool OrvFlatPushButton::event(QEvent* e)
{
    if (e->type() == QEvent::HoverEnter)
        setFlat(false);
    else if (e->type() == QEvent::HoverLeave)
        setFlat(true);
    // The base class still handles every event, hover included.
    return QPushButton::event(e);
}
