// A signal at any request of an update: the work that changes the flash is finished,
// then the program ends with the signal's status, the backup named and whole, and
// no temporary left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/BackupRecord.h"
#include "app/FlashRestore.h"
#include "app/TK71xFwTool.h"
#include "cli/ExitStatus.h"
#include "cli/Session.h"
#include "cli/UpdateCommand.h"
#include "emulator/EmulatedBus.h"
#include "os/Sha256.h"
#include "os/linux/LinuxFileReader.h"
#include "tests/support/InterceptingPassThrough.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/RaisedInterruptions.h"
#include "tests/support/WindowFixture.h"

namespace kxt {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::ScratchDirectory;

using Flash = std::vector<std::uint8_t>;

// Raises the interruption at the n-th request sent while the flash-changing work is
// held (0: never), and keeps the flash as it was before and after the run.
class RaisingAtRequest final : public testing::InterceptingPassThrough {
public:
    // The flash is copied into before at construction and into after at destruction. Both are
    // references into the caller's run record, which must outlive this object.
    RaisingAtRequest(emulator::EmulatedBus& bus, testing::RaisedInterruptions& interruptions,
                     int at, os::Interruption interruption, Flash& before, Flash& after,
                     int& heldRequests)
        : InterceptingPassThrough(bus),
          bus_(bus),
          interruptions_(interruptions),
          at_(at),
          interruption_(interruption),
          after_(after),
          heldRequests_(heldRequests) {
        // Only the first emulated device is read; each scenario here describes a single device.
        const auto bytes = bus.Devices().front()->chip.Flash().Bytes();
        before.assign(bytes.begin(), bytes.end());
    }
    // after reflects the flash at the moment this object is destroyed, not when the work ends.
    ~RaisingAtRequest() override {
        const auto bytes = bus_.Devices().front()->chip.Flash().Bytes();
        after_.assign(bytes.begin(), bytes.end());
    }

protected:
    os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) override {
        // Only requests sent while interruptions are held are counted. The count starts at 0 and
        // is incremented before the comparison, so at 0 never matches and never raises.
        if (interruptions_.Holding() && ++heldRequests_ == at_) {
            interruptions_.Raise(interruption_);
        }
        // The request is forwarded even after raising, so the held work carries on.
        return device.Submit(command);
    }

private:
    emulator::EmulatedBus& bus_;
    testing::RaisedInterruptions& interruptions_;
    int at_;
    os::Interruption interruption_;
    Flash& after_;
    int& heldRequests_;
};

struct UpdateRun {
    // Stays -1 unless the update command writes a status.
    int status = -1;
    std::string out, err;
    Flash before, after;
    int heldRequests = 0;
    // The text the interruptions object printed while holding the signal.
    std::string told;
};

struct Chip {
    const char* name;
    const char* scenario;
};

const Chip kChips[] = {
    {"KXT850",
     R"({"devices": [{"id": "kxt850", "chip": "kxt850", "flash": {"part": "MXIC", "regions": [
        {"offset": "0x0000", "random": 850, "length": "0xBFF0"},
        {"offset": "0xBFF0", "hex": "55 AA AA 55 38 35 30 30"},
        {"offset": "0xC000", "random": 7, "length": 254},
        {"offset": "0xC0FE", "text": "KX"}]}}]})"},
};

class InterruptedUpdate : public ::testing::TestWithParam<Chip> {
protected:
    InterruptedUpdate() {
        // Writes the scenario file and saves XDG_STATE_HOME, because Run overwrites it and the
        // destructor puts it back.
        std::ofstream(scenario_) << GetParam().scenario;
        const char* previous = std::getenv("XDG_STATE_HOME");
        previousState_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    }
    ~InterruptedUpdate() override {
        if (previousState_) {
            ::setenv("XDG_STATE_HOME", previousState_->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
    }

    UpdateRun Run(int at, os::Interruption interruption, const fs::path& state) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        testing::RaisedInterruptions interruptions;
        UpdateRun run;
        cli::SessionOptions options;
        options.emulate = scenario_.string();
        options.interruptions = &interruptions;
        // The interposer wraps the session's pass-through. If it is not the emulated bus, the
        // reference dynamic_cast throws std::bad_cast.
        options.interpose = [&](os::ScsiPassThrough& devices) {
            return std::make_unique<RaisingAtRequest>(dynamic_cast<emulator::EmulatedBus&>(devices),
                                                      interruptions, at, interruption, run.before,
                                                      run.after, run.heldRequests);
        };
        CLI::App app;
        cli::AddUpdateCommand(app, options, run.status);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Parsing runs the update command, which reports its exit code through run.status; its
        // output is captured for the checks.
        app.parse(std::vector<std::string>{"--yes", "update"});
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        run.told = interruptions.told;
        return run;
    }

    ScratchDirectory scratch_;
    fs::path scenario_ = scratch_.Path() / "scenario.json";
    std::optional<std::string> previousState_;
};

std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error_code overload a missing folder gives an empty list instead of throwing.
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

TEST_P(InterruptedUpdate, AtEveryRequestTheWorkEndsWholeAndTheBackupIsRestorable) {
    // The uninterrupted run, with at set to 0, gives the expected final flash and the number of
    // held requests that each later run may be interrupted at.
    const UpdateRun whole = Run(0, os::Interruption::Interrupt, scratch_.Path() / "whole");
    ASSERT_EQ(whole.status, cli::Code(cli::ExitStatus::Success)) << whole.err;
    ASSERT_NE(whole.after, whole.before) << "the update changes the flash";
    ASSERT_GT(whole.heldRequests, 10);

    const os::Interruption kinds[] = {os::Interruption::Interrupt, os::Interruption::Terminate,
                                      os::Interruption::HangUp};
    for (int at = 1; at <= whole.heldRequests; ++at) {
        SCOPED_TRACE("interrupted at request " + std::to_string(at) + " of " +
                     std::to_string(whole.heldRequests));
        // Cycles the kinds: at 1 gives Terminate, 2 gives HangUp and 3 gives Interrupt.
        const os::Interruption kind = kinds[at % 3];
        const fs::path state = scratch_.Path() / ("at-" + std::to_string(at));
        const UpdateRun run = Run(at, kind, state);
        EXPECT_EQ(run.status, os::ExitStatusOf(kind));
        // No partial state is allowed: the flash is either unchanged or fully updated.
        EXPECT_TRUE(run.after == whole.after || run.after == run.before)
            << "the flash is neither as it was nor as the update writes it";
        EXPECT_NE(run.told, "") << "the user is told why the program goes on";
        EXPECT_NE(run.err.find(os::NameOf(kind) + std::string(" came while the flash was being")),
                  std::string::npos)
            << run.err;

        // One backup, named, whole, and described by a sidecar that restore accepts.
        const std::vector<fs::path> files = FilesUnder(state);
        // Exactly two files: the backup and its sidecar. A third file would be a temporary left
        // behind.
        ASSERT_EQ(files.size(), 2U) << "a backup and its sidecar, no temporary";
        // The backup is told from its sidecar by the .bin extension.
        const fs::path backup = files[0].extension() == ".bin" ? files[0] : files[1];
        EXPECT_NE(run.err.find("wrote the backup to " + backup.string()), std::string::npos)
            << run.err;
        const Flash saved = ReadWholeFile(backup);
        // The backup must hold the pre-run flash, and the sidecar's length and SHA-256 must
        // describe those same bytes.
        EXPECT_EQ(saved, run.before);
        const Flash sidecarBytes = ReadWholeFile(app::SidecarOf(backup));
        std::string error;
        const auto record =
            app::RecordFromJson(std::string(sidecarBytes.begin(), sidecarBytes.end()), error);
        ASSERT_TRUE(record) << error;
        EXPECT_EQ(record->length, saved.size());
        EXPECT_EQ(record->sha256, os::Sha256Hex(saved));
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, InterruptedUpdate, ::testing::ValuesIn(kChips),
                         [](const auto& test) { return std::string(test.param.name); });

// The build the command line runs carries no KXT861 image: the same sweep on the
// window's update run, as the command line holds it.
struct WindowRun {
    std::optional<os::Interruption> asked;
    std::string told;
    Flash before, after;
    int heldRequests = 0;
    std::vector<fs::path> files;  // in the backup folder
    os::Result restorable;       // what restore finds of the backup
    Flash saved;                 // the backup's bytes
};

WindowRun RunKXT861(int at, os::Interruption interruption) {
    testing::WindowFixture f;
    f.CarryKXT861Image();
    const os::DevicePath path = f.Add(
        R"({"chip": "kxt861", "xdata": {"0x505E": [0, 0, 1]}, "flash": {"regions": [)"
        R"({"random": 31, "length": 65536}, {"offset": 126, "text": "KX"}]}})");
    testing::RaisedInterruptions interruptions;
    WindowRun run;
    Flash ignored;
    // RaisingAtRequest stands in for the pass-through while the bus is still passed as its own
    // member. Its destructor runs only when this function returns, after run is filled, so its
    // after copy goes to ignored and the flash is read directly instead.
    RaisingAtRequest raising(f.emulated.bus, interruptions, at, interruption, run.before, ignored,
                             run.heldRequests);
    os::Platform platform{raising,           f.emulated.clock, f.emulated.firmware,
                          f.emulated.ui,     f.emulated.bus,   f.emulated.files,
                          f.emulated.reader, f.emulated.BackupFolder()};
    app::TK71xFwTool window(platform, f.settings);
    {
        // Interruptions are held only around the click, and "going on\n" is what the user is told.
        const os::HeldInterruptions held(&interruptions, "going on\n");
        static_cast<void>(window.EraseButtonClick());
    }
    run.asked = interruptions.Asked();
    run.told = interruptions.told;
    const auto bytes = f.Flash(path);
    run.after.assign(bytes.begin(), bytes.end());
    run.files = FilesUnder(f.emulated.BackupFolder());
    // Backup details are read only when exactly two files exist; otherwise the test's file-count
    // assertion fails.
    if (run.files.size() == 2) {
        const fs::path backup = run.files[0].extension() == ".bin" ? run.files[0] : run.files[1];
        run.restorable = app::LoadBackup(os::linux_impl::LinuxFileReader(), backup).result;
        run.saved = ReadWholeFile(backup);
    }
    return run;
}

TEST(InterruptedKXT861Update, AtEveryRequestTheWorkEndsWholeAndTheBackupIsRestorable) {
    const WindowRun whole = RunKXT861(0, os::Interruption::Interrupt);
    ASSERT_NE(whole.after, whole.before) << "the update changes the flash";
    ASSERT_GT(whole.heldRequests, 10);
    for (int at = 1; at <= whole.heldRequests; ++at) {
        SCOPED_TRACE("interrupted at request " + std::to_string(at) + " of " +
                     std::to_string(whole.heldRequests));
        // Odd at values raise HangUp and even ones raise Terminate.
        const os::Interruption kind = at % 2 == 0 ? os::Interruption::Terminate
                                                  : os::Interruption::HangUp;
        const WindowRun run = RunKXT861(at, kind);
        EXPECT_EQ(run.asked, kind);
        EXPECT_EQ(run.told, "going on\n");
        // The held work must run to the same end as the uninterrupted run, so only the full update
        // state is accepted here.
        EXPECT_EQ(run.after, whole.after) << "the held work went on to its end";
        ASSERT_EQ(run.files.size(), 2U) << "a backup and its sidecar, no temporary";
        EXPECT_TRUE(run.restorable) << run.restorable.Reason();
        EXPECT_EQ(run.saved, run.before);
    }
}

}  // namespace
}  // namespace kxt
