// Every read whose bytes the program keeps (merges, writes back, saves to a file or
// takes as proof) counts only when all of them arrived. A read that completes with
// nothing (a rejected command) or with half of it fails its operation, and nothing
// is written to the flash or to a file after it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/ExternalFlashUpdate.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "app/TK71xFwTool.h"
#include "emulator/Scenario.h"
#include "tests/support/FirmwareImages.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/TestPlatform.h"

namespace kxt::app {
namespace {

// How a real kernel hands back a read the device did not answer in full: the
// request completes, with nothing transferred and CHECK CONDITION, ILLEGAL REQUEST
// (a rejected command), or with fewer bytes than asked.
enum class Broken { NoData, Short };

const std::set<std::string> kFlashChanging{"WriteFlashBlock",  "WriteFlash",    "EraseFlashSector",
                                           "EraseFlashChip",   "ProgramRom",    "StartRomErase",
                                           "LoadRomEraseSequence"};

// One emulated device, one of whose replies is planned to come back broken, with
// the firmware the paths need and a scratch directory for whatever they save.
struct Rig {
    testing::EmulatedPlatform emulated;
    os::Platform& platform = emulated.platform;
    ProcessSettings settings;
    testing::ScratchDirectory scratch;
    os::DevicePath path;
    std::size_t armedAt = 0;  // bus log entries before the arming

    // Plans the fault from now on: occurrences count from here.
    void Arm(const std::string& command, int occurrence, Broken how) {
        armedAt = emulated.bus.Log().size();
        const std::string fault = std::string(R"({"faults": [{"kind": ")") +
                                  (how == Broken::NoData ? "reject" : "short") + R"(", "command": ")" +
                                  command + R"(", "occurrence": )" + std::to_string(occurrence) +
                                  (how == Broken::Short ? R"(, "bytes": 8)" : "") + "}]}";
        emulator::EmulatedBus planned(emulated.clock);
        emulator::LoadScenarioText("{\"devices\": [" + fault + "]}", "fault", ".", planned);
        emulator::EmulatedDevice& device = emulated.Device(path);
        device.occurrences.clear();
        device.faults = planned.Devices()[0]->faults;
    }
    // The window state an older path is handed, as "Run" leaves it.
    void AsRunLeavesIt(SharedWindowState& window) {
        window.RdCheckBox.checked = true;
        window.AmicLayoutCode = -1;  // not an AMIC part, as the readiness check finds
        window.BackupFileEdit.text = (scratch.Path() / "backup.bin").string();
    }
};

using Flow = std::function<os::Result(Rig&, const std::function<void()>& arm)>;

struct KeptRead {
    const char* name;
    std::string device;
    const char* command;
    int occurrence;  // counted from the arming
    Flow run;
    std::size_t filesBefore = 0;  // saved, rightly, before the read
};

os::Result YesOnTheListedDevice(Rig& rig, const std::function<void()>& arm) {
    TK71xFwTool window(rig.platform, rig.settings);
    if (window.ListedDevices() != 1) {
        return os::Result::Failure(os::FailureKind::Internal, "the device was not listed");
    }
    arm();
    return window.EraseButtonClick();
}

Flow OlderPath(std::function<os::Result(SharedWindowState&, const os::DevicePath&)> path,
               std::function<void(SharedWindowState&)> choose = {}) {
    return [path, choose](Rig& rig, const std::function<void()>& arm) {
        SharedWindowState window(rig.platform, rig.settings);
        rig.AsRunLeavesIt(window);
        if (choose) choose(window);
        arm();
        return path(window, rig.path);
    };
}

os::Result InternalRom(SharedWindowState& window, const os::DevicePath& path) {
    return UpdateInternalRom(window, path, 0);
}

void BackupOnly(SharedWindowState& window) { window.BackupFWCheckBox.checked = true; }
void EraseOnly(SharedWindowState& window) { window.EraseOnly = 1; }

const std::string kOutdatedKXT850 =
    R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 49152}, {"offset": "0xC0FE", "text": "KX"}]}})";
const std::string kKXT861BySectors =
    R"({"chip": "kxt861", "xdata": {"0x505E": [0, 0, 0]}, "flash": {"regions": [{"random": 9, "length": 65536}]}})";
const std::string kKXT861ByBlocks =
    R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}]}})";
const std::string kKX40712 = R"({"chip": "kx40712", "flash": {"regions": [{"random": 12, "length": 65536}]}})";
const std::string kKX40714 = R"({"chip": "kx40714", "flash": {"regions": [{"random": 14, "length": 65536}]}})";
const std::string kKXR741 = R"({"chip": "kxr741", "flash": {"regions": [{"random": 41, "length": 65536}]}})";

// Before its first change every path reads the whole flash twice for its backup:
// two requests of the older paths, sixteen 8 KB block reads of the current chips.
using testing::kBackupReads;
constexpr int kBackupBlockReads = 16;

// clang-format off
const KeptRead kKeptReads[] = {
    {"BackupOfTheWholeFlash",      kKX40712, "ReadFlash", 2, OlderPath(UpdateExternalFlash)},
    {"KXT850ConfigurationBlock",   kOutdatedKXT850,  "ReadFlashBlock", 1, YesOnTheListedDevice},
    {"KXT861ConfigurationBlock",   kKXT861BySectors, "ReadFlashBlock", 1, YesOnTheListedDevice},
    {"KXT861FlashUnderTheImage",   kKXT861ByBlocks,  "ReadFlashBlock", 3 + kBackupBlockReads, YesOnTheListedDevice},
    {"KXT861SectorBlankCheck",     kKXT861BySectors, "ReadFlash",      1, YesOnTheListedDevice},
    {"ExternalFlashBackup",        kKX40712, "ReadFlash", 1, OlderPath(UpdateExternalFlash, BackupOnly)},
    {"ExternalFlashBlankCheck",    kKX40712, "ReadFlash", 1 + kBackupReads, OlderPath(UpdateExternalFlash)},
    {"ExternalFlashEraseOnlyCheck",kKX40712, "ReadFlash", 1 + kBackupReads, OlderPath(UpdateExternalFlash, EraseOnly)},
    {"InternalRomBackup",          kKX40714, "ReadRom",   1, OlderPath(InternalRom, BackupOnly)},
    {"InternalRomEraseOnlyCheck",  kKX40714, "ReadRom",   1 + kBackupReads, OlderPath(InternalRom, EraseOnly)},
    {"NvramCopy",                  kKXR741,  "ReadFlash", 1, OlderPath(UpdateNvramFamily)},
    // The copy of the device's settings is saved before anything is erased.
    {"NvramBlankCheck",            kKXR741,  "ReadFlash", 2 + kBackupReads, OlderPath(UpdateNvramFamily), 1},
};
// clang-format on

class KeptReads : public ::testing::TestWithParam<std::tuple<KeptRead, Broken>> {};

TEST_P(KeptReads, FailTheirOperationAndNothingIsWrittenAfterThem) {
    const auto& [row, how] = GetParam();
    Rig rig;
    rig.emulated.firmware.Add("KXT850", "FW6701", testing::MakeKXT850Image(850));
    rig.emulated.firmware.Add("KXT861", "FW1802", testing::MakeKXT861Image(861));
    rig.emulated.firmware.Add("FW", "FW719", testing::PatternImage(32768));
    rig.emulated.firmware.Add("FW", "FW741A", testing::PatternImage(40000));
    rig.path = rig.emulated.AddDevice(row.device);

    const os::Result outcome =
        row.run(rig, [&rig, &row, how = how] { rig.Arm(row.command, row.occurrence, how); });

    EXPECT_FALSE(outcome) << "the operation went on as if the read had arrived";
    EXPECT_EQ(outcome.Kind(), os::FailureKind::Device) << outcome.Reason();
    const emulator::CommandLog log = rig.emulated.bus.Log();
    std::size_t brokenAt = log.size();
    int seen = 0;
    for (std::size_t i = rig.armedAt; i < log.size(); ++i) {
        if (log[i].name == row.command && ++seen == row.occurrence) {
            brokenAt = i;
            break;
        }
    }
    ASSERT_LT(brokenAt, log.size()) << "the read never happened";
    for (std::size_t i = brokenAt + 1; i < log.size(); ++i) {
        EXPECT_FALSE(kFlashChanging.contains(log[i].name)) << log[i].name << " after the broken read";
    }
    EXPECT_EQ(rig.scratch.Entries().size(), row.filesBefore) << "a file was saved from the broken read";
}

INSTANTIATE_TEST_SUITE_P(
    EveryKeptRead, KeptReads,
    ::testing::Combine(::testing::ValuesIn(kKeptReads),
                       ::testing::Values(Broken::NoData, Broken::Short)),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) +
               (std::get<1>(test.param) == Broken::NoData ? "CompletedWithoutData" : "CompletedShort");
    });

}  // namespace
}  // namespace kxt::app
