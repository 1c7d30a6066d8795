#include "ioprio.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// From the kernel's ioprio.h, which user space does not get.
constexpr int whoProcess = 1; // IOPRIO_WHO_PROCESS: one thread, by its id
constexpr int classIdle = 3; // IOPRIO_CLASS_IDLE
constexpr int classShift = 13;

pid_t threadId()
{
    return pid_t(::syscall(SYS_gettid));
}
} // namespace

namespace IoPriority {

bool lowerCurrentThread()
{
    const pid_t tid = threadId();
    bool ok = true;
#ifdef SYS_ioprio_set
    ok = ::syscall(SYS_ioprio_set, whoProcess, tid, classIdle << classShift) == 0;
#endif
    // On Linux a thread's nice value is its own, set by its id.
    ok = ::setpriority(PRIO_PROCESS, id_t(tid), 19) == 0 && ok;
    return ok;
}

bool currentThreadIsIdle()
{
#ifdef SYS_ioprio_get
    const long value = ::syscall(SYS_ioprio_get, whoProcess, threadId());
    return value >= 0 && (value >> classShift) == classIdle;
#else
    return false;
#endif
}

} // namespace IoPriority
