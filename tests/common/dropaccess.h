#pragma once

// Root reads every folder. A test process that gives up that right at its
// start (before it starts threads, which inherit it) meets folders without
// permissions as unreadable, as anyone else would.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testutil {
// True when folders without permissions are now unreadable to this process.
inline bool dropFileAccessOverride()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
}
} // namespace testutil
