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

#include "cli/BackupsCommand.h"
#include "cli/DumpCommand.h"
#include "cli/ExitStatus.h"
#include "cli/IdentifyCommand.h"
#include "cli/ListCommand.h"
#include "cli/ScanCommand.h"
#include "cli/UpdateCommand.h"
#include "emulator/EmulatedBus.h"
#include "tests/support/DismissedAuthorisation.h"
#include "tests/support/HardwareLookingBus.h"
#include "tests/support/ScratchDirectory.h"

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

// How the emulated devices reach the program.
enum class Devices {
    Dismissed,            // vendor commands, or the nodes, need the dismissed authorisation
    DismissedNodes,       // the nodes themselves are refused too
    Emulated,             // as --emulate gives them
    LookingLikeHardware,  // real to the program: no stand-in may reach them
};

class CommandLine : public ::testing::Test {
protected:
    CommandLine() {
        std::ofstream(scenario_) << R"({"devices": [{"id": "kxt850", "chip": "kxt850"}]})";
    }
    ~CommandLine() override {
        std::filesystem::remove(scenario_);
        std::filesystem::remove(backup_);
        std::filesystem::remove(std::filesystem::path(backup_).replace_extension(".json"));
    }

    CommandRun RunCommand(const std::vector<std::string>& words, Devices devices) {
        cli::SessionOptions options;
        options.emulate = scenario_.string();
        CommandRun run;
        if (devices == Devices::Dismissed || devices == Devices::DismissedNodes) {
            options.interpose = [devices, &run](os::ScsiPassThrough& below) {
                auto& bus = dynamic_cast<emulator::EmulatedBus&>(below);
                return std::make_unique<NotingWhatReached>(bus, devices == Devices::DismissedNodes,
                                                           run.reached);
            };
        } else if (devices == Devices::LookingLikeHardware) {
            options.interpose = [](os::ScsiPassThrough& below) {
                return std::make_unique<testing::HardwareLookingBus>(
                    dynamic_cast<emulator::EmulatedBus&>(below));
            };
        }
        CLI::App app;
        cli::AddListCommand(app, options, run.status);
        cli::AddScanCommand(app, options, run.status);
        cli::AddUpdateCommand(app, options, run.status);
        cli::AddDumpCommand(app, options, run.status);
        cli::AddIdentifyCommand(app, options, run.status);
        cli::AddRestoreCommand(app, options, run.status);
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError& error) {
            ADD_FAILURE() << "the words do not parse: " << error.what();
        }
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        return run;
    }

    std::filesystem::path scenario_ =
        std::filesystem::temp_directory_path() /
        ("kxt-dismissed-" + std::to_string(::getpid()) + ".json");
    // A folder of the test's own: restore takes a backup only from a folder no
    // one else may write to.
    testing::ScratchDirectory files_;
    std::string backup_ = (files_.Path() / "flash.bin").string();
};

class DismissedAuthorisationCommands : public CommandLine,
                                       public ::testing::WithParamInterface<CommandCase> {
protected:
    CommandRun RunCommand(const std::vector<std::string>& words, bool refuseOpens) {
        return CommandLine::RunCommand(words,
                                       refuseOpens ? Devices::DismissedNodes : Devices::Dismissed);
    }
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

// Every command that meets the dismissed authorisation ends with its status from
// the failure kinds' table and the refusal: the ones that read a device, and
// restore, which asks for the update action before it compares the enclosure.
TEST_F(CommandLine, EveryCommandThatMeetsADismissedAuthorisationEndsWithFour) {
    const CommandRun dumped = RunCommand({"dump", "-o", backup_}, Devices::Emulated);
    ASSERT_EQ(dumped.status, cli::Code(cli::ExitStatus::Success)) << dumped.err;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"dump", "-o", backup_ + ".again"},
          std::vector<std::string>{"identify"},
          std::vector<std::string>{"restore", backup_, "--yes"}}) {
        for (const Devices devices : {Devices::Dismissed, Devices::DismissedNodes}) {
            const CommandRun run = RunCommand(words, devices);
            SCOPED_TRACE(words.front() + (devices == Devices::DismissedNodes ? ", nodes refused" : ""));
            EXPECT_EQ(run.status, cli::Code(cli::ExitStatus::PermissionMissing)) << run.out << run.err;
            EXPECT_THAT(run.err, HasSubstr("authorisation refused: "));
            EXPECT_THAT(run.err, HasSubstr("start the program again"));
            for (const std::string& command : run.reached) {
                EXPECT_EQ(command, "Inquiry") << "only INQUIRY may reach the device";
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(backup_ + ".again"));
}

// A build of stand-in images refuses a device that is not emulated: a failure of
// the program's own, status 1, not a question of permission.
TEST_F(CommandLine, AStandInRefusedForARealDeviceEndsWithOne) {
    const CommandRun run = RunCommand({"update", "--yes", "--json"}, Devices::LookingLikeHardware);
    EXPECT_EQ(run.status, cli::Code(cli::ExitStatus::Failure)) << run.out << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["exitStatus"], run.status);
    EXPECT_EQ(document["error"]["kind"], "stand-in-firmware") << document.dump();
    EXPECT_EQ(document["flashWritten"], false);
}

}  // namespace
}  // namespace kxt
