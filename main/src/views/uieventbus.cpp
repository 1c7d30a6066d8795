#include "uieventbus.h"

#include <atomic>

namespace {
// Read by worker tasks that hand rows to the panes while the window goes.
std::atomic<UIEventBus*> theBus { nullptr };
} // namespace

UIEventBus::UIEventBus(QWidget* parent)
    : QMainWindow(parent)
{
    theBus.store(this);
}

UIEventBus::~UIEventBus()
{
    UIEventBus* self = this;
    theBus.compare_exchange_strong(self, nullptr);
}

UIEventBus* UIEventBus::instance()
{
    return theBus.load();
}
