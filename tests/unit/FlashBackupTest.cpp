// The copy of the whole flash that every writing path saves before its first
// change, and what its sidecar says about it.
#include "app/SharedWindowState.h"
#include "app/FlashBackup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/BackupRecord.h"
#include "app/ExternalFlashUpdate.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "app/services/RunServices.h"
#include "device/HexText.h"
#include "emulator/CommandLog.h"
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

// Reads the whole file as text; a missing file gives an empty string.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one run left in its backup folder, gathered before its fixture goes.
struct Outcome {
    // What the run returned; the tests assert on it before looking at the folder.
    os::Result result;
    std::string path;
    // Stays 0 unless the runner sets it from the window or the chosen chip.
    device::ChipIdentity chip = 0;
    std::vector<std::uint8_t> before;  // the flash before the run
    std::vector<fs::path> files;       // the backup folder's entries, sorted
    std::vector<std::uint8_t> saved;   // the flash file
    std::string sidecar;
    fs::path noted;  // what the window says the last backup was
    // Stays 0 when the backup folder was never made.
    unsigned folderMode = 0;
};

// Records the window's last backup first. Then, if the folder exists, it records the folder's
// permission bits and its entries. Each .bin entry is read as the flash file and any other entry
// as the sidecar. With more than one of either, the last in sorted order wins, so the tests check
// the entry count separately.
void Gather(Outcome& outcome, const fs::path& folder, const SharedWindowState& window) {
    outcome.noted = window.LastBackup();
    if (!fs::exists(folder)) {
        return;
    }
    // Zero-initialised, so a failed stat leaves folderMode at 0.
    struct stat status {};
    ::stat(folder.c_str(), &status);
    // Masking with 0777 drops the file-type bits and keeps the permissions, so a private folder
    // compares equal to 0700.
    outcome.folderMode = status.st_mode & 0777U;
    for (const auto& entry : fs::directory_iterator(folder)) {
        outcome.files.push_back(entry.path());
    }
    // Sorting makes the order independent of the directory listing; the tests expect the flash
    // file at index 0 and its sidecar at 1.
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
    // Drops the JSON's closing brace, appends faults and closes it again, so a non-empty faults
    // must begin with a comma.
    const auto path = f.Add(deviceJson.substr(0, deviceJson.size() - 1) + faults + "}");
    auto flash = f.Flash(path);
    // Puts "KX" where a 49408-byte KXT850 image ends (0xC0FE) and where a KXT861 configuration
    // block ends (126). before is taken after these writes, so the expected backup includes them.
    flash[0xC0FE] = 'K';
    flash[0xC0FF] = 'X';
    flash[126] = 'K';
    flash[127] = 'X';
    Outcome outcome;
    outcome.path = path;
    outcome.before.assign(flash.begin(), flash.end());
    // The window opens only after the flash is prepared, and EraseButtonClick is the "YES" click
    // whose result is kept.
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
    // The backup-file box points into a separate scratch directory. Files the older paths write
    // under names of their own therefore land outside the backup folder, and Gather sees only the
    // flash backup and its sidecar.
    fixture.window.BackupFileEdit.text = (elsewhere.Path() / "older.bak").string();
    fixture.window.SelectChip(chip);
    fixture.window.AmicLayoutCode = device::kNotAmicLayout;
    // Registers FW images under the names FW719 and FW741A, the ones the older-path rows in the
    // tools test accept as sound.
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000, 3));
    fixture.emulated.firmware.Add("FW", "FW741A", PatternImage(40000, 4));
    Outcome outcome;
    outcome.path = fixture.path;
    outcome.chip = chip;
    // Taken before run, so it is the flash as every backup must save it.
    outcome.before = fixture.Flash();
    outcome.result = run(fixture);
    Gather(outcome, fixture.emulated.BackupFolder(), fixture.window);
    return outcome;
}

using device::ChipClass;
using device::MakeChipIdentity;

// Each device is one emulated chip whose flash is a single 64 KB region. The chip name selects the
// path that the rows in kPaths exercise.
const std::string kKXT850 =
    R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 65536}]}})";
// The two KXT861 devices differ only in the third xdata byte at 0x505E; the rows built on them are
// named for the block and sector paths.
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

// flashKind is the text the sidecar's flashKind field must hold for this path.
struct PathCase {
    const char* name;
    std::function<Outcome()> run;
    const char* flashKind;
};

// Each row runs one writing path to the end and returns what it left. Both KXT861 rows expect the
// "block" kind whichever path they take.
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
    // "YES" on a KXR741 goes the external-flash way; its backup is of its own kind.
    {"NvramFamilyYes",
     [] {
         // chip is captured by value into the inner lambda, which passes the device path and chip
         // to UpdateBridge and keeps only its result.
         const auto chip = MakeChipIdentity(ChipClass::ChipKXR741, 1);
         return RunOlderPath(kNvram, chip, [chip](OlderPathFixture& f) {
             return UpdateBridge({f.path, chip}, f.window).result;
         });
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
                                 // Set on the window before the call, so the same routine runs in
                                 // its erase-only form.
                                 f.window.EraseOnly = 1;
                                 return UpdateInternalRom(f.window, f.path, 0);
                             });
     },
     "parallel-rom"},
};

class EveryWritingPath : public ::testing::TestWithParam<PathCase> {};

// Every path must leave exactly two entries in a 0700 folder: the flash as it was before anything
// changed, and a sidecar that SidecarOf pairs with it. The window must note the flash file. The
// sidecar must parse and tie the backup to device, chip, flash kind, length and the SHA-256 of the
// saved bytes.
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
    // rfind from position 0 only tests whether program starts with "kxtfw ".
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
    // 16 bytes fit two ids of up to four hex digits each, the dash between them and the
    // terminator.
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x-%04x", *record->usbVendor, *record->usbProduct);
    // rfind from position 0 checks the prefix: the series name, both USB ids, then a dash before
    // the stamp.
    EXPECT_EQ(name.rfind(std::string("kxt850-series-") + ids + "-", 0), 0U) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".bin");
    const std::string stamp = name.substr(name.size() - 20, 16);  // 20261212T170405Z
    // Counting from the stamp's start: eight date digits, 'T' at index 8, six time digits at 9 to
    // 14, and 'Z' at 15.
    EXPECT_EQ(stamp[8], 'T') << name;
    EXPECT_EQ(stamp[15], 'Z') << name;
    EXPECT_FALSE(record->identity.empty());
}

// A backup that cannot be had stops the run before anything reaches the flash.
struct NoBackupCase {
    const char* name;
    const char* kind;
    // Counted back from the last block read before the first write, so the rows do not depend on
    // how many reads came before the backup.
    int fromLastBackupRead;  // 0: the backup's last block read, 15: its first
    // JSON text appended inside the fault object, starting with a comma.
    const char* extra;
};

// The block reads of a clean KXT850 update before its first write; the backup's
// two whole reads (eight chunks each) are the last sixteen of them.
int BlockReadsBeforeTheFirstWrite() {
    // Runs a clean KXT850 update and counts ReadFlashBlock commands in the bus log up to the first
    // WriteFlashBlock. The log is not cleared here, so reads made while the window opened are
    // counted too.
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
    // With N reads before the first write, the backup's first read is occurrences N-15 to N-8 and
    // its second is N-7 to N. For example, with N = 20, row 14 spoils occurrence 6 in the first
    // read, and row 3 spoils occurrence 17 in the second.
    const int occurrence = BlockReadsBeforeTheFirstWrite() - GetParam().fromLastBackupRead;
    WindowFixture f;
    const auto path =
        f.Add(R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 65536}]},
                               "faults": [{"kind": ")" +
              std::string(GetParam().kind) + R"(", "command": "ReadFlashBlock", "occurrence": )" +
              std::to_string(occurrence) + GetParam().extra + "}]}");
    // Copied before Open, so the comparison afterwards sees any change the run made.
    const std::vector<std::uint8_t> before(f.Flash(path).begin(), f.Flash(path).end());
    TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    const os::Result updated = window.EraseButtonClick();
    EXPECT_FALSE(updated);
    EXPECT_EQ(updated.Kind(), os::FailureKind::Device) << updated.Reason();
    // The run must fail as a device failure whose reason names the backup step.
    EXPECT_NE(updated.Reason().find("backing up the flash"), std::string::npos) << updated.Reason();
    // No flash change, the same bytes, and no backup noted: a failed backup stops the run before
    // its first write.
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

// A plain file is put where the backup folder should be. Making the folder then fails, and the run
// must stop as a File failure with the flash untouched.
TEST(FlashBackup, AFolderThatCannotBeMadeStopsTheRunAsAFileFailure) {
    WindowFixture f;
    const auto path = f.Add(kKXT850);
    // The parent is made first so the ofstream below can create the blocking file.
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

// Another update, started together with this one, takes the same name between this
// run's choice and its rename: both backups are kept, this one under the next name.
std::vector<std::uint8_t> gOthersBackup;
// Replaces rename in the file system calls. On the first no-replace rename while gOthersBackup
// holds bytes, it creates the target name exclusively and writes those bytes there, as a competing
// run would. The real rename then runs and finds the name taken. exchange empties gOthersBackup,
// so only one rename is raced, and a failed create or short write returns -1.
int AnotherRunFirst(int folder, const char* from, const char* to, unsigned flags) {
    if (flags == RENAME_NOREPLACE && !gOthersBackup.empty()) {
        const std::vector<std::uint8_t> others = std::exchange(gOthersBackup, {});
        // O_EXCL makes the create fail if the name already exists; 0600 keeps the other run's file
        // private.
        const int made = ::openat(folder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written =
            made >= 0 && ::write(made, others.data(), others.size()) ==
                             static_cast<ssize_t>(others.size());
        if (made >= 0) {
            ::close(made);
        }
        if (!written) {
            return -1;
        }
    }
    // The real rename runs with the same flags, so RENAME_NOREPLACE now refuses the name just
    // taken.
    return os::linux_impl::RealFileSystemCalls().rename(folder, from, to, flags);
}

TEST(FlashBackup, ANameAnotherRunTookFirstLeavesItsBackupAndTakesTheNext) {
    WindowFixture f;
    const auto path = f.Add(kKXT850);
    auto flash = f.Flash(path);
    flash[0xC0FE] = 'K';
    flash[0xC0FF] = 'X';
    const std::vector<std::uint8_t> before(flash.begin(), flash.end());
    os::linux_impl::FileSystemCalls calls = os::linux_impl::RealFileSystemCalls();
    calls.rename = AnotherRunFirst;
    // The file writer is rebuilt with the replaced rename before Open, so the backup in this run
    // goes through it.
    f.emulated.files = os::linux_impl::LinuxFileWriter(calls);
    // Set before the run starts; AnotherRunFirst consumes it on the first no-replace rename.
    gOthersBackup = PatternImage(100, 9);
    TK71xFwTool& window = f.Open();
    const os::Result updated = window.EraseButtonClick();
    ASSERT_TRUE(updated) << updated.Reason();
    Outcome outcome;
    Gather(outcome, f.emulated.BackupFolder(), window);
    ASSERT_EQ(outcome.files.size(), 3U) << "the other run's backup, and this one's pair";
    const fs::path mine = window.LastBackup();
    // The other run's name is this run's stem without its last two characters, plus ".bin". For
    // example, a stem ending "Z-1" gives a name ending "Z.bin".
    const fs::path others = mine.parent_path() / (mine.stem().string().substr(
                                                      0, mine.stem().string().size() - 2) +
                                                  ".bin");
    EXPECT_EQ(mine.stem().string().substr(mine.stem().string().size() - 2), "-1") << mine;
    EXPECT_EQ(ReadWholeFile(others), PatternImage(100, 9)) << "the other run's backup is kept";
    EXPECT_TRUE(fs::exists(SidecarOf(mine)));
    // The sidecar goes only beside this run's renamed file, never beside the name the other run
    // holds.
    EXPECT_FALSE(fs::exists(SidecarOf(others))) << "no sidecar of this run beside the other's";
    // This run's file still holds the whole flash as it was before the update.
    EXPECT_EQ(ReadWholeFile(mine), before);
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
    // Defaults to corrupt-read; a row can set "fail" instead.
    const char* kind = "corrupt-read";
};

// The number of `command` requests the device had seen when the n-th one of the
// update run went out, in a clean run of the same device.
int OccurrenceInClean(const std::string& device, const std::string& command, int nthInRun) {
    // Counts requests of command made before "YES", that is while the window opened, in a clean
    // run, then adds nthInRun. For example, with 3 ReadXdata requests during opening, nthInRun 4
    // gives occurrence 7.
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
    // The clean run uses its own fixture, so the count comes from a device that never saw the
    // fault.
    const int occurrence = OccurrenceInClean(row.device, row.command, row.nthInRun);
    WindowFixture f;
    f.CarryKXT861Image();
    // The fault object is spliced before the device JSON's closing brace.
    const auto path =
        f.Add(row.device.substr(0, row.device.size() - 1) + R"(, "faults": [{"kind": ")" +
              row.kind + R"(", "command": ")" + row.command + R"(", "occurrence": )" +
              std::to_string(occurrence) + "}]}");
    const std::vector<std::uint8_t> before(f.Flash(path).begin(), f.Flash(path).end());
    TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    const os::Result updated = window.EraseButtonClick();
    EXPECT_FALSE(updated);
    // The run must fail, say that nothing was written, and leave every flash byte as it was.
    EXPECT_NE(updated.Reason().find("nothing was written"), std::string::npos) << updated.Reason();
    EXPECT_EQ(f.FlashChanges(), 0U);
    EXPECT_EQ(std::vector<std::uint8_t>(f.Flash(path).begin(), f.Flash(path).end()), before);
}

// Adds "KX" at offset 126 to close the configuration block and gives xdata a byte at 0x7058 beside
// the block answer at 0x505E.
const std::string kKXT861BlockWithRegister =
    R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}, {"offset": 126, "text": "KX"}]},
        "xdata": {"0x505E": [0, 0, 1], "0x7058": [1]}})";

// The block path: whether it takes block commands (asked twice; a failed question
// would send the run down the sector path, which drops the device's flash beyond
// the image), the register twice, then the block twice, the backup's sixteen block
// reads (its part, WINBOND, names 64 KB), then the base of the new image, whose
// every byte is checked in KXT861BasePositions below.
INSTANTIATE_TEST_SUITE_P(
    Reads, ProvenReads,
    ::testing::Values(
        ProvenRead{"BlockCommandsQuestion", kKXT861BlockWithRegister, "ReadXdata", 1, "fail"},
        ProvenRead{"OptionRegister", kKXT861BlockWithRegister, "ReadXdata", 4},
        ProvenRead{"KXT861FlashUnderTheImage", kKXT861BlockWithRegister, "ReadFlashBlock", 19}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::app

namespace kxt::app {
namespace {

using testing::OlderPathFixture;

// A backup taken on its own, as every writing path takes it, with what it read.
struct AloneRun {
    // Kept in a unique_ptr so the fixture stays in place while the AloneRun is returned by value.
    std::unique_ptr<OlderPathFixture> fixture;
    FlashBackup backup;
    // Lets Locate skip the reads made before the backup began.
    std::size_t readsBefore = 0;  // requests of the kind's read command before it
};

// Maps a flash kind to the command name its reads are logged under. Every kind not named here
// falls to ReadFlash.
const char* ReadCommandOf(device::FlashKind kind) {
    switch (kind) {
        case device::FlashKind::BlockCommands:
            return "ReadFlashBlock";
        case device::FlashKind::InternalRom:
            return "ReadRom";
        default:
            return "ReadFlash";
    }
}

// Calls BackUpFlash directly, with no update around it, after counting the reads already made.
AloneRun BackUpAlone(const std::string& device, device::FlashKind kind) {
    AloneRun run;
    run.fixture = std::make_unique<OlderPathFixture>(device);
    run.readsBefore = run.fixture->Commands(ReadCommandOf(kind)).size();
    run.backup = BackUpFlash(run.fixture->window, run.fixture->path, kind);
    return run;
}

// Builds a device whose flash is one random region as long as the part. Extra flash keys go before
// "size" and must end with ", ". For example, Random("kxt850", 0x10000) gives {"chip": "kxt850",
// "flash": {"size": 65536, "regions": [{"random": 13, "length": 65536}]}}.
std::string Random(const char* chip, std::size_t size, const std::string& flash = "") {
    return std::string(R"({"chip": ")") + chip + R"(", "flash": {)" + flash + R"("size": )" +
           std::to_string(size) + R"(, "regions": [{"random": 13, "length": )" +
           std::to_string(size) + "}]}}";
}

// A part that answers no identification: its size is found where reads wrap.
const std::string kNoIdentification = R"("part": "none", )";

struct PartCase {
    const char* name;
    std::string device;
    device::FlashKind kind;
    std::size_t size;
    // How the backup learnt the part's size: from identification, from where reads wrap, from the
    // address space, or from the kind.
    PartSizeSource source;
};

// Each row pairs an emulated part with the size and source the backup must report. The wrap rows
// use a part that answers no identification.
const std::vector<PartCase> kParts{
    {"BlockNamed64K", Random("kxt850", 0x10000), device::FlashKind::BlockCommands, 0x10000,
     PartSizeSource::Identification},
    {"BlockWrapsAt64K", Random("kxt850", 0x10000, kNoIdentification),
     device::FlashKind::BlockCommands, 0x10000, PartSizeSource::Wrap},
    {"BlockWrapsAt256K", Random("kxt850", 0x40000, kNoIdentification),
     device::FlashKind::BlockCommands, 0x40000, PartSizeSource::Wrap},
    {"BlockNamedByIdentification",
     Random("kxt861", 0x80000, R"("spiReplies": {"0x9F": "C2 20 13 00"}, )"),
     device::FlashKind::BlockCommands, 0x80000, PartSizeSource::Identification},
    {"BlockFillsTheAddressSpace",
     R"({"chip": "kxt850", "flash": {"part": "none", "size": 16777216, "regions": [{"offset": 0, "text": "KX"}]}})",
     device::FlashKind::BlockCommands, 0x1000000, PartSizeSource::AddressSpace},
    {"SerialNamed256K", Random("kx40719", 0x40000, R"("part": "MXIC-256K", )"),
     device::FlashKind::SerialFlash, 0x40000, PartSizeSource::Identification},
    {"SerialWrapsAt128K", Random("kx40712", 0x20000, R"("part": "none-128K", )"),
     device::FlashKind::SerialFlash, 0x20000, PartSizeSource::Wrap},
    {"AmicNamed128K", Random("kx40712", 0x20000, R"("part": "AMIC-L3", )"),
     device::FlashKind::SerialFlash, 0x20000, PartSizeSource::Identification},
    {"NvramNamed1M", Random("kxr741", 0x100000, R"("part": "WINBOND-1M", )"),
     device::FlashKind::NvramFamily, 0x100000, PartSizeSource::Identification},
    {"ParallelFlashIsItsKindsSize", Random("kx40714", 0x10000), device::FlashKind::InternalRom,
     0x10000, PartSizeSource::Kind},
};

class WholePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(WholePart, IsSavedWithItsSizeAndHowItWasLearnt) {
    const PartCase& row = GetParam();
    std::string device = row.device;
    if (row.kind == device::FlashKind::InternalRom) {
        // Inserted before the final brace, so the key lands in the device object beside flash.
        device.insert(device.size() - 1, R"(, "needsRomSwitch": false)");
    }
    AloneRun run = BackUpAlone(device, row.kind);
    ASSERT_TRUE(run.backup.result) << run.backup.result.Reason();
    const auto before = run.fixture->Flash();
    // Confirms the emulated part really has the expected size before judging the backup.
    ASSERT_EQ(before.size(), row.size) << "the emulated part";

    EXPECT_EQ(testing::ReadWholeFile(run.backup.file), before);
    EXPECT_EQ(run.backup.part.bytes, row.size);
    EXPECT_EQ(run.backup.part.source, row.source);
    std::string error;
    const auto record = RecordFromJson(ReadText(SidecarOf(run.backup.file)), error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->length, row.size);
    // The hash covers the whole part, not just the part an image would fill.
    EXPECT_EQ(record->sha256, os::Sha256Hex(before)) << "over the whole part";
    ASSERT_TRUE(record->part);
    EXPECT_EQ(record->part->bytes, row.size);
    EXPECT_EQ(record->part->source, row.source);
    // A backup taken alone must send no write command of either kind.
    EXPECT_EQ(run.fixture->Commands("WriteFlash").size() +
                  run.fixture->Commands("WriteFlashBlock").size(),
              0U);
}

INSTANTIATE_TEST_SUITE_P(Parts, WholePart, ::testing::ValuesIn(kParts),
                         [](const auto& test) { return std::string(test.param.name); });

// Every byte of the backup is read twice and the reads must agree: one byte
// spoiled in either read, at the first, middle or last byte of the part, is caught.
enum class Pass { First, Second };
enum class Where { FirstByte, MiddleByte, LastByte };

struct ReadCase {
    const char* name;
    std::string device;
    device::FlashKind kind;
};

const std::vector<ReadCase> kBackupPasses{
    {"Block64K", Random("kxt850", 0x10000), device::FlashKind::BlockCommands},
    {"Block256KWrapping", Random("kxt850", 0x40000, kNoIdentification),
     device::FlashKind::BlockCommands},
    {"Serial256KNamed", Random("kx40719", 0x40000, R"("part": "MXIC-256K", )"),
     device::FlashKind::SerialFlash},
    {"Serial128KWrapping", Random("kx40712", 0x20000, R"("part": "none-128K", )"),
     device::FlashKind::SerialFlash},
};

// The request of the run's n-th pass over the part (0 or 1) that carries `position`,
// and where in it: reads of the kind after `readsBefore`, in order.
struct Spoil {
    // 1-based among all requests of the read command, including those before the backup.
    std::size_t occurrence;  // 1-based, among all requests of the command
    // Byte offset within that request.
    std::size_t offset;
};

// Finds the request holding a position in the backup's first or second pass. The second pass is
// found by walking back from the last read, summing lengths until the part is covered. Example:
// after 2 earlier reads, a 64 KB pass in 8 KB requests, first pass, position 0x8000 steps through
// four requests to index 6, giving occurrence 7 at offset 0.
Spoil Locate(const AloneRun& clean, device::FlashKind kind, Pass pass, std::size_t position) {
    const auto reads = clean.fixture->Commands(ReadCommandOf(kind));
    const std::size_t size = clean.backup.flash.size();
    // The first pass starts with the run's first read; the second ends with its last.
    std::size_t index = clean.readsBefore;
    if (pass == Pass::Second) {
        std::size_t covered = 0;
        index = reads.size();
        while (covered < size) {
            covered += reads[--index].length;
        }
    }
    std::size_t start = 0;
    // Advances while the current request ends at or before position, so the loop stops on the
    // request containing it.
    while (start + reads[index].length <= position) {
        start += reads[index++].length;
    }
    return {index + 1, position - start};
}

class BackupReadPositions : public ::testing::TestWithParam<std::tuple<ReadCase, Pass, Where>> {};

TEST_P(BackupReadPositions, ASpoiledByteIsCaughtAndNothingIsSaved) {
    const auto& [row, pass, where] = GetParam();
    const AloneRun clean = BackUpAlone(row.device, row.kind);
    ASSERT_TRUE(clean.backup.result) << clean.backup.result.Reason();
    const std::size_t size = clean.backup.flash.size();
    // First byte, middle byte and last byte cover the start, an interior request and the final
    // request of the pass.
    const std::size_t position = where == Where::FirstByte    ? 0
                                 : where == Where::MiddleByte ? size / 2
                                                              : size - 1;
    const Spoil spoil = Locate(clean, row.kind, pass, position);

    std::string device = row.device;
    // Inserted before the device JSON's final brace, so faults sits beside flash in the outer
    // object.
    device.insert(device.size() - 1, R"(, "faults": [{"kind": "corrupt-read", "command": ")" +
                                         std::string(ReadCommandOf(row.kind)) +
                                         R"(", "occurrence": )" + std::to_string(spoil.occurrence) +
                                         R"(, "offset": )" + std::to_string(spoil.offset) + "}]");
    const AloneRun spoiled = BackUpAlone(device, row.kind);

    EXPECT_FALSE(spoiled.backup.result);
    // The reason must name the spoiled position as a hex address, not just say the reads differ.
    EXPECT_NE(
        spoiled.backup.result.Reason().find("two reads differ at " + device::HexAddress(position)),
        std::string::npos)
        << spoiled.backup.result.Reason();
    EXPECT_TRUE(spoiled.backup.file.empty());
    // Passes if the folder was never made or is empty: a read gone wrong leaves no file.
    EXPECT_FALSE(fs::exists(spoiled.fixture->emulated.BackupFolder()) &&
                 !fs::is_empty(spoiled.fixture->emulated.BackupFolder()))
        << "no backup of a read gone wrong";
}

// Gives names such as "Block64KSecondReadLastByte". kWhere is indexed by the Where enum's order,
// so the two must list their values alike.
std::string PositionName(const ::testing::TestParamInfo<std::tuple<ReadCase, Pass, Where>>& test) {
    static constexpr const char* kWhere[] = {"FirstByte", "MiddleByte", "LastByte"};
    return std::string(std::get<0>(test.param).name) +
           (std::get<1>(test.param) == Pass::First ? "FirstRead" : "SecondRead") +
           kWhere[static_cast<int>(std::get<2>(test.param))];
}

INSTANTIATE_TEST_SUITE_P(Reads, BackupReadPositions,
                         ::testing::Combine(::testing::ValuesIn(kBackupPasses),
                                            ::testing::Values(Pass::First, Pass::Second),
                                            ::testing::Values(Where::FirstByte, Where::MiddleByte,
                                                              Where::LastByte)),
                         PositionName);

// The NVRAM family's settings (its first 4 KB), read before the backup, must equal
// the backup over their whole length.
class NvramCopyPositions : public ::testing::TestWithParam<std::size_t> {};

TEST_P(NvramCopyPositions, ASpoiledByteAnywhereStopsTheUpdateUnerased) {
    // Spoils the first ReadFlash request at the given offset. The assert below shows that no
    // ReadFlash was made before the update, so occurrence 1 is the settings read.
    OlderPathFixture fixture(
        R"({"chip": "kxr741", "flash": {"regions": [{"random": 11, "length": 65536}]},
            "faults": [{"kind": "corrupt-read", "command": "ReadFlash", "occurrence": 1, "offset": )" +
        std::to_string(GetParam()) + "}]}");
    testing::ScratchDirectory elsewhere;
    // Points the backup-file box at the scratch directory, so an empty Entries proves no settings
    // copy was written.
    fixture.window.BackupFileEdit.text = (elsewhere.Path() / "older.bak").string();
    fixture.emulated.firmware.Add("FW", "FW741A", PatternImage(40000, 4));
    // Offsets 0, 9, 2048 and 4095 cover the first byte, an early byte, the middle and the last
    // byte of the 4 KB settings.
    ASSERT_EQ(fixture.Commands("ReadFlash").size(), 0U) << "the settings are the first read";
    const auto before = fixture.Flash();
    const os::Result updated = UpdateNvramFamily(fixture.window, fixture.path);
    EXPECT_FALSE(updated);
    EXPECT_NE(updated.Reason().find("the device's settings"), std::string::npos)
        << updated.Reason();
    // Neither an erase nor a write may follow a mismatch in the settings.
    EXPECT_TRUE(fixture.Commands("EraseFlashSector").empty());
    EXPECT_TRUE(fixture.Commands("WriteFlash").empty());
    EXPECT_EQ(fixture.Flash(), before);
    EXPECT_TRUE(elsewhere.Entries().empty()) << "no copy of settings that were read wrong";
}

INSTANTIATE_TEST_SUITE_P(Positions, NvramCopyPositions, ::testing::Values(0, 9, 2048, 4095));

// The KXT861 image is built over the device's flash, read once more after the
// backup: that read must equal the backup at every byte of the image.
class KXT861BasePositions : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KXT861BasePositions, ASpoiledByteStopsTheRunBeforeAnyWrite) {
    // The device JSON is left without its closing brace, so either "}" or a faults array can be
    // appended.
    const std::string device =
        R"({"chip": "kxt861", "flash": {"regions": [{"random": 9, "length": 65536}]}, "xdata": {"0x505E": [0, 0, 1]})";
    std::vector<emulator::LoggedCommand> reads;
    {
        // The clean run lives in its own block, so its fixture is gone before the spoiled run
        // starts.
        WindowFixture clean;
        clean.CarryKXT861Image();
        clean.Add(device + "}");
        ASSERT_TRUE(clean.Open().EraseButtonClick());
        for (const auto& command : clean.emulated.bus.Log()) {
            if (command.name == "WriteFlashBlock")
                break;
            if (command.name == "ReadFlashBlock")
                reads.push_back(command);
        }
    }
    // The image's base is the last 64 KB read before the first write.
    std::size_t index = reads.size();
    // Walks back from the last read before the first write, summing lengths until 64 KB is
    // covered; index is then the first request of that base read.
    for (std::size_t covered = 0; covered < 0x10000;) covered += reads[--index].length;
    // Steps forward to the request containing the position. reads counts from the log's start, so
    // index+1 is the occurrence among all ReadFlashBlock requests.
    std::size_t start = 0;
    while (start + reads[index].length <= GetParam()) start += reads[index++].length;

    WindowFixture f;
    f.CarryKXT861Image();
    const auto path = f.Add(
        device +
        R"(, "faults": [{"kind": "corrupt-read", "command": "ReadFlashBlock", "occurrence": )" +
        std::to_string(index + 1) + R"(, "offset": )" + std::to_string(GetParam() - start) + "}]}");
    const auto before = std::vector<std::uint8_t>(f.Flash(path).begin(), f.Flash(path).end());
    TK71xFwTool& window = f.Open();
    f.emulated.bus.ClearLog();
    const os::Result updated = window.EraseButtonClick();
    EXPECT_FALSE(updated);
    // The reason must say the base read disagreed with the backup's read, and the flash must be
    // untouched.
    EXPECT_NE(updated.Reason().find("read differently from the read before it"), std::string::npos)
        << updated.Reason();
    EXPECT_EQ(f.FlashChanges(), 0U);
    EXPECT_EQ(std::vector<std::uint8_t>(f.Flash(path).begin(), f.Flash(path).end()), before);
}

// The first, middle and last byte of the 64 KB base.
INSTANTIATE_TEST_SUITE_P(Positions, KXT861BasePositions, ::testing::Values(0, 0x8000, 0xFFFF));

}  // namespace
}  // namespace kxt::app
