#pragma once

#include <sys/stat.h>

#include <functional>

namespace kxt::helper {

// How the helper learns what a descriptor is: fstat, or a test's stand-in where a
// mocked device tree cannot answer fstat.
using DescriptorStatus = std::function<int(int fd, struct stat& status)>;

int StatusOfDescriptor(int fd, struct stat& status);

// Opens a node for the helper: the node itself, never a link, without waiting
// and closed on exec; then keeps the descriptor only when what it opened is a
// device node that the listing's rule accepts under that name. A node swapped
// after its check by name is closed unused: -1 with errno EPERM (or ENODEV when
// no device stands behind it). The signature is LinuxScsiPassThrough's open.
int OpenCheckedNode(const char* path, int flags,
                    const DescriptorStatus& statusOf = StatusOfDescriptor);

}  // namespace kxt::helper
