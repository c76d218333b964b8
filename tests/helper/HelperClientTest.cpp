// The client's side of the helper as a process: how it starts the helper, what a
// refused authorisation becomes, and that it speaks with the real kxtfw-helper.
#include "os/linux/HelperClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "os/linux/ElevatingScsiPassThrough.h"
#include "tests/support/KernelWithoutRawIo.h"

namespace kxt::os::linux_impl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace protocol = helper_protocol;

// READ(10): not one of the bridge's commands, so the real helper refuses it
// without looking at any device.
protocol::Request ForeignRead() {
    protocol::Request request;
    request.node = "/dev/sg1";
    request.commandBlock = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    request.dataInLength = 512;
    request.timeoutSeconds = 20;
    return request;
}

// Counts the starts of a launch command in a file of its own.
class StartCounter {
public:
    explicit StartCounter(const std::string& which = "")
        : file_(std::filesystem::temp_directory_path() /
                ("kxtfw-helper-starts-" + std::to_string(::getpid()) + "-" + TestName() + which)) {
        std::filesystem::remove(file_);
    }
    ~StartCounter() { std::filesystem::remove(file_); }

    // A shell command line that notes the start, then runs `rest`.
    std::vector<std::string> Launch(const std::string& rest) const {
        return {"/bin/sh", "-c", "echo started >> '" + file_.string() + "'; " + rest};
    }
    int Starts() const {
        std::ifstream in(file_);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            ++count;
        }
        return count;
    }

private:
    static std::string TestName() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ranges::replace(name, '/', '-');
        return name;
    }

    std::filesystem::path file_;
};

struct RefusedStart {
    const char* name;
    const char* script;
    const char* reason;
};

class RefusedStarts : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedStarts, AreAnAuthorisationRefusalForTheWholeRun) {
    const StartCounter counter;
    HelperClient client(counter.Launch(GetParam().script));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const protocol::Reply reply = client.Send(ForeignRead());
        EXPECT_TRUE(reply.refused);
        EXPECT_EQ(reply.completion.errorCode, EKEYREJECTED);
        EXPECT_THAT(reply.reason, StartsWith("authorisation refused: "));
        EXPECT_THAT(reply.reason, HasSubstr(GetParam().reason));
    }
    EXPECT_EQ(counter.Starts(), 1) << "the user is asked once per run";
}

// pkexec's own exit statuses when it does not run the helper.
INSTANTIATE_TEST_SUITE_P(
    Pkexec, RefusedStarts,
    ::testing::Values(RefusedStart{"Dismissed", "exit 126", "the authentication was dismissed"},
                      RefusedStart{"NotAuthorised", "exit 127", "did not authorise the helper"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HelperClient, AHelperThatCannotBeStartedIsAnAuthorisationRefusal) {
    HelperClient client({"/nonexistent/kxtfw-helper"});
    const protocol::Reply reply = client.Send(ForeignRead());
    EXPECT_EQ(reply.completion.errorCode, EKEYREJECTED);
    EXPECT_THAT(reply.reason, HasSubstr("/nonexistent/kxtfw-helper cannot be started"));
}

TEST(HelperClient, SpeaksWithTheRealHelper) {
    HelperClient client({KXT_HELPER_BINARY, "--update"});
    for (int request = 0; request < 2; ++request) {
        const protocol::Reply reply = client.Send(ForeignRead());
        EXPECT_TRUE(reply.refused);
        EXPECT_EQ(reply.completion.errorCode, EINVAL);
        EXPECT_THAT(reply.reason, HasSubstr("opcode 28 is not one of the bridge's commands"));
    }
}

// A helper that ends after it has answered is an error of that request only; the
// next request starts a new one.
TEST(HelperClient, StartsTheHelperAgainAfterItEnded) {
    const StartCounter counter;
    const std::size_t frameLength = protocol::EncodeRequest(ForeignRead())->size();
    HelperClient client(counter.Launch("head -c " + std::to_string(frameLength) + " | " +
                                       std::string(KXT_HELPER_BINARY) + " --update"));
    EXPECT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);
    const protocol::Reply ended = client.Send(ForeignRead());
    EXPECT_EQ(ended.completion.errorCode, EIO);
    EXPECT_THAT(ended.reason, HasSubstr("the privileged helper ended (exit status 0)"));
    EXPECT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);
    EXPECT_EQ(counter.Starts(), 2);
}

// The read-only helper serves until the run is raised; then the update helper,
// started at once, serves the rest of the run, and raising again asks nothing.
TEST(HelperClient, RaisingStartsTheUpdateHelperOnceInPlaceOfTheReadOnlyOne) {
    const StartCounter readOnly("-read-only");
    const StartCounter update("-update");
    HelperClient client(readOnly.Launch(std::string(KXT_HELPER_BINARY) + " --read-only"),
                        update.Launch(std::string(KXT_HELPER_BINARY) + " --update"));
    EXPECT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);
    EXPECT_EQ(update.Starts(), 0) << "a read asks for no update rights";

    EXPECT_EQ(client.RaiseToUpdateRights(true), "");
    EXPECT_EQ(update.Starts(), 1) << "asked at once, before any request";
    EXPECT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);
    EXPECT_EQ(client.RaiseToUpdateRights(true), "");
    EXPECT_EQ(readOnly.Starts(), 1);
    EXPECT_EQ(update.Starts(), 1);
}

// Not asked now (no request needed the helper yet): the update helper starts at
// the first request that needs it, never the read-only one.
TEST(HelperClient, ARaiseNotAskedNowStartsTheUpdateHelperAtTheFirstRequest) {
    const StartCounter readOnly("-read-only");
    const StartCounter update("-update");
    HelperClient client(readOnly.Launch(std::string(KXT_HELPER_BINARY) + " --read-only"),
                        update.Launch(std::string(KXT_HELPER_BINARY) + " --update"));
    EXPECT_EQ(client.RaiseToUpdateRights(false), "");
    EXPECT_EQ(update.Starts(), 0);
    EXPECT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);
    EXPECT_EQ(readOnly.Starts(), 0);
    EXPECT_EQ(update.Starts(), 1);
}

TEST(HelperClient, ARefusedRaiseRefusesTheRestOfTheRun) {
    const StartCounter update("-update");
    HelperClient client({KXT_HELPER_BINARY, "--read-only"}, update.Launch("exit 127"));
    EXPECT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);

    EXPECT_THAT(client.RaiseToUpdateRights(true),
                StartsWith("authorisation refused: the system did not authorise the helper"));
    const protocol::Reply after = client.Send(ForeignRead());
    EXPECT_EQ(after.completion.errorCode, EKEYREJECTED);
    EXPECT_THAT(client.RaiseToUpdateRights(true), StartsWith("authorisation refused: "));
    EXPECT_EQ(update.Starts(), 1) << "the user is asked once per run";
}

TEST(HelperClient, AReplyThatIsNotOneOfOursEndsTheHelper) {
    HelperClient client({"/bin/sh", "-c", "printf 'HTTP/1.1 200 OK\\r\\n\\r\\n'; cat >/dev/null"});
    const protocol::Reply reply = client.Send(ForeignRead());
    EXPECT_EQ(reply.completion.errorCode, EPROTO);
    EXPECT_THAT(reply.reason, HasSubstr("not a kxtfw-helper frame"));
}

// The whole way up: a user's vendor command whose authorisation is dismissed
// fails with EKEYREJECTED, and is not taken for missing permission.
TEST(HelperClient, ADismissedAuthorisationReachesThePassThroughsCaller) {
    emulator::VirtualClock clock;
    emulator::EmulatedBus bus(clock);
    emulator::LoadScenarioText(R"({"devices": [{"id": "kxt", "chip": "kxt850"}]})", "client", ".", bus);
    testing::KernelWithoutRawIo kernel(bus, false);
    HelperClient client({"/bin/sh", "-c", "exit 126"});
    ElevatingScsiPassThrough scsi(kernel, client, false,
                                  [](const DevicePath&) { return ListedNodeCheck{}; });
    const std::array<std::uint8_t, 12> readFlashStatus{0xFF, 0x04, 0x12};
    std::array<std::uint8_t, 2> status{};
    OpenResult opened = scsi.Open("emu:kxt", ShareMode::Shared);
    ASSERT_TRUE(opened.handle);
    const ScsiCompletion completion = opened.handle->Submit(
        {.cdb = readFlashStatus, .direction = DataDirection::In, .dataIn = status, .timeoutSeconds = 20});
    EXPECT_FALSE(completion.completed);
    EXPECT_EQ(completion.errorCode, EKEYREJECTED);
    ASSERT_EQ(scsi.Refusals().size(), 1U);
    EXPECT_THAT(scsi.Refusals()[0].reason, StartsWith(kAuthorisationRefused));
    EXPECT_TRUE(scsi.PermissionDenials().empty());
}

}  // namespace
}  // namespace kxt::os::linux_impl
