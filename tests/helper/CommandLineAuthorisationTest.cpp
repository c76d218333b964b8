// kxtfw's commands, run in-process on emulated devices behind the program's own
// elevating pass-through, when the administrator dismisses the helper's
// authorisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cli/ExitStatus.h"
#include "cli/ListCommand.h"
#include "cli/ScanCommand.h"
#include "cli/UpdateCommand.h"
#include "emulator/EmulatedBus.h"
#include "tests/support/DismissedAuthorisation.h"

namespace kxt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct CommandRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> reached;  // the commands the emulated device received
};

// Notes what reached the emulated device before the program's set-up ends.
class NotingWhatReached final : public testing::DismissedAuthorisation {
public:
    NotingWhatReached(emulator::EmulatedBus& bus, bool refuseOpens, std::vector<std::string>& reached)
        : DismissedAuthorisation(bus, refuseOpens), bus_(bus), reached_(reached) {}
    ~NotingWhatReached() override {
        for (const emulator::LoggedCommand& command : bus_.Log()) {
            reached_.push_back(command.name);
        }
    }

private:
    emulator::EmulatedBus& bus_;
    std::vector<std::string>& reached_;
};

struct CommandCase {
    const char* name;
    std::vector<std::string> words;
    bool refuseOpens;  // the user may not open the nodes; else only vendor commands are refused
};

class DismissedAuthorisationCommands : public ::testing::TestWithParam<CommandCase> {
protected:
    DismissedAuthorisationCommands() {
        std::ofstream(scenario_) << R"({"devices": [{"id": "kxt850", "chip": "kxt850"}]})";
    }
    ~DismissedAuthorisationCommands() override { std::filesystem::remove(scenario_); }

    CommandRun RunCommand(const std::vector<std::string>& words, bool refuseOpens) {
        cli::SessionOptions options;
        options.emulate = scenario_.string();
        CommandRun run;
        options.interpose = [refuseOpens, &run](os::ScsiPassThrough& devices) {
            auto& bus = dynamic_cast<emulator::EmulatedBus&>(devices);
            return std::make_unique<NotingWhatReached>(bus, refuseOpens, run.reached);
        };
        CLI::App app;
        cli::AddListCommand(app, options, run.status);
        cli::AddScanCommand(app, options, run.status);
        cli::AddUpdateCommand(app, options, run.status);
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        app.parse(reversed);
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        return run;
    }

    std::filesystem::path scenario_ =
        std::filesystem::temp_directory_path() /
        ("kxt-dismissed-" + std::to_string(::getpid()) + ".json");
};

TEST_P(DismissedAuthorisationCommands, FailWithTheRefusalOnStandardErrorAndNeverSayNoDevice) {
    const CommandRun run = RunCommand(GetParam().words, GetParam().refuseOpens);
    EXPECT_EQ(run.status, cli::Code(cli::ExitStatus::PermissionMissing));
    EXPECT_THAT(run.err, HasSubstr("authorisation refused: the authentication was dismissed"));
    EXPECT_THAT(run.err, HasSubstr("emu:kxt850"));
    EXPECT_THAT(run.err, HasSubstr("start the program again"));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("No device found")));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("No USB storage device found")));
    for (const std::string& command : run.reached) {
        EXPECT_EQ(command, "Inquiry") << "only INQUIRY may reach the device";
    }
}

// Scripts learn the same from the JSON document: the refusal, the devices left
// unexamined, and no finding of "no device" taken for the truth.
TEST_P(DismissedAuthorisationCommands, JsonNamesTheRefusalAndTheUnexaminedDevices) {
    std::vector<std::string> words = GetParam().words;
    words.push_back("--json");
    const CommandRun run = RunCommand(words, GetParam().refuseOpens);
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(run.status, cli::Code(cli::ExitStatus::PermissionMissing));
    EXPECT_EQ(document["exitStatus"], run.status);
    EXPECT_EQ(document["status"], "permission");
    EXPECT_EQ(document["error"]["kind"], "authorisation-refused");
    EXPECT_THAT(document["error"]["reason"].get<std::string>(), HasSubstr("dismissed"));
    EXPECT_EQ(document["unexamined"], nlohmann::json::array({"emu:kxt850"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DismissedAuthorisationCommands,
    ::testing::Values(CommandCase{"ListNodesRefused", {"list"}, true},
                      CommandCase{"ScanNodesRefused", {"scan"}, true},
                      CommandCase{"UpdateNodesRefused", {"update", "--yes"}, true},
                      CommandCase{"ScanVendorCommandsRefused", {"scan"}, false},
                      CommandCase{"UpdateVendorCommandsRefused", {"update", "--yes"}, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt
