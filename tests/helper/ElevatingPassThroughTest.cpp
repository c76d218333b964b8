/*
 * Tests ElevatingScsiPassThrough, which wraps a kernel pass-through and a privileged helper and
 * decides, per open and per command, whether to keep the kernel's answer or forward the request to
 * the helper. ScriptedKernel acts as the kernel with fixed open errors and command answers, and
 * counts live handles. RecordingHelper captures each request together with the kernel's
 * open-handle count at that moment. The fixture builds the wrapper with a node check that counts
 * its calls and returns a default check for /dev/sg1 and nodeCheck_ for every other node. Each
 * test scripts a refusal or reply, opens and submits, then inspects what the helper saw and what
 * denials, refusals and advice the wrapper recorded.
 */
#include "os/linux/ElevatingScsiPassThrough.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>

namespace kxt::os::linux_impl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace protocol = helper_protocol;

// The kernel as this process sees it: every open gets `openError` (0: the node
// opens) and every command `answer`.
class ScriptedKernel final : public ScsiPassThrough {
public:
    // Errno returned by every Open; any non-zero value makes Open fail with a null handle before a
    // Handle is counted.
    int openError = 0;
    // Completion returned by every Submit through a Handle; tests replace it with an EPERM refusal
    // to make the wrapper elevate.
    ScsiCompletion answer{.completed = true};
    // Raised on each successful Open and lowered in the Handle destructor, so it shows whether the
    // wrapper still holds a kernel handle.
    int openHandles = 0;
    // Counts commands that reached the kernel; a node the kernel would not open must leave this at
    // 0.
    int submitted = 0;

    OpenResult Open(const DevicePath&, ShareMode) override {
        if (openError != 0) {
            return {nullptr, openError};
        }
        ++openHandles;
        return {std::make_unique<Handle>(*this), 0};
    }
    // Returns the same single node whatever was opened, so a test can tell the kernel's own list
    // from one the wrapper builds.
    std::vector<DevicePath> PermissionDenials() const override { return {"/dev/sg7"}; }
    bool Emulated() const override { return false; }

private:
    // Holds a reference to its kernel, so the ScriptedKernel must outlive every Handle it hands
    // out.
    class Handle final : public ScsiHandle {
    public:
        explicit Handle(ScriptedKernel& kernel) : kernel_(kernel) {}
        // Keeps openHandles equal to the number of Handles still alive.
        ~Handle() override { --kernel_.openHandles; }
        ScsiCompletion Submit(const ScsiCommand&) override {
            ++kernel_.submitted;
            return kernel_.answer;
        }

    private:
        ScriptedKernel& kernel_;
    };
};

// The helper's side: records what it was sent and whether the kernel still held
// the node open at that moment.
class RecordingHelper final : public PrivilegedHelper {
public:
    // Keeps the kernel only to sample openHandles at each Send.
    explicit RecordingHelper(const ScriptedKernel& kernel) : kernel_(kernel) {}
    // Returned unchanged for every Send; the fixture constructor makes it a successful two-byte
    // read.
    protocol::Reply reply;
    // Set to false to act as a machine with no helper installed.
    bool available = true;
    std::vector<protocol::Request> requests;
    std::vector<int> openHandlesAtSend;

    bool Available() const override { return available; }

    // Records the request and the kernel's handle count, then answers with the fixed reply
    // whatever was asked.
    protocol::Reply Send(const protocol::Request& request) override {
        requests.push_back(request);
        openHandlesAtSend.push_back(kernel_.openHandles);
        return reply;
    }

private:
    const ScriptedKernel& kernel_;
};

// A std::array initialises its unlisted elements to zero, so this is a twelve-byte command block
// with only its first three bytes set.
constexpr std::array<std::uint8_t, 12> kReadFlashStatus{0xFF, 0x04, 0x12};

class ElevatingPassThroughTest : public ::testing::Test {
protected:
    ElevatingPassThroughTest() {
        // Two bytes, to match the two-byte buffers the tests read into.
        helper_.reply.completion = {.completed = true, .transferred = 2, .scsiStatus = 0};
        helper_.reply.dataIn = {0x01, 0x02};
    }

    // maySendVendorCommands is passed through; KernelOnly's RawIo case sets it and expects the
    // helper never to be asked.
    ElevatingScsiPassThrough Elevating(bool maySendVendorCommands) {
        return ElevatingScsiPassThrough(kernel_, helper_, maySendVendorCommands,
                                        [this](const DevicePath& node) {
                                            // Counted so tests can prove that no node check ran
                                            // when the kernel's answer stands.
                                            ++nodeChecks_;
                                            // Every node except /dev/sg1 gets nodeCheck_, which
                                            // UnlistedNodes replaces per case.
                                            return node == "/dev/sg1" ? ListedNodeCheck{} : nodeCheck_;
                                        });
    }

    // Opens /dev/sg1 and reads the flash status into `buffer`.
    ScsiCompletion ReadStatus(ElevatingScsiPassThrough& scsi, std::span<std::uint8_t> buffer,
                              int& openError, const DevicePath& path = "/dev/sg1") {
        // dataIn is a view of the caller's buffer, so helper data reaches the test only if the
        // wrapper copies it there.
        ScsiCommand command{.cdb = kReadFlashStatus, .direction = DataDirection::In,
                            .dataIn = buffer, .timeoutSeconds = 20};
        OpenResult opened = scsi.Open(path, ShareMode::Exclusive);
        openError = opened.errorCode;
        // A failed open yields a default completion; the cause is in openError.
        return opened.handle ? opened.handle->Submit(command) : ScsiCompletion{};
    }

    // Declared before helper_, which stores a reference to it; members are built in declaration
    // order.
    ScriptedKernel kernel_;
    RecordingHelper helper_{kernel_};
    // Check that every node other than /dev/sg1 receives, unless a test assigns another one.
    ListedNodeCheck nodeCheck_{EPERM, "/dev/sda: not on a USB mass-storage device"};
    int nodeChecks_ = 0;
};

TEST_F(ElevatingPassThroughTest, ACommandTheKernelRefusesGoesThroughTheHelper) {
    // The open succeeds but the command is refused with EPERM, which is the case the wrapper hands
    // to the helper.
    kernel_.answer = {.completed = false, .errorCode = EPERM};
    ElevatingScsiPassThrough scsi = Elevating(false);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;

    const ScsiCompletion completion = ReadStatus(scsi, buffer, openError);

    EXPECT_EQ(openError, 0);
    EXPECT_TRUE(completion.completed);
    EXPECT_EQ(completion.transferred, 2);
    // The helper's two bytes are copied into the caller's buffer.
    EXPECT_THAT(buffer, ElementsAre(0x01, 0x02));
    ASSERT_EQ(helper_.requests.size(), 1U);
    const protocol::Request& sent = helper_.requests[0];
    EXPECT_EQ(sent.node, "/dev/sg1");
    EXPECT_EQ(sent.mode, ShareMode::Exclusive);
    EXPECT_EQ(sent.direction, DataDirection::In);
    // The helper receives the command block, direction, mode, buffer length and timeout exactly as
    // the caller submitted them.
    EXPECT_THAT(sent.commandBlock, ::testing::ElementsAreArray(kReadFlashStatus));
    EXPECT_EQ(sent.dataInLength, 2U);
    EXPECT_EQ(sent.timeoutSeconds, 20U);
    // A count of 0 at Send shows the wrapper released its kernel handle before asking the helper.
    EXPECT_THAT(helper_.openHandlesAtSend, ElementsAre(0)) << "the node must be closed for the helper";
    // After a successful helper answer, nothing is noted as denied or refused.
    EXPECT_THAT(scsi.PermissionDenials(), IsEmpty());
    EXPECT_THAT(scsi.Refusals(), IsEmpty());
}

TEST_F(ElevatingPassThroughTest, DataForTheDeviceIsForwardedByteForByte) {
    kernel_.answer = {.completed = false, .errorCode = EPERM};
    ElevatingScsiPassThrough scsi = Elevating(false);
    const std::array<std::uint8_t, 4> data{9, 8, 7, 6};
    // Only six bytes are listed; the remaining six are zero.
    const std::array<std::uint8_t, 12> writeFlash{0xFF, 0x04, 0x11, 0x00, 0x10, 0x00};
    OpenResult opened = scsi.Open("/dev/sg1", ShareMode::Exclusive);
    ASSERT_TRUE(opened.handle);
    (void)opened.handle->Submit({.cdb = writeFlash, .direction = DataDirection::Out,
                                 .dataOut = data, .timeoutSeconds = 10});
    ASSERT_EQ(helper_.requests.size(), 1U);
    EXPECT_EQ(helper_.requests[0].direction, DataDirection::Out);
    // The outgoing data is carried in the request itself, not as a reference to the caller's
    // buffer.
    EXPECT_THAT(helper_.requests[0].dataOut, ElementsAre(9, 8, 7, 6));
}

struct KernelAnswer {
    const char* name;
    ScsiCompletion completion;
};

class KernelAnswers : public ElevatingPassThroughTest,
                      public ::testing::WithParamInterface<KernelAnswer> {};

// Any answer other than EPERM, even a transport error, a vanished device, a timeout or a check
// condition, is returned unchanged and never reaches the helper.
TEST_P(KernelAnswers, StayWithTheKernelUnlessItRefusedTheCommand) {
    kernel_.answer = GetParam().completion;
    ElevatingScsiPassThrough scsi = Elevating(false);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;
    const ScsiCompletion completion = ReadStatus(scsi, buffer, openError);
    EXPECT_EQ(completion.completed, GetParam().completion.completed);
    EXPECT_EQ(completion.errorCode, GetParam().completion.errorCode);
    EXPECT_EQ(completion.scsiStatus, GetParam().completion.scsiStatus);
    EXPECT_THAT(helper_.requests, IsEmpty());
}

// The name lambda turns each case's name into the test's suffix, such as
// Completions/KernelAnswers.StayWith...Command/Timeout.
INSTANTIATE_TEST_SUITE_P(
    Completions, KernelAnswers,
    ::testing::Values(
        KernelAnswer{"Good", {.completed = true, .transferred = 2}},
        KernelAnswer{"CheckCondition", {.completed = true, .scsiStatus = kScsiStatusCheckCondition,
                                        .sense = SenseCode{5, 0x24, 0}}},
        KernelAnswer{"TransportError", {.completed = false, .errorCode = EIO}},
        KernelAnswer{"DeviceGone", {.completed = false, .errorCode = ENODEV}},
        KernelAnswer{"Timeout", {.completed = false, .errorCode = ETIMEDOUT}}),
    [](const auto& test) { return std::string(test.param.name); });

struct KernelOnlyCase {
    const char* name;
    bool maySendVendorCommands;
    bool helperAvailable;
    // What the wrapper is expected to report as permission denials in that case.
    std::vector<DevicePath> denials;
};

class KernelOnly : public ElevatingPassThroughTest, public ::testing::WithParamInterface<KernelOnlyCase> {};

// A process with CAP_SYS_RAWIO needs no helper, and one without a helper to start
// cannot have one: the kernel's refusals stand, and nobody is asked for an
// authorisation.
TEST_P(KernelOnly, KeepsTheKernelsRefusals) {
    helper_.available = GetParam().helperAvailable;
    // The command refusal comes first, from the ReadStatus handle, which is destroyed before the
    // second open.
    kernel_.answer = {.completed = false, .errorCode = EPERM};
    ElevatingScsiPassThrough scsi = Elevating(GetParam().maySendVendorCommands);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;
    EXPECT_EQ(ReadStatus(scsi, buffer, openError).errorCode, EPERM);
    // Changing this afterwards makes the next open fail, so one test covers both an open refusal
    // and a command refusal.
    kernel_.openError = EACCES;
    EXPECT_EQ(scsi.Open("/dev/sg2", ShareMode::Shared).errorCode, EACCES);
    EXPECT_THAT(helper_.requests, IsEmpty());
    // The node check is never run when elevation is ruled out.
    EXPECT_EQ(nodeChecks_, 0);
    // With no helper, the wrapper lists both refused nodes in order: /dev/sg1 for the command and
    // /dev/sg2 for the open.
    EXPECT_EQ(scsi.PermissionDenials(), GetParam().denials);
    EXPECT_THAT(scsi.AuthorisationRefusals(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Processes, KernelOnly,
    ::testing::Values(
        // The kernel pass-through's own record (the scripted kernel's).
        KernelOnlyCase{"RawIo", true, true, {"/dev/sg7"}},
        KernelOnlyCase{"NoHelperInstalled", false, false, {"/dev/sg1", "/dev/sg2"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ElevatingPassThroughTest, ANodeTheUserCannotOpenIsOpenedByTheHelper) {
    // EACCES on open is a permission failure, so the open is elevated instead of failing.
    kernel_.openError = EACCES;
    ElevatingScsiPassThrough scsi = Elevating(false);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;
    const ScsiCompletion completion = ReadStatus(scsi, buffer, openError);
    EXPECT_EQ(openError, 0);
    EXPECT_TRUE(completion.completed);
    EXPECT_THAT(buffer, ElementsAre(0x01, 0x02));
    // The command went only to the helper; no kernel handle was ever used.
    EXPECT_EQ(kernel_.submitted, 0);
    EXPECT_EQ(helper_.requests.size(), 1U);
}

struct UnlistedNode {
    const char* name;
    ListedNodeCheck check;
    // Whether the check's refusal is also expected to count as a permission denial.
    bool denial;
};

class UnlistedNodes : public ElevatingPassThroughTest,
                      public ::testing::WithParamInterface<UnlistedNode> {};

// The helper would refuse them: the user is not asked to authorise it.
TEST_P(UnlistedNodes, AreRefusedBeforeTheHelperIsAsked) {
    // The open would be elevated, but /dev/sda goes through nodeCheck_, which refuses it before
    // any helper request.
    kernel_.openError = EACCES;
    nodeCheck_ = GetParam().check;
    ElevatingScsiPassThrough scsi = Elevating(false);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;
    (void)ReadStatus(scsi, buffer, openError, "/dev/sda");
    // The open fails with the check's errno, EPERM or ENOENT, instead of EACCES.
    EXPECT_EQ(openError, GetParam().check.errorCode);
    EXPECT_THAT(helper_.requests, IsEmpty());
    ASSERT_EQ(scsi.Refusals().size(), 1U);
    EXPECT_EQ(scsi.Refusals()[0].path, "/dev/sda");
    EXPECT_EQ(scsi.Refusals()[0].reason, GetParam().check.reason);
    // Only the EPERM case counts as a denial; a node that no longer exists does not.
    EXPECT_EQ(scsi.PermissionDenials().size(), GetParam().denial ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, UnlistedNodes,
    ::testing::Values(
        UnlistedNode{"NotUsbStorage", {EPERM, "/dev/sda: not on a USB mass-storage device"}, true},
        UnlistedNode{"Gone", {ENOENT, "/dev/sda: No such file or directory"}, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ElevatingPassThroughTest, AnOpenThatFailsForAnotherReasonIsNotElevated) {
    // ENOENT is not a permission failure, so neither the node check nor the helper is consulted.
    kernel_.openError = ENOENT;
    ElevatingScsiPassThrough scsi = Elevating(false);
    EXPECT_EQ(scsi.Open("/dev/sg1", ShareMode::Shared).errorCode, ENOENT);
    EXPECT_EQ(nodeChecks_, 0);
    EXPECT_THAT(helper_.requests, IsEmpty());
}

struct HelperAnswer {
    const char* name;
    protocol::Reply reply;
    bool denial;
};

class HelperAnswers : public ElevatingPassThroughTest,
                      public ::testing::WithParamInterface<HelperAnswer> {};

// The helper's errno becomes the caller's errno, and the caller's buffer stays unchanged when the
// helper fails.
TEST_P(HelperAnswers, ReachTheCallerAsTheirErrno) {
    kernel_.answer = {.completed = false, .errorCode = EPERM};
    helper_.reply = GetParam().reply;
    ElevatingScsiPassThrough scsi = Elevating(false);
    // Filled with 0xEE so any write into it on failure shows.
    std::array<std::uint8_t, 2> buffer{0xEE, 0xEE};
    int openError = -1;
    const ScsiCompletion completion = ReadStatus(scsi, buffer, openError);
    EXPECT_FALSE(completion.completed);
    EXPECT_EQ(completion.errorCode, GetParam().reply.completion.errorCode);
    EXPECT_THAT(buffer, ElementsAre(0xEE, 0xEE));
    // Only NodeRefused and KernelRefusedEvenTheHelper, both EPERM, are expected to count as
    // denials.
    EXPECT_EQ(scsi.PermissionDenials().size(), GetParam().denial ? 1U : 0U);
    // KernelRefusedEvenTheHelper is a completion, not a refusal, so it leaves Refusals unchecked.
    if (GetParam().reply.refused) {
        ASSERT_EQ(scsi.Refusals().size(), 1U);
        EXPECT_EQ(scsi.Refusals()[0].reason, GetParam().reply.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HelperAnswers,
    ::testing::Values(
        HelperAnswer{"AuthorisationRefused",
                     protocol::Refusal(EKEYREJECTED, "authorisation refused: the authentication was dismissed"),
                     false},
        HelperAnswer{"NodeRefused", protocol::Refusal(EPERM, "/dev/sg1: not on a USB mass-storage device"), true},
        HelperAnswer{"CommandRefused", protocol::Refusal(EINVAL, "opcode 28 is not one of the bridge's commands"), false},
        HelperAnswer{"KernelRefusedEvenTheHelper", {.completion = {.completed = false, .errorCode = EPERM}}, true},
        HelperAnswer{"HelperEnded", protocol::Refusal(EIO, "the privileged helper ended (signal 9)"), false}),
    [](const auto& test) { return std::string(test.param.name); });

// Two reads of the same node are both refused, but the authorisation refusal is recorded only
// once, with the helper's reason.
TEST_F(ElevatingPassThroughTest, ARefusedAuthorisationIsNotedOncePerNodeWithTheHelpersReason) {
    kernel_.openError = EACCES;
    helper_.reply = protocol::Refusal(EKEYREJECTED, "authorisation refused: the authentication was dismissed");
    ElevatingScsiPassThrough scsi = Elevating(false);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;
    EXPECT_EQ(ReadStatus(scsi, buffer, openError).errorCode, EKEYREJECTED);
    EXPECT_EQ(ReadStatus(scsi, buffer, openError).errorCode, EKEYREJECTED);

    ASSERT_EQ(scsi.AuthorisationRefusals().size(), 1U);
    EXPECT_EQ(scsi.AuthorisationRefusals()[0].path, "/dev/sg1");
    EXPECT_EQ(scsi.AuthorisationRefusals()[0].reason, helper_.reply.reason);
    // An authorisation refusal is kept apart from permission denials.
    EXPECT_THAT(scsi.PermissionDenials(), IsEmpty());
}

struct AdviceCase {
    const char* name;
    bool helperAvailable;
    protocol::Reply reply;  // the helper's, when it is asked
    std::vector<std::string> words;
    std::vector<std::string> absent;
};

class Advice : public ElevatingPassThroughTest, public ::testing::WithParamInterface<AdviceCase> {};

// What a user is told follows what was refused, and what the machine has.
TEST_P(Advice, FollowsWhatWasRefused) {
    kernel_.answer = {.completed = false, .errorCode = EPERM};
    helper_.available = GetParam().helperAvailable;
    helper_.reply = GetParam().reply;
    ElevatingScsiPassThrough scsi = Elevating(false);
    std::array<std::uint8_t, 2> buffer{};
    int openError = -1;
    (void)ReadStatus(scsi, buffer, openError);
    // The advice text is built from what the one read recorded, so each case checks the words it
    // must contain and those it must not.
    const std::string advice = scsi.PermissionAdvice();
    for (const std::string& word : GetParam().words) {
        EXPECT_THAT(advice, HasSubstr(word));
    }
    for (const std::string& word : GetParam().absent) {
        EXPECT_THAT(advice, ::testing::Not(HasSubstr(word)));
    }
}

// Each case matches one kind of refusal to the advice wording it requires and the wording that
// belongs to another case.
INSTANTIATE_TEST_SUITE_P(
    Situations, Advice,
    ::testing::Values(
        AdviceCase{"AuthorisationRefused", true,
                   protocol::Refusal(EKEYREJECTED, "authorisation refused: the authentication was dismissed"),
                   {"authorisation was refused", "start the program again", "/dev/sg1"},
                   {"not installed"}},
        AdviceCase{"NoHelperInstalled", false, {},
                   {"/dev/sg1", "let the privileged helper", "not installed", "polkit policy"},
                   {"authorisation was refused"}},
        AdviceCase{"KernelRefusedEvenTheHelper", true,
                   {.completion = {.completed = false, .errorCode = EPERM}},
                   {"even to root"},
                   {"authorisation was refused", "not installed"}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::os::linux_impl
