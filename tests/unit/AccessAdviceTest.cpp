/*
 * Checks the text KernelAccessAdvice writes for nodes the kernel refused, and DescribeNode, which
 * sorts a node into a kind. Each parameter case gives the refused nodes, words the advice must
 * contain and words it must not. DescribeNode goes by the node's file type when the node exists
 * and by its name when it does not.
 */
#include "os/linux/AccessAdvice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kxt::os::linux_impl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One scenario: name becomes the test's suffix, every entry of words must appear in the advice,
// and every entry of absent must not.
struct AdviceCase {
    const char* name;
    std::vector<RefusedNode> nodes;
    std::vector<std::string> words;
    std::vector<std::string> absent;
};

class KernelAccess : public ::testing::TestWithParam<AdviceCase> {};

// An sg node needs only read-write access (the sg driver filters commands only on
// read-only opens); a disk or CD-ROM node needs CAP_SYS_RAWIO whatever its mode.
TEST_P(KernelAccess, SaysWhatEachKindOfNodeNeeds) {
    const std::string advice = KernelAccessAdvice(GetParam().nodes);
    for (const std::string& word : GetParam().words) {
        EXPECT_THAT(advice, HasSubstr(word));
    }
    for (const std::string& word : GetParam().absent) {
        EXPECT_THAT(advice, Not(HasSubstr(word)));
    }
}

// The generator uses each case's name field as the test name, so names must be unique and hold
// only letters, digits and underscores; with no nodes known, the advice must still offer the
// helper, the udev rule and CAP_SYS_RAWIO.
INSTANTIATE_TEST_SUITE_P(
    Nodes, KernelAccess,
    ::testing::Values(
        AdviceCase{"SgNodeOfAGroup",
                   {{"/dev/sg2", NodeKind::Generic, "disk"}},
                   {"/dev/sg2", "group \"disk\"", "kxtfw-helper", "pkexec"},
                   {"CAP_SYS_RAWIO", "run as root", "sudo "}},
        AdviceCase{"SgNodeOfRootAlone",
                   {{"/dev/sg2", NodeKind::Generic, ""}},
                   {"/dev/sg2", "udev rule", "kxtfw-helper"},
                   {"group \"", "CAP_SYS_RAWIO", "run as root"}},
        AdviceCase{"DiskNode",
                   {{"/dev/sdb", NodeKind::Block, "disk"}},
                   {"/dev/sdb", "CAP_SYS_RAWIO", "modprobe sg", "kxtfw-helper"},
                   {"group \"disk\"", "run as root"}},
        AdviceCase{"BothKinds",
                   {{"/dev/sg2", NodeKind::Generic, "disk"}, {"/dev/sr0", NodeKind::Block, "cdrom"}},
                   {"/dev/sg2", "group \"disk\"", "/dev/sr0", "CAP_SYS_RAWIO"},
                   {"group \"cdrom\""}},
        AdviceCase{"NoneKnown", {}, {"kxtfw-helper", "pkexec", "udev rule", "CAP_SYS_RAWIO", "/dev/sg"},
                   {"run as root", "sudo "}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AccessAdvice, ANodeThatIsGoneIsJudgedByItsName) {
    // Neither path exists, so only the prefix decides: an sg name gives Generic and an sd name
    // gives Block.
    EXPECT_EQ(DescribeNode("/dev/sg250-gone").kind, NodeKind::Generic);
    EXPECT_EQ(DescribeNode("/dev/sdzz-gone").kind, NodeKind::Block);
}

TEST(AccessAdvice, ANodeOfAnotherKindIsJudgedByWhatItIs) {
    // /dev/null is a character node, as an sg node is, whatever its name says.
    const RefusedNode node = DescribeNode("/dev/null");
    EXPECT_EQ(node.kind, NodeKind::Generic);
    EXPECT_EQ(node.group, "") << "root's own group is no advice";
}

}  // namespace
}  // namespace kxt::os::linux_impl
