// `kxtfw scan` sends the requests of one scan: the window's scan (the bridges
// examined, the readiness check of the one it lists) and the release of vendor
// mode when it is done; no start-up of a window with its second readiness check.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/ExitStatus.h"
#include "cli/ScanCommand.h"
#include "cli/Session.h"
#include "emulator/EmulatedBus.h"
#include "tests/support/InterceptingPassThrough.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/WindowFixture.h"

namespace kxt {
namespace {

// A KXT850 behind a CD-ROM interface, whose flash differs from any image: it is
// listed, and its vendor mode is given twice and released at the end.
constexpr const char* kKXT850 =
    R"({"id": "kxt850", "chip": "kxt850", "interface": "cdrom",
        "flash": {"regions": [{"random": 5, "length": 49152}, {"offset": "0xC0FE", "text": "KX"}]}})";

// Each request as the device received it: its name, device and command block.
std::vector<std::string> Requests(const emulator::CommandLog& log) {
    std::vector<std::string> requests;
    for (const emulator::LoggedCommand& command : log) {
        std::string line = command.path + ' ' + command.name;
        for (std::size_t i = 0; i < command.cdbLength; ++i) {
            line += ' ' + std::to_string(command.cdb[i]);
        }
        requests.push_back(line);
    }
    return requests;
}

// Passes every request on and keeps the emulator's log when the session ends.
class LogKeeping final : public testing::InterceptingPassThrough {
public:
    LogKeeping(emulator::EmulatedBus& bus, emulator::CommandLog& kept)
        : InterceptingPassThrough(bus), bus_(bus), kept_(kept) {}
    ~LogKeeping() override { kept_ = bus_.Log(); }

protected:
    os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) override {
        return device.Submit(command);
    }

private:
    emulator::EmulatedBus& bus_;
    emulator::CommandLog& kept_;
};

emulator::CommandLog ScanCommandLog(const std::string& deviceJson, int& status) {
    testing::ScratchDirectory scratch;
    const auto scenario = scratch.Path() / "scenario.json";
    std::ofstream(scenario) << R"({"devices": [)" << deviceJson << "]}";
    emulator::CommandLog log;
    cli::SessionOptions options;
    options.emulate = scenario.string();
    options.interpose = [&log](os::ScsiPassThrough& devices) {
        return std::make_unique<LogKeeping>(dynamic_cast<emulator::EmulatedBus&>(devices), log);
    };
    CLI::App app;
    cli::AddScanCommand(app, options, status);
    ::testing::internal::CaptureStdout();
    app.parse(std::vector<std::string>{"scan"});
    ::testing::internal::GetCapturedStdout();
    return log;
}

// What one scan of the window sends, "Refresh Device" on an open window, and the
// window's release of vendor mode when it closes.
emulator::CommandLog OneWindowScanLog(const std::string& deviceJson) {
    testing::WindowFixture f;
    f.Add(deviceJson);
    app::TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    window.RefreshBtnClick();
    f.window.reset();
    return f.emulated.bus.Log();
}

TEST(ScanCommand, SendsTheRequestsOfOneScan) {
    int status = -1;
    const std::vector<std::string> sent = Requests(ScanCommandLog(kKXT850, status));
    ASSERT_EQ(status, cli::Code(cli::ExitStatus::Success));
    const std::vector<std::string> oneScan = Requests(OneWindowScanLog(kKXT850));
    EXPECT_EQ(sent, oneScan);
}

}  // namespace
}  // namespace kxt
