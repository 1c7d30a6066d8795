/*
 * Switches the calling thread to Windows background mode, which lowers its disk and processor
 * priority together.
 */
#include "ioprio.h"

#include <windows.h>

namespace IoPriority {

bool lowerCurrentThread()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
}

bool currentThreadIsIdle()
{
    return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_IDLE;
}

} // namespace IoPriority
