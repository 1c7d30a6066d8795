#include "foregroundwork.h"

#include <map>
#include <mutex>

namespace {
struct State {
    std::mutex mutex;
    int running = 0;
    int nextId = 1;
    std::map<int, std::function<void(bool)>> listeners;
};

// Never destroyed: listeners unsubscribe from destructors of objects that
// may outlive the statics of this file at the program's end.
State& state()
{
    static State* s = new State;
    return *s;
}

// Under the mutex, so listeners hear the changes in their order.
void tell(State& s, bool busy)
{
    for (const auto& l : s.listeners)
        l.second(busy);
}
} // namespace

ForegroundWork::Scope::Scope()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running++ == 0)
        tell(s, true);
}

ForegroundWork::Scope::~Scope()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.running == 0)
        tell(s, false);
}

bool ForegroundWork::isBusy()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.running > 0;
}

int ForegroundWork::subscribe(std::function<void(bool busy)> listener)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int id = s.nextId++;
    listener(s.running > 0);
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void ForegroundWork::unsubscribe(int id)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.listeners.erase(id);
}
