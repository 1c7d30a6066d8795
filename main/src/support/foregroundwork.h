#pragma once

#include <functional>

// Work the user waits for (a folder being listed): background work that
// competes for the disk (the re-check of sizes) holds back while any runs.
// Any thread.
class ForegroundWork final {
public:
    // Marks the current work as the user's for its lifetime.
    class Scope final {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static bool isBusy();
    // listener(busy) runs whenever the first piece of such work begins
    // (true) or the last ends (false), on the thread that began or ended it,
    // and once at once with the state now. Returns an id for unsubscribe,
    // which waits for a listener still running.
    static int subscribe(std::function<void(bool busy)> listener);
    static void unsubscribe(int id);
};
