// One fault at every request of a clean run, of every kind, on every path that
// writes flash. Whatever happens, no run reports success unless the flash holds
// what a clean run writes, and no failed run loses the flash: either it is as it
// was, or the newest backup holds it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/SharedWindowState.h"
#include "app/ExternalFlashUpdate.h"
#include "app/FlashBackup.h"
#include "app/FlashRestore.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "emulator/Faults.h"
#include "os/linux/LinuxFileReader.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/UnsyncedFileWriter.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

using emulator::Fault;
using testing::WindowFixture;

// One run of a path on a fresh device: everything before the run is set up, the
// run itself is `run`.
struct Rig {
    WindowFixture f;
    testing::UnsyncedFileWriter files;
    os::Platform platform{f.emulated.bus,           f.emulated.clock,
                          f.emulated.firmware,      f.emulated.ui,
                          f.emulated.bus,           files,
                          f.emulated.reader,        f.emulated.BackupFolder()};
    os::DevicePath path;
    std::unique_ptr<TK71xFwTool> window;
    std::unique_ptr<SharedWindowState> older;
    testing::ScratchDirectory elsewhere;  // files the older paths name themselves
    std::function<os::Result()> run;

    std::vector<std::uint8_t> Flash() {
        const auto bytes = f.Flash(path);
        return {bytes.begin(), bytes.end()};
    }
    std::optional<std::vector<std::uint8_t>> NewestBackup() {
        std::vector<UnreadableBackup> unreadable;
        const auto listed =
            ListBackups(os::linux_impl::LinuxFileReader(), f.emulated.BackupFolder(), unreadable);
        if (listed.empty())
            return std::nullopt;
        return testing::ReadWholeFile(listed.front().file);
    }
    TK71xFwTool& Open(WindowMode mode = WindowMode::Normal) {
        window = std::make_unique<TK71xFwTool>(platform, f.settings, nullptr, mode);
        return *window;
    }
    // The window an older path is handed, on the device, as the readiness check leaves it.
    SharedWindowState& OlderWindow(device::ChipIdentity chip) {
        older = std::make_unique<SharedWindowState>(platform, f.settings);
        older->SelectChip(chip);
        older->AmicLayoutCode = device::kNotAmicLayout;
        older->BackupFileEdit.text = (elsewhere.Path() / "older.bak").string();
        return *older;
    }
};

using Setup = std::function<void(Rig&)>;

const std::string kRandomFlash =
    R"("flash": {"regions": [{"random": 31, "length": 65536}, {"offset": "0xC0FE", "text": "KX"}, {"offset": 126, "text": "KX"}]})";

void YesOn(Rig& rig, const std::string& device, bool kxt861Image) {
    if (kxt861Image)
        rig.f.CarryKXT861Image();
    rig.path = rig.f.Add(device);
    TK71xFwTool& window = rig.Open();
    rig.run = [&window] { return window.EraseButtonClick(); };
}

void OlderOn(Rig& rig, const std::string& device, device::ChipClass chipClass,
             std::uint8_t revision,
             std::function<os::Result(SharedWindowState&, const os::DevicePath&)> path) {
    rig.f.emulated.firmware.Add("FW", "FW719", testing::PatternImage(40000, 3));
    rig.f.emulated.firmware.Add("FW", "FW741A", testing::PatternImage(40000, 4));
    rig.path = rig.f.Add(device);
    SharedWindowState& window = rig.OlderWindow(device::MakeChipIdentity(chipClass, revision));
    rig.run = [&window, &rig, path] { return path(window, rig.path); };
}

struct SweptPath {
    const char* name;
    Setup setup;
};

const std::vector<SweptPath> kPaths{
    {"KXT850", [](Rig& rig) { YesOn(rig, R"({"chip": "kxt850", )" + kRandomFlash + "}", false); }},
    {"KXT861 blocks",
     [](Rig& rig) {
         YesOn(rig, R"({"chip": "kxt861", "xdata": {"0x505E": [0, 0, 1]}, )" + kRandomFlash + "}",
               true);
     }},
    {"KXT861 sectors",
     [](Rig& rig) {
         YesOn(rig, R"({"chip": "kxt861", "xdata": {"0x505E": [0, 0, 0]}, )" + kRandomFlash + "}",
               true);
     }},
    {"external flash",
     [](Rig& rig) {
         OlderOn(rig, R"({"chip": "kx40712", )" + kRandomFlash + "}",
                 device::ChipClass::ChipKX40712, 2, UpdateExternalFlash);
     }},
    {"NVRAM family",
     [](Rig& rig) {
         OlderOn(rig, R"({"chip": "kxr741", )" + kRandomFlash + "}", device::ChipClass::ChipKXR741,
                 1, UpdateNvramFamily);
     }},
    {"internal ROM",
     [](Rig& rig) {
         OlderOn(rig, R"({"chip": "kx40714", )" + kRandomFlash + "}",
                 device::ChipClass::ChipKX40714, 0,
                 [](SharedWindowState& window, const os::DevicePath& path) {
                     return UpdateInternalRom(window, path, 0);
                 });
     }},
    {"restore",
     [](Rig& rig) {
         rig.path = rig.f.Add(R"({"chip": "kxt850", )" + kRandomFlash + "}");
         TK71xFwTool& window = rig.Open(WindowMode::Engineering);
         window.DeviceList.index = 0;
         window.UpdateBtnCheck();
         const FlashBackup saved = BackUpFlash(window, rig.path, device::FlashKind::BlockCommands);
         ASSERT_TRUE(saved.result) << saved.result.Reason();
         // The code changed since the backup, not the enclosure's block at 0xC000.
         auto flash = rig.f.Flash(rig.path);
         for (std::size_t i = 0; i < 0xC000; i += 61)
             flash[i] = static_cast<std::uint8_t>(~flash[i]);
         rig.run = [&window, file = saved.file] { return window.RestoreBackup(LoadBackup(os::linux_impl::LinuxFileReader(), file));
         };
     }},
};

struct Outcome {
    os::Result result;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    std::optional<std::vector<std::uint8_t>> newestBackup;
    emulator::CommandLog log;
    bool flashWritten = false;  // a request that changes flash went out, as the program counts
};

// A fault for the `nth` request named `command` of the run itself.
struct PlannedFault {
    std::string command;
    int nth = 0;
    Fault::Kind kind = Fault::Kind::FailCommand;
    std::uint32_t length = 0;  // the request's data length in the clean run
};

Outcome RunOnce(const Setup& setup, const std::vector<PlannedFault>& faults) {
    Rig rig;
    setup(rig);
    Outcome outcome;
    outcome.before = rig.Flash();
    emulator::EmulatedDevice& device = rig.f.emulated.Device(rig.path);
    for (const PlannedFault& planned : faults) {
        Fault fault;
        fault.kind = planned.kind;
        fault.command = planned.command;
        const auto counted = device.occurrences.find(planned.command);
        fault.occurrence =
            (counted != device.occurrences.end() ? counted->second : 0) + planned.nth;
        fault.bytes = planned.length / 2;
        device.faults.push_back(fault);
    }
    rig.f.emulated.bus.ClearLog();
    const std::size_t changesBefore = rig.platform.FlashChangesSent();
    outcome.result = rig.run();
    outcome.flashWritten = rig.platform.FlashChangesSent() != changesBefore;
    outcome.log = rig.f.emulated.bus.Log();
    outcome.after = rig.Flash();
    outcome.newestBackup = rig.NewestBackup();
    return outcome;
}

constexpr std::array<std::pair<Fault::Kind, const char*>, 8> kKinds{{
    {Fault::Kind::FailCommand, "fail"},
    {Fault::Kind::CorruptRead, "corrupt-read"},
    {Fault::Kind::Disappear, "disappear"},
    {Fault::Kind::Ignore, "ignore"},
    {Fault::Kind::Short, "short"},
    {Fault::Kind::Reject, "reject"},
    {Fault::Kind::Hang, "hang"},
    {Fault::Kind::Reset, "reset"},
}};

// Block programming's attempts as the run sent them: the erase type of each block
// write to address 0 that opens an attempt (bit 7 set; the MXIC pre-write has it clear).
std::vector<std::uint8_t> AttemptStarts(const emulator::CommandLog& log) {
    std::vector<std::uint8_t> starts;
    for (const emulator::LoggedCommand& request : log) {
        const bool atZero = request.cdb[8] == 0 && request.cdb[9] == 0 && request.cdb[10] == 0;
        if (request.name == "WriteFlashBlock" && atZero && (request.cdb[1] & 0x80) != 0)
            starts.push_back(request.cdb[1]);
    }
    return starts;
}

constexpr std::size_t kBlockAttempts = 3;

bool StoppedAnswering(Fault::Kind kind) {
    return kind == Fault::Kind::Hang || kind == Fault::Kind::Reset;
}

struct Tally {
    int runs = 0;
    int succeeded = 0;
    int failedUnchanged = 0;
    int failedWithBackup = 0;
    int falseSuccess = 0;
    int lost = 0;
    int attemptsLeftUnsent = 0;
};

class FaultSweep : public ::testing::TestWithParam<SweptPath> {};

TEST_P(FaultSweep, NoFalseSuccessAndNothingLost) {
    const Outcome clean = RunOnce(GetParam().setup, {});
    ASSERT_TRUE(clean.result) << "the clean run: " << clean.result.Reason();
    const std::vector<std::uint8_t>& expected = clean.after;

    Tally tally;
    std::map<std::string, int> seen;
    for (const emulator::LoggedCommand& request : clean.log) {
        const int nth = ++seen[request.name];
        for (const auto& [kind, kindName] : kKinds) {
            const Outcome run =
                RunOnce(GetParam().setup, {PlannedFault{request.name, nth, kind, request.length}});
            const std::string where = request.name + " #" + std::to_string(nth) + " " + kindName;
            ++tally.runs;
            if (run.result) {
                ++tally.succeeded;
                if (run.after != expected) {
                    ++tally.falseSuccess;
                    ADD_FAILURE() << GetParam().name << ": " << where
                                  << " reported success with another flash";
                }
                continue;
            }
            // A device that stopped answering and came back gets every attempt that
            // remained: a failed run that started attempting went through all three.
            if (const auto starts = AttemptStarts(run.log);
                StoppedAnswering(kind) && !starts.empty() && starts.size() < kBlockAttempts) {
                ++tally.attemptsLeftUnsent;
                ADD_FAILURE() << GetParam().name << ": " << where << " failed ("
                              << run.result.Reason() << ") after only " << starts.size()
                              << " attempt(s)";
            }
            // What the front ends say of a failed run: "not changed" must be true.
            if (!run.flashWritten && run.after != run.before) {
                ADD_FAILURE() << GetParam().name << ": " << where
                              << " changed the flash, though no request counted as one "
                                 "that changes it was sent";
            }
            if (run.after == run.before) {
                ++tally.failedUnchanged;
            } else if (run.newestBackup && *run.newestBackup == run.before) {
                ++tally.failedWithBackup;
            } else {
                ++tally.lost;
                ADD_FAILURE()
                    << GetParam().name << ": " << where << " failed (" << run.result.Reason()
                    << ") and the flash as it was is neither on the device nor in a backup";
            }
        }
    }
    std::cout << std::left << std::setw(16) << GetParam().name << " requests " << std::setw(4)
              << clean.log.size() << " runs " << std::setw(5) << tally.runs << " success "
              << std::setw(5) << tally.succeeded << " failed-unchanged " << std::setw(5)
              << tally.failedUnchanged << " failed-backup " << std::setw(5)
              << tally.failedWithBackup << " false-success " << tally.falseSuccess << " lost "
              << tally.lost << " attempts-unsent " << tally.attemptsLeftUnsent << '\n';
}

// What was measured on a KXT850 update: attempt 1's proof read back corrupted,
// then attempt 2's first block write never came back. The device answers again,
// so attempt 3 runs, and on a healthy device it proves the image.
TEST(FaultSweepTest, TimeoutAtAttempt2sFirstBlockWriteAfterACorruptedProofRunsAttempt3) {
    const auto& kxt850 = kPaths.front().setup;
    const Outcome clean = RunOnce(kxt850, {});
    ASSERT_TRUE(clean.result) << clean.result.Reason();
    ASSERT_EQ(AttemptStarts(clean.log).size(), 1U);
    // The clean run's block writes end with attempt 1's; its proof reads follow
    // attempt 1's first write.
    int writes = 0;
    int readsBeforeProof = 0;
    bool attempting = false;
    for (const emulator::LoggedCommand& request : clean.log) {
        if (request.name == "WriteFlashBlock") {
            ++writes;
            attempting = attempting || (request.cdb[1] & 0x80) != 0;
        } else if (request.name == "ReadFlashBlock" && !attempting) {
            ++readsBeforeProof;
        }
    }

    const Outcome run = RunOnce(
        kxt850, {PlannedFault{"ReadFlashBlock", readsBeforeProof + 1, Fault::Kind::CorruptRead},
                 PlannedFault{"WriteFlashBlock", writes + 1, Fault::Kind::Hang}});

    EXPECT_TRUE(run.result) << run.result.Reason();
    EXPECT_EQ(run.after, clean.after);
    EXPECT_EQ(AttemptStarts(run.log), (std::vector<std::uint8_t>{0x82, 0x83, 0x81}));
    EXPECT_TRUE(std::ranges::any_of(run.log, [](const emulator::LoggedCommand& request) {
        return request.end == emulator::RequestEnd::TimedOut;
    })) << "the planned timeout never struck";
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultSweep, ::testing::ValuesIn(kPaths), [](const auto& test) {
    std::string name = test.param.name;
    std::erase(name, ' ');
    return name;
});

}  // namespace
}  // namespace kxt::app
