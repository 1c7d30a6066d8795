/*
 * Passes construction to QMainWindow; the signals' bodies come from Qt's moc.
 */
#include "uieventbus.h"

UIEventBus::UIEventBus(QWidget* parent)
    : QMainWindow(parent)
{
}

UIEventBus::~UIEventBus() = default;
