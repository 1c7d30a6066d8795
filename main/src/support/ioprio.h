#pragma once

// Background work that must not slow the user's: the calling thread reads the
// disk only when nobody else does and gets the processor last (Linux: I/O
// class idle and nice 19; Windows: background mode). A thread lowered stays
// lowered, so this is for threads of the background work's own.
namespace IoPriority {
// False when the system refused (the thread then runs as it was).
bool lowerCurrentThread();
// True when the calling thread runs at idle I/O priority (for tests).
bool currentThreadIsIdle();
} // namespace IoPriority
