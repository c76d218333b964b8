// Every command of both front ends sends its requests through the one request stack
// of the program's set-up: a device that stopped answering gets nothing but the
// probe until it answers that or the next operation begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/DumpCommand.h"
#include "cli/IdentifyCommand.h"
#include "cli/ListCommand.h"
#include "cli/Session.h"
#include "device/VendorCommands.h"
#include "emulator/EmulatedBus.h"
#include "setup/ProgramSetup.h"
#include "tests/support/InterceptingPassThrough.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestPlatform.h"

namespace kxt {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// Builds a one-device scenario whose device has id "bridge", the given chip, and one "hang" fault
// on the first occurrence of the named command. The chip and command are spliced into the JSON as
// they are, so they must hold no quote. For example, ("kxt850", "ReadFlashStatus") gives a bridge
// that never answers its first ReadFlashStatus.
std::string HangingBridge(const std::string& chip, const std::string& command) {
    return R"({"devices": [{"id": "bridge", "chip": ")" + chip +
           R"(", "faults": [{"kind": "hang", "command": ")" + command +
           R"(", "occurrence": 1}]}]})";
}

// One trace line reduced to the request's name and whether the line ends with " timeout".
struct TracedRequest {
    std::string name;
    bool timedOut = false;
};

// The requests of a command log as FormatLogLine writes them: "12ms emu:bridge IN
// ReadFlash FF 04 ... timeout".
std::vector<TracedRequest> ReadTrace(const fs::path& file) {
    std::vector<TracedRequest> requests;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string time, path, direction, name;
        // Only the first four whitespace-separated words are read, and the fourth is the request
        // name. A line with fewer words gives an empty name.
        words >> time >> path >> direction >> name;
        // A trace file that is missing or empty yields no requests, which the test then reports as
        // no hang found.
        requests.push_back({name, line.ends_with(" timeout")});
    }
    return requests;
}

// The subcommand to run, the chip the emulated bridge reports, and the request name expected to
// time out.
struct CommandCase {
    const char* command;
    const char* chip;
    const char* hangsAt;  // the device's first such request never comes back
};

class EveryCommandLineCommand : public ::testing::TestWithParam<CommandCase> {};

// Runs one real subcommand against the emulator with tracing on, finds the first request that
// timed out in the trace, and checks two things: that it is the expected one, and that every
// request after it is the "Inquiry" probe.
TEST_P(EveryCommandLineCommand, SendsADeviceThatStoppedAnsweringNothingButTheProbe) {
    ScratchDirectory scratch;
    const fs::path scenario = scratch.Path() / "scenario.json";
    const fs::path trace = scratch.Path() / "trace.log";
    std::ofstream(scenario) << HangingBridge(GetParam().chip, GetParam().hangsAt);
    cli::SessionOptions options;
    options.emulate = scenario.string();
    options.trace = trace.string();
    // The commands write their exit status here, but this test judges them only by the trace.
    int status = -1;
    CLI::App app;
    cli::AddDumpCommand(app, options, status);
    cli::AddIdentifyCommand(app, options, status);
    cli::AddListCommand(app, options, status);
    std::vector<std::string> arguments{GetParam().command};
    if (arguments.front() == "dump") {
        // dump needs an output file to get as far as reading the device.
        arguments.insert(arguments.end(), {"-o", (scratch.Path() / "flash.bin").string()});
    }
    // For example, {"dump", "-o", path} becomes {path, "-o", "dump"}.
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them from the back

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Output is captured so that a failure can print what the command said.
    app.parse(arguments);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::vector<TracedRequest> requests = ReadTrace(trace);
    const auto hang = std::ranges::find_if(requests, &TracedRequest::timedOut);
    // Stops the test if nothing timed out, since the checks below would otherwise pass on an empty
    // range.
    ASSERT_NE(hang, requests.end()) << out << err;
    EXPECT_EQ(hang->name, GetParam().hangsAt);
    // Any number of probes may follow the hang, including none; any other request name fails.
    for (auto later = hang + 1; later != requests.end(); ++later) {
        EXPECT_EQ(later->name, "Inquiry") << "sent after the device stopped answering";
    }
}

// Each instance is named after its command, e.g. the suffix "/dump".
INSTANTIATE_TEST_SUITE_P(
    Commands, EveryCommandLineCommand,
    ::testing::Values(CommandCase{"dump", "kxt850", "ReadFlashStatus"},
                      CommandCase{"identify", "kxt850", "ReadFirmwareIdentity"},
                      CommandCase{"list", "kxt861", "ReadXdata"}),
    [](const auto& test) { return std::string(test.param.command); });

// Stands in front of the emulated devices as a test's own layer does.
class PassingOn final : public testing::InterceptingPassThrough {
public:
    using InterceptingPassThrough::InterceptingPassThrough;

protected:
    // Hands each command unchanged to the device beneath, so this layer adds a level to the stack
    // without changing any result.
    os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) override {
        return device.Submit(command);
    }
};

struct StackCase {
    const char* what;
    bool interposed;
};

class TheSetUpsPlatform : public ::testing::TestWithParam<StackCase> {};

// Drives the platform built by ProgramSetup directly, with and without a test's layer between it
// and the emulated bus. The bus's own log shows whether a request got through.
TEST_P(TheSetUpsPlatform, KeepsADeviceThatStoppedAnsweringQuietUntilANewOperation) {
    ScratchDirectory scratch;
    const fs::path scenario = scratch.Path() / "scenario.json";
    std::ofstream(scenario) << HangingBridge("kxt850", "ReadFlashStatus");
    setup::ProgramOptions options;
    options.emulate = scenario.string();
    if (GetParam().interposed) {
        // The layer is built over the emulated devices and sits between them and the rest of the
        // stack.
        options.interpose = [](os::ScsiPassThrough& devices) {
            return std::make_unique<PassingOn>(devices);
        };
    }
    std::string error;
    const std::unique_ptr<setup::ProgramSetup> setup = setup::ProgramSetup::Create(options, error);
    ASSERT_TRUE(setup) << error;
    testing::RecordingUi ui;
    os::Platform platform = setup->MakePlatform(ui);
    const os::DevicePath bridge = *setup->DefaultPath();
    const emulator::EmulatedBus& bus = *setup->Bus();
    std::uint8_t status = 0;
    std::array<std::uint8_t, 40> inquiry{};

    // The fault hangs the first ReadFlashStatus the device receives, so this call fails.
    EXPECT_FALSE(device::ReadFlashStatus(platform, bridge, status));
    // Bus log length just after the hang, used to show that the next call adds nothing.
    const std::size_t sent = bus.Log().size();
    // The stack refuses this request itself, so the bus log stays the same length.
    EXPECT_FALSE(device::ReadFlashStatus(platform, bridge, status));
    EXPECT_EQ(bus.Log().size(), sent) << "a request reached a device that had stopped answering";

    // Starting a new operation lifts the silence. The fault covered only occurrence 1, so the
    // device answers this second ReadFlashStatus it receives, and exactly one entry is logged.
    platform.Scsi().BeginOperation();
    EXPECT_TRUE(device::ReadFlashStatus(platform, bridge, status));
    EXPECT_EQ(bus.Log().size(), sent + 1);
    // The probe is sent on its own, apart from the lifted silence.
    EXPECT_TRUE(device::Inquiry(platform, bridge, inquiry)) << "the probe always goes out";
}

INSTANTIATE_TEST_SUITE_P(Stacks, TheSetUpsPlatform,
                         ::testing::Values(StackCase{"Emulated", false},
                                           StackCase{"BehindATestsLayer", true}),
                         [](const auto& test) { return std::string(test.param.what); });

}  // namespace
}  // namespace kxt
