#pragma once

#include <string>
#include <vector>

#include "os/DevicePath.h"

// What a user can do when the system refuses the program a device, from what was
// refused. The facts behind it: the sg driver applies the kernel's command filter
// only to read-only opens, so read-write access to a /dev/sg node is all a user
// needs for vendor commands; through a disk or CD-ROM node the filter refuses
// them (EPERM) to any process without CAP_SYS_RAWIO; /dev/sg nodes usually belong
// to root and a group such as "disk", mode 0660.
namespace kxt::os::linux_impl {

enum class NodeKind { Generic, Block };  // a /dev/sg node, or a disk or CD-ROM node

struct RefusedNode {
    DevicePath path;
    NodeKind kind = NodeKind::Generic;
    std::string group;  // a group other than root's that may read and write the node
};

// The node's kind and group as the file system has them; a node that is gone is
// judged by its name.
RefusedNode DescribeNode(const DevicePath& path);

// For a process without privilege that the kernel refused these nodes.
std::string KernelAccessAdvice(const std::vector<RefusedNode>& nodes);

// For a process that the kernel refused although it runs as root.
std::string ConfinedRootAdvice();

// For a user who did not authorise the privileged helper; `nodes` are the ones
// it was to reach.
std::string AuthorisationAdvice(const std::vector<RefusedNode>& nodes);

// Said after the kernel's advice when no helper is installed that could ask.
std::string HelperMissingNote();

// DescribeNode of each path.
std::vector<RefusedNode> DescribeNodes(const std::vector<DevicePath>& paths);

}  // namespace kxt::os::linux_impl
