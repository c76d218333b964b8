/*
 * Opens the path without following a link or waiting, then checks the status of the descriptor it
 * got, not of the name, against the listing's rule, so a node swapped after an earlier check is
 * refused.
 */
#include "helper/NodeOpening.h"

#include <fcntl.h>

#include <cerrno>

#include "os/linux/LinuxInterfaceListing.h"
#include "os/linux/UniqueFd.h"

namespace kxt::helper {

int StatusOfDescriptor(int fd, struct stat& status) {
    return ::fstat(fd, &status);
}

int OpenCheckedNode(const char* path, int flags, const DescriptorStatus& statusOf) {
    os::linux_impl::UniqueFd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        return -1;
    }
    struct stat status {};
    if (statusOf(fd.Get(), status) != 0) {
        return -1;
    }
    const os::linux_impl::ListedNodeCheck opened =
        os::linux_impl::CheckListedNodeStatus(path, status);
    if (!opened.Listed()) {
        errno = opened.errorCode;
        return -1;
    }
    // On every earlier return UniqueFd closes the descriptor.
    return fd.Release();
}

}  // namespace kxt::helper
