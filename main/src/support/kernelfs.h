#pragma once

#include <cstddef>

// True for proc, sysfs, devtmpfs and the other file-system types whose
// "files" are kernel state, not bytes on a disk; type need not end in 0.
bool isKernelFileSystem(const char* type, std::size_t length);
