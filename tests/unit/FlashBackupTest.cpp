// The copy of the whole flash that every writing path saves before its first
// change, and what its sidecar says about it.
#include "app/FlashBackup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/BackupRecord.h"
#include "app/ExternalFlashUpdate.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "os/Sha256.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

namespace fs = std::filesystem;
using testing::OlderPathFixture;
using testing::PatternImage;
using testing::ReadWholeFile;
using testing::WindowFixture;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one run left in its backup folder, gathered before its fixture goes.
struct Outcome {
    os::Result result;
    std::string path;
    device::ChipIdentity chip = 0;
    std::vector<std::uint8_t> before;  // the flash before the run
    std::vector<fs::path> files;       // the backup folder's entries, sorted
    std::vector<std::uint8_t> saved;   // the flash file
    std::string sidecar;
    fs::path noted;  // what the window says the last backup was
    unsigned folderMode = 0;
};

void Gather(Outcome& outcome, const fs::path& folder, const SharedWindowState& window) {
    outcome.noted = window.LastBackup();
    if (!fs::exists(folder)) {
        return;
    }
    struct stat status {};
    ::stat(folder.c_str(), &status);
    outcome.folderMode = status.st_mode & 0777U;
    for (const auto& entry : fs::directory_iterator(folder)) {
        outcome.files.push_back(entry.path());
    }
    std::sort(outcome.files.begin(), outcome.files.end());
    for (const fs::path& file : outcome.files) {
        if (file.extension() == ".bin") {
            outcome.saved = ReadWholeFile(file);
        } else {
            outcome.sidecar = ReadText(file);
        }
    }
}

// A window on one current chip, "YES" clicked.
Outcome UpdateCurrentChip(const std::string& deviceJson, bool carryKXT861,
                          const std::string& faults = "") {
    WindowFixture f;
    if (carryKXT861) {
        f.CarryKXT861Image();
    }
    const auto path = f.Add(deviceJson.substr(0, deviceJson.size() - 1) + faults + "}");
    auto flash = f.Flash(path);
    flash[0xC0FE] = 'K';
    flash[0xC0FF] = 'X';
    flash[126] = 'K';
    flash[127] = 'X';
    Outcome outcome;
    outcome.path = path;
    outcome.before.assign(flash.begin(), flash.end());
    TK71xFwTool& window = f.Open();
    outcome.chip = window.ChipId();
    outcome.result = window.EraseButtonClick();
    Gather(outcome, f.emulated.BackupFolder(), window);
    return outcome;
}

// An older path run on its own, the chip chosen as the readiness check would.
Outcome RunOlderPath(const std::string& deviceJson, device::ChipIdentity chip,
                     const std::function<os::Result(OlderPathFixture&)>& run) {
    OlderPathFixture fixture(deviceJson);
    testing::ScratchDirectory elsewhere;  // for the files the older paths name themselves
    fixture.window.BackupFileEdit.text = (elsewhere.Path() / "older.bak").string();
    fixture.window.SelectChip(chip);
    fixture.window.AmicLayoutCode = device::kNotAmicLayout;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000, 3));
    fixture.emulated.firmware.Add("FW", "FW741A", PatternImage(40000, 4));
    Outcome outcome;
    outcome.path = fixture.path;
    outcome.chip = chip;
    outcome.before = fixture.Flash();
    outcome.result = run(fixture);
    Gather(outcome, fixture.emulated.BackupFolder(), fixture.window);
    return outcome;
}

using device::ChipClass;
using device::MakeChipIdentity;

const std::string kKXT850 =
    R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 65536}]}})";
const std::string kKXT861Block =
    R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}]}, "xdata": {"0x505E": [0, 0, 1]}})";
const std::string kKXT861Sectors =
    R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}]}, "xdata": {"0x505E": [0, 0, 0]}})";
const std::string kSerial =
    R"({"chip": "kx40712", "flash": {"part": "MXIC", "regions": [{"random": 7, "length": 65536}]}})";
const std::string kNvram =
    R"({"chip": "kxr741", "flash": {"regions": [{"random": 11, "length": 65536}]}})";
const std::string kRom =
    R"({"chip": "kx40714", "flash": {"regions": [{"random": 5, "length": 65536}]}})";

struct PathCase {
    const char* name;
    std::function<Outcome()> run;
    const char* flashKind;
};

const std::vector<PathCase> kPaths{
    {"KXT850", [] { return UpdateCurrentChip(kKXT850, false); }, "block"},
    {"KXT861Blocks", [] { return UpdateCurrentChip(kKXT861Block, true); }, "block"},
    {"KXT861Sectors", [] { return UpdateCurrentChip(kKXT861Sectors, true); }, "block"},
    {"ExternalFlash",
     [] {
         return RunOlderPath(
             kSerial, MakeChipIdentity(ChipClass::ChipKX40712, 2),
             [](OlderPathFixture& f) { return UpdateExternalFlash(f.window, f.path); });
     },
     "serial"},
    {"ExternalFlashEraseOnly",
     [] {
         return RunOlderPath(
             kSerial, MakeChipIdentity(ChipClass::ChipKX40712, 2),
             [](OlderPathFixture& f) { return EraseExternalFlash(f.window, f.path); });
     },
     "serial"},
    {"NvramFamily",
     [] {
         return RunOlderPath(
             kNvram, MakeChipIdentity(ChipClass::ChipKXR741, 1),
             [](OlderPathFixture& f) { return UpdateNvramFamily(f.window, f.path); });
     },
     "serial-nvram"},
    {"InternalRom",
     [] {
         return RunOlderPath(
             kRom, MakeChipIdentity(ChipClass::ChipKX40714, 0),
             [](OlderPathFixture& f) { return UpdateInternalRom(f.window, f.path, 0); });
     },
     "parallel-rom"},
    {"InternalRomEraseOnly",
     [] {
         return RunOlderPath(kRom, MakeChipIdentity(ChipClass::ChipKX40714, 0),
                             [](OlderPathFixture& f) {
                                 f.window.EraseOnly = 1;
                                 return UpdateInternalRom(f.window, f.path, 0);
                             });
     },
     "parallel-rom"},
};

class EveryWritingPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(EveryWritingPath, SavesTheWholeFlashAsItWasWithItsSidecarFirst) {
    const Outcome outcome = GetParam().run();
    ASSERT_TRUE(outcome.result) << outcome.result.Reason();
    ASSERT_EQ(outcome.files.size(), 2U) << "the flash file and its sidecar";
    EXPECT_EQ(outcome.folderMode, 0700U);
    EXPECT_EQ(outcome.saved, outcome.before) << "the flash as it was before anything changed";
    EXPECT_EQ(outcome.noted, outcome.files[0]);
    EXPECT_EQ(SidecarOf(outcome.files[0]), outcome.files[1]);

    std::string error;
    const auto record = RecordFromJson(outcome.sidecar, error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->device, outcome.path);
    EXPECT_EQ(record->chip, outcome.chip);
    EXPECT_EQ(record->chipName, device::ChipRowOf(outcome.chip).name);
    EXPECT_EQ(record->flashKind, GetParam().flashKind);
    EXPECT_EQ(record->length, outcome.before.size());
    EXPECT_EQ(record->sha256, os::Sha256Hex(outcome.before));
    EXPECT_EQ(record->program.rfind("kxtfw ", 0), 0U) << record->program;
    EXPECT_EQ(record->time.size(), 20U) << record->time;
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryWritingPath, ::testing::ValuesIn(kPaths),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FlashBackup, NamesTheFileByChipIdentityAndUtcTime) {
    const Outcome outcome = UpdateCurrentChip(kKXT850, false);
    ASSERT_TRUE(outcome.result) << outcome.result.Reason();
    const std::string name = outcome.files.at(0).filename().string();
    // The KXT850 preset's identity record carries these USB ids.
    std::string error;
    const auto record = RecordFromJson(outcome.sidecar, error);
    ASSERT_TRUE(record && record->usbVendor && record->usbProduct);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x-%04x", *record->usbVendor, *record->usbProduct);
    EXPECT_EQ(name.rfind(std::string("kxt850-series-") + ids + "-", 0), 0U) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".bin");
    const std::string stamp = name.substr(name.size() - 20, 16);  // 20261212T170405Z
    EXPECT_EQ(stamp[8], 'T') << name;
    EXPECT_EQ(stamp[15], 'Z') << name;
    EXPECT_FALSE(record->identity.empty());
}

// A backup that cannot be had stops the run before anything reaches the flash.
struct NoBackupCase {
    const char* name;
    const char* kind;
    int fromLastBackupRead;  // 0: the backup's last block read, 15: its first
    const char* extra;
};

// The block reads of a clean KXT850 update before its first write; the backup's
// two whole reads (eight chunks each) are the last sixteen of them.
int BlockReadsBeforeTheFirstWrite() {
    WindowFixture f;
    f.Add(kKXT850);
    EXPECT_TRUE(f.Open().EraseButtonClick());
    int reads = 0;
    for (const auto& command : f.emulated.bus.Log()) {
        if (command.name == "WriteFlashBlock")
            break;
        reads += command.name == "ReadFlashBlock" ? 1 : 0;
    }
    return reads;
}

class NoBackupNoWrite : public ::testing::TestWithParam<NoBackupCase> {};

TEST_P(NoBackupNoWrite, LeavesTheFlashAsItWasAndSaysWhy) {
    const int occurrence = BlockReadsBeforeTheFirstWrite() - GetParam().fromLastBackupRead;
    WindowFixture f;
    const auto path =
        f.Add(R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 65536}]},
                               "faults": [{"kind": ")" +
              std::string(GetParam().kind) + R"(", "command": "ReadFlashBlock", "occurrence": )" +
              std::to_string(occurrence) + GetParam().extra + "}]}");
    const std::vector<std::uint8_t> before(f.Flash(path).begin(), f.Flash(path).end());
    TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    const os::Result updated = window.EraseButtonClick();
    EXPECT_FALSE(updated);
    EXPECT_EQ(updated.Kind(), os::FailureKind::Device) << updated.Reason();
    EXPECT_NE(updated.Reason().find("backing up the flash"), std::string::npos) << updated.Reason();
    EXPECT_EQ(f.FlashChanges(), 0U);
    EXPECT_EQ(std::vector<std::uint8_t>(f.Flash(path).begin(), f.Flash(path).end()), before);
    EXPECT_TRUE(window.LastBackup().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoBackupNoWrite,
    ::testing::Values(NoBackupCase{"FirstReadFails", "fail", 14, ""},
                      NoBackupCase{"SecondReadDiffers", "corrupt-read", 3, R"(, "offset": 7)"},
                      NoBackupCase{"SecondReadShort", "short", 0, R"(, "bytes": 100)"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FlashBackup, AFolderThatCannotBeMadeStopsTheRunAsAFileFailure) {
    WindowFixture f;
    const auto path = f.Add(kKXT850);
    fs::create_directories(f.emulated.BackupFolder().parent_path());
    std::ofstream(f.emulated.BackupFolder()) << "in the way";
    const std::vector<std::uint8_t> before(f.Flash(path).begin(), f.Flash(path).end());
    TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    const os::Result updated = window.EraseButtonClick();
    EXPECT_EQ(updated.Kind(), os::FailureKind::File) << updated.Reason();
    EXPECT_EQ(f.FlashChanges(), 0U);
    EXPECT_EQ(std::vector<std::uint8_t>(f.Flash(path).begin(), f.Flash(path).end()), before);
}

}  // namespace
}  // namespace kxt::app

namespace kxt::app {
namespace {

// Bytes of the device that go into the new image must read the same twice; the
// backup is the second read. A fault on one of them ends the run unwritten.
struct ProvenRead {
    const char* name;
    std::string device;
    const char* command;
    // Which request of `command` to spoil, found in a clean run's log from the
    // start of "YES": the n-th of them (1-based).
    int nthInRun;
    const char* kind = "corrupt-read";
};

// The number of `command` requests the device had seen when the n-th one of the
// update run went out, in a clean run of the same device.
int OccurrenceInClean(const std::string& device, const std::string& command, int nthInRun) {
    WindowFixture f;
    f.CarryKXT861Image();
    f.Add(device);
    TK71xFwTool& window = f.Open();
    const std::size_t before = emulator::CommandsNamed(f.emulated.bus.Log(), command).size();
    EXPECT_TRUE(window.EraseButtonClick());
    return static_cast<int>(before) + nthInRun;
}

class ProvenReads : public ::testing::TestWithParam<ProvenRead> {};

TEST_P(ProvenReads, ASpoiledOneEndsTheRunBeforeAnyWrite) {
    const ProvenRead& row = GetParam();
    const int occurrence = OccurrenceInClean(row.device, row.command, row.nthInRun);
    WindowFixture f;
    f.CarryKXT861Image();
    const auto path =
        f.Add(row.device.substr(0, row.device.size() - 1) + R"(, "faults": [{"kind": ")" +
              row.kind + R"(", "command": ")" + row.command + R"(", "occurrence": )" +
              std::to_string(occurrence) + "}]}");
    const std::vector<std::uint8_t> before(f.Flash(path).begin(), f.Flash(path).end());
    TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    const os::Result updated = window.EraseButtonClick();
    EXPECT_FALSE(updated);
    EXPECT_NE(updated.Reason().find("nothing was written"), std::string::npos) << updated.Reason();
    EXPECT_EQ(f.FlashChanges(), 0U);
    EXPECT_EQ(std::vector<std::uint8_t>(f.Flash(path).begin(), f.Flash(path).end()), before);
}

const std::string kKXT861BlockWithRegister =
    R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}, {"offset": 126, "text": "KX"}]},
        "xdata": {"0x505E": [0, 0, 1], "0x7058": [1]}})";

// The block path: whether it takes block commands (asked twice; a failed question
// would send the run down the sector path, which drops the device's flash beyond
// the image), the register twice, then the block twice, the backup's sixteen block
// reads, then the base of the new image.
INSTANTIATE_TEST_SUITE_P(
    Reads, ProvenReads,
    ::testing::Values(
        ProvenRead{"BlockCommandsQuestion", kKXT861BlockWithRegister, "ReadXdata", 1, "fail"},
        ProvenRead{"OptionRegister", kKXT861BlockWithRegister, "ReadXdata", 4},
        ProvenRead{"KXT861FlashUnderTheImage", kKXT861BlockWithRegister, "ReadFlashBlock", 19}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ProvenReads, TheNvramCopyMustEqualTheBackup) {
    OlderPathFixture fixture(
        R"({"chip": "kxr741", "flash": {"regions": [{"random": 11, "length": 65536}]},
                                "faults": [{"kind": "corrupt-read", "command": "ReadFlash", "occurrence": 1, "offset": 9}]})");
    testing::ScratchDirectory elsewhere;
    fixture.window.BackupFileEdit.text = (elsewhere.Path() / "older.bak").string();
    fixture.emulated.firmware.Add("FW", "FW741A", PatternImage(40000, 4));
    const auto before = fixture.Flash();
    const os::Result updated = UpdateNvramFamily(fixture.window, fixture.path);
    EXPECT_FALSE(updated);
    EXPECT_NE(updated.Reason().find("the device's settings"), std::string::npos)
        << updated.Reason();
    EXPECT_TRUE(fixture.Commands("EraseFlashSector").empty());
    EXPECT_TRUE(fixture.Commands("WriteFlash").empty());
    EXPECT_EQ(fixture.Flash(), before);
    EXPECT_TRUE(elsewhere.Entries().empty()) << "no copy of settings that were read wrong";
}

}  // namespace
}  // namespace kxt::app
