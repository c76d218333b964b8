/*
 * Builds the advice text a user sees when the system refuses the program a device. DescribeNode
 * classifies each refused path as a /dev/sg node or a disk or CD-ROM node, first by its name and
 * then by lstat, and records a non-root group that may read and write it. KernelAccessAdvice joins
 * one sentence for the generic nodes and one for the block nodes, each naming the paths of its
 * kind, and falls back to the general advice when the list is empty. AuthorisationAdvice puts the
 * helper-authorisation sentence in front of that kernel advice; the remaining two functions return
 * fixed text.
 */
#include "os/linux/AccessAdvice.h"

#include "os/ScsiPassThrough.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace kxt::os::linux_impl {
namespace {

constexpr std::string_view kGenericNodePrefix = "/dev/sg";

constexpr std::string_view kConfinedRoot =
    "The system refused access to the device even to root: a container or a security policy "
    "(device cgroup, SELinux, AppArmor) keeps it away.";
constexpr std::string_view kNoNodeKnown = kGeneralAccessAdvice;
constexpr std::string_view kGenericNodeAccess =
    " is all the program needs to send the vendor commands: ";
constexpr std::string_view kJoinGroup = "join the node's group \"";
constexpr std::string_view kJoinGroupEnd = "\" (then log in again) or add a udev rule that grants it";
constexpr std::string_view kUdevRule = "add a udev rule that grants it";
constexpr std::string_view kOrHelper =
    ", or let the privileged helper kxtfw-helper send them: installed with the kxtfw package, it "
    "asks for an administrator's consent through pkexec and the desktop's authentication agent "
    "(not sudo: the program itself never needs root).";
constexpr std::string_view kBlockNodeOne = "The device behind ";
constexpr std::string_view kBlockNodeMany = "The devices behind ";
constexpr std::string_view kBlockNodeHasNone = " has no /dev/sg node";
constexpr std::string_view kBlockNodesHaveNone = " have no /dev/sg node";
constexpr std::string_view kBlockNode =
    ", and through a disk or CD-ROM node the kernel takes vendor commands only from root or a "
    "program with CAP_SYS_RAWIO: load the sg driver (modprobe sg) and give your user "
    "read-write access to the /dev/sg node it adds";
constexpr std::string_view kAuthorisation =
    "The privileged helper kxtfw-helper sends the vendor commands once an administrator "
    "authorises it, and that authorisation was refused or dismissed: start the program again "
    "and authenticate when asked (the desktop's authentication agent asks for an "
    "administrator's password). Without the helper: ";
constexpr std::string_view kHelperMissing =
    "The privileged helper kxtfw-helper (or pkexec) is not installed; installed with its polkit "
    "policy, it would send the vendor commands after an administrator's authorisation.";

// Uses the reentrant lookup with a fixed 1 KiB buffer; a failed lookup or a gid with no entry
// gives an empty name, which GenericNodeAdvice reads as no group to suggest.
std::string GroupName(gid_t gid) {
    std::array<char, 1024> buffer{};
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    return found->gr_name;
}

// The paths of the nodes of `kind`, in list order, separated by ", "; e.g. two generic nodes give
// "/dev/sg1, /dev/sg3", and none gives an empty string.
std::string Joined(const std::vector<RefusedNode>& nodes, NodeKind kind) {
    std::string paths;
    for (const RefusedNode& node : nodes) {
        if (node.kind == kind) {
            paths += (paths.empty() ? "" : ", ") + node.path;
        }
    }
    return paths;
}

std::string GenericNodeAdvice(const std::vector<RefusedNode>& nodes) {
    // Only the first generic node with a known group is named, even when other generic nodes
    // belong to other groups.
    const auto grouped = std::ranges::find_if(nodes, [](const RefusedNode& node) {
        return node.kind == NodeKind::Generic && !node.group.empty();
    });
    std::string advice = "Read-write access to " + Joined(nodes, NodeKind::Generic) +
                         std::string(kGenericNodeAccess);
    advice += grouped != nodes.end()
                  ? std::string(kJoinGroup) + grouped->group + std::string(kJoinGroupEnd)
                  : std::string(kUdevRule);
    return advice + std::string(kOrHelper);
}

std::string BlockNodeAdvice(const std::vector<RefusedNode>& nodes) {
    // Singular or plural wording depends on the number of block nodes alone, not on the length of
    // the whole list.
    const bool one = std::ranges::count(nodes, NodeKind::Block, &RefusedNode::kind) == 1;
    return std::string(one ? kBlockNodeOne : kBlockNodeMany) + Joined(nodes, NodeKind::Block) +
           std::string(one ? kBlockNodeHasNone : kBlockNodesHaveNone) + std::string(kBlockNode) +
           std::string(kOrHelper);
}

bool Has(const std::vector<RefusedNode>& nodes, NodeKind kind) {
    return std::ranges::any_of(nodes, [kind](const RefusedNode& node) { return node.kind == kind; });
}

}  // namespace

RefusedNode DescribeNode(const DevicePath& path) {
    // The kind is first judged by the name, so a node that lstat can no longer find still gets a
    // kind, with an empty group.
    RefusedNode node{path, path.starts_with(kGenericNodePrefix) ? NodeKind::Generic : NodeKind::Block, {}};
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
        return node;
    }
    // The file type overrides the name: a character device counts as generic and a block device as
    // block, while any other type keeps the kind the name gave.
    if (S_ISBLK(status.st_mode)) {
        node.kind = NodeKind::Block;
    } else if (S_ISCHR(status.st_mode)) {
        node.kind = NodeKind::Generic;
    }
    // The group must be able to both read and write the node, and gid 0 is skipped; e.g. mode 0660
    // with group "disk" records "disk", while mode 0640 records nothing.
    const bool groupMayReadAndWrite = (status.st_mode & S_IRGRP) != 0 && (status.st_mode & S_IWGRP) != 0;
    if (groupMayReadAndWrite && status.st_gid != 0) {
        node.group = GroupName(status.st_gid);
    }
    return node;
}

std::vector<RefusedNode> DescribeNodes(const std::vector<DevicePath>& paths) {
    std::vector<RefusedNode> nodes;
    for (const DevicePath& path : paths) {
        nodes.push_back(DescribeNode(path));
    }
    return nodes;
}

std::string KernelAccessAdvice(const std::vector<RefusedNode>& nodes) {
    std::string advice;
    // Generic advice comes first and block advice is appended after a space, so a list holding
    // both kinds gets both sentences.
    if (Has(nodes, NodeKind::Generic)) {
        advice = GenericNodeAdvice(nodes);
    }
    if (Has(nodes, NodeKind::Block)) {
        advice += (advice.empty() ? "" : " ") + BlockNodeAdvice(nodes);
    }
    // Only an empty list leaves the advice empty here, and then the general text that names no
    // node is given.
    return advice.empty() ? std::string(kNoNodeKnown) : advice;
}

std::string ConfinedRootAdvice() {
    return std::string(kConfinedRoot);
}

std::string AuthorisationAdvice(const std::vector<RefusedNode>& nodes) {
    // The authorisation sentence ends with "Without the helper: ", so the kernel advice that
    // follows reads as the alternative.
    return std::string(kAuthorisation) + KernelAccessAdvice(nodes);
}

std::string HelperMissingNote() {
    return std::string(kHelperMissing);
}

}  // namespace kxt::os::linux_impl
