/*
 * Compares a file-system type, given as pointer and length, with a fixed list of names,
 * case-sensitively.
 */
#include "kernelfs.h"

#include <cstring>

namespace {
const char* const kernelTypeNames[] = {
    "proc",
    "sysfs",
    "devtmpfs",
    "devpts",
    "cgroup",
    "cgroup2",
    "debugfs",
    "tracefs",
    "securityfs",
    "pstore",
    "bpf",
    "configfs",
    "fusectl",
    "mqueue",
    "hugetlbfs",
    "binfmt_misc",
    "autofs",
    "efivarfs",
    "nsfs",
    "rpc_pipefs",
};
} // namespace

bool isKernelFileSystem(const char* type, std::size_t length)
{
    for (const char* name : kernelTypeNames) {
        // The lengths must agree first, so "cgroup2" does not pass as "cgroup" and type is not
        // read past length.
        if (std::strlen(name) == length && std::strncmp(type, name, length) == 0)
            return true;
    }
    return false;
}
