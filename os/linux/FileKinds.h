#pragma once

#include <sys/stat.h>

namespace kxt::os::linux_impl {

// What a name that is not a regular file names, for a refusal.
inline const char* KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device node";
    if (S_ISBLK(mode)) return "a block device node";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

}  // namespace kxt::os::linux_impl
