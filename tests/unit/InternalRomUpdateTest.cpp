/*
 * Tests drive UpdateInternalRom, BackupInternalRom and WaitRomIdle against an emulated device that
 * OlderPathFixture builds from JSON text. They check the final status text, the flash bytes, the
 * status history and the commands logged on the bus. Device and FaultOn put that JSON together,
 * and FaultOn makes the n-th use of a named command fail, be ignored or return corrupted data.
 * ExpectedFlash predicts the flash from its old contents and the image. Table-driven suites cover
 * each exit of the full update, erase-only mode, backup-only mode, the default backup file shared
 * with the external-flash path, and the bound on busy polling.
 */
#include "app/InternalRomUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ExternalFlashUpdate.h"
#include "tests/support/OlderPathFixture.h"

namespace kxt::app {
namespace {

using testing::CurrentDirectoryGuard;
using testing::OlderPathFixture;
using testing::PatternImage;
using testing::ReadWholeFile;
using testing::ScratchDirectory;

// Size of the internal ROM. An image of exactly this length is accepted, and one byte more gives
// the "larger than 64KB" exit.
constexpr std::size_t kRomSize = 65536;

// An internal-ROM chip (ATMEL cycles, switch needed) whose flash holds old firmware.
std::string Device(const std::string& extra = "", const std::string& flash = "") {
    // The JSON is built by concatenation, so extra must start with a comma because it lands after
    // the flash object and before the closing brace. FaultOn's output has that form. An empty
    // flash argument selects the default single 65536-byte region.
    return R"({"chip": "kx40714", "flash": )" +
           (flash.empty() ? std::string(R"({"regions": [{"random": 5, "length": 65536}]})")
                          : flash) +
           extra + "}";
}

// Returns a fragment that begins with a comma, ready to pass as Device's extra. Occurrence 1
// targets the command's first use, so FaultOn("ReadRom", 2) hits the second ReadRom. The kind
// defaults to "fail"; the tables also use "ignore" and "corrupt-read".
std::string FaultOn(const std::string& command, int occurrence, const std::string& kind = "fail") {
    return R"(, "faults": [{"kind": ")" + kind + R"(", "command": ")" + command +
           R"(", "occurrence": )" + std::to_string(occurrence) + "}]";
}

// The final flash states a run may leave, turned into bytes by ExpectedFlash.
enum class FlashAfter { Untouched, Erased, Image, OldAndImage };

std::vector<std::uint8_t> ExpectedFlash(FlashAfter after, const std::vector<std::uint8_t>& old,
                                        const std::vector<std::uint8_t>& image) {
    // Starting from a copy of the old flash lets Untouched return it unchanged, and keeps the
    // result the full flash length whatever the image size.
    std::vector<std::uint8_t> flash = old;
    switch (after) {
        case FlashAfter::Untouched:
            break;
        case FlashAfter::Erased:
            std::fill(flash.begin(), flash.end(), 0xFF);
            break;
        case FlashAfter::Image:
            std::fill(flash.begin(), flash.end(), 0xFF);
            // The image overlays the erased flash from offset 0, so with a 40000-byte image the
            // last 25536 bytes stay 0xFF.
            std::copy(image.begin(), image.end(), flash.begin());
            break;
        case FlashAfter::OldAndImage:  // programmed over unerased flash
            // Programming without an erase can only clear bits, so each byte becomes old AND
            // image. For example, old 0x0F under image 0xF0 reads back 0x00. Bytes past the end of
            // the image keep their old values.
            for (std::size_t i = 0; i < image.size(); ++i) flash[i] &= image[i];
            break;
    }
    return flash;
}

// True if the text was shown at any point during the run, not only as the final status.
bool Shown(const testing::StatusHistory& history, const std::string& text) {
    return std::find(history.texts.begin(), history.texts.end(), text) != history.texts.end();
}

// ---------------------------------------------------------------------------
// Every exit of the update.

struct RomExit {
    const char* name;
    std::string device;
    std::string status;
    // 1 means the update is expected to succeed; it is compared as Succeeded() == (result == 1).
    int result;
    FlashAfter flash;
    // Length passed to PatternImage. A size of 0 gives an empty image, which must fail like a
    // missing one.
    std::size_t imageSize = 40000;
    // When false, no "FW719" firmware is registered, so loading the default image fails.
    bool imageEmbedded = true;
    // Part type passed to UpdateInternalRom. A value of 1 against the default device gives the
    // "Not Erase correctly!" exit.
    device::ParallelFlashType type = 0;
    // A status that must appear somewhere in the history; empty skips the check.
    std::string shownOnTheWay = "";
};

class InternalRomUpdateExit : public ::testing::TestWithParam<RomExit> {};

TEST_P(InternalRomUpdateExit, EndsWithItsTextAndLeavesItsFlash) {
    const RomExit& row = GetParam();
    OlderPathFixture fixture(row.device);
    const auto image = PatternImage(row.imageSize, 3);
    if (row.imageEmbedded) {
        fixture.emulated.firmware.Add("FW", "FW719", image);
    }
    // Read before the update so that ExpectedFlash can derive the expected after-state from it.
    const auto old = fixture.Flash();

    EXPECT_EQ(UpdateInternalRom(fixture.window, fixture.path, row.type).Succeeded(), row.result == 1);

    EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
    EXPECT_EQ(fixture.Flash(), ExpectedFlash(row.flash, old, image));
    if (!row.shownOnTheWay.empty()) {
        EXPECT_TRUE(Shown(fixture.history, row.shownOnTheWay));
    }
    // The two image-validation exits must fail before any bus traffic, including the backup read.
    if (row.status == "Load defaut Fw file Error!!" || row.status == "Fw file larger than 64KB!!") {
        EXPECT_TRUE(fixture.emulated.bus.Log().empty()) << "nothing was sent to the device";
    }
}

// Fields left out after flash default to a 40000-byte embedded image and part type 0. A refused
// erase is not fatal: on 0xFF flash the image programs correctly, while on old flash the bits are
// ANDed and the compare fails. A busy timeout or an unreadable blank check (the first ReadRom
// after the backup's reads) is only shown on the way, and the update still succeeds. Each row's
// name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Exits, InternalRomUpdateExit,
    ::testing::Values(
        RomExit{"NoImage", Device(), "Load defaut Fw file Error!!", 0, FlashAfter::Untouched, 40000,
                false},
        RomExit{"EmptyImage", Device(), "Load defaut Fw file Error!!", 0, FlashAfter::Untouched, 0},
        RomExit{"ImageLargerThanTheFlash", Device(), "Fw file larger than 64KB!!", 0,
                FlashAfter::Untouched, kRomSize + 1},
        RomExit{"SwitchRefused", Device(FaultOn("SwitchToInternalRom", 1)),
                "Can't switch to internal ROM", 0, FlashAfter::Untouched},
        RomExit{"EraseSequenceRefused", Device(FaultOn("LoadRomEraseSequence", 1)),
                "Error pre-erase command!!", 0, FlashAfter::Untouched},
        RomExit{"EraseRefusedOnBlankFlashStillSucceeds",
                Device(FaultOn("StartRomErase", 1), R"({"fill": "0xFF"})"),
                "Programming & Compare Success!!", 1, FlashAfter::Image},
        RomExit{"EraseRefusedOnOldFlashIsProgrammedOver", Device(FaultOn("StartRomErase", 1)),
                "Compare Fail!!", 0, FlashAfter::OldAndImage},
        RomExit{"EraseNeverFinishes", Device(R"(, "romBusyReads": "always")"),
                "Programming & Compare Success!!", 1, FlashAfter::Image, 40000, true, 0,
                "Erase command ok,status fail!!"},
        RomExit{"BlankCheckUnreadable", Device(FaultOn("ReadRom", 1 + testing::kBackupReads)),
                "Programming & Compare Success!!", 1, FlashAfter::Image, 40000, true, 0,
                "Erase command ok!!"},
        RomExit{"EraseDoesNothing", Device(FaultOn("StartRomErase", 1, "ignore")),
                "Not Erase correctly!", 0, FlashAfter::Untouched},
        RomExit{"CyclesOfAnotherPart", Device(), "Not Erase correctly!", 0, FlashAfter::Untouched,
                40000, true, 1},
        RomExit{"ProgramRefused", Device(FaultOn("ProgramRom", 1)), "Programming Fail!!", 0,
                FlashAfter::Erased},
        RomExit{"ReadBackFails", Device(FaultOn("ReadRom", 2 + testing::kBackupReads)),
                "Read Fail!!", 0, FlashAfter::Image},
        RomExit{"ReadBackDiffers",
                Device(FaultOn("ReadRom", 2 + testing::kBackupReads, "corrupt-read")),
                "Compare Fail!!", 0, FlashAfter::Image},
        RomExit{"AllStepsPass", Device(), "Programming & Compare Success!!", 1, FlashAfter::Image},
        RomExit{"AFullSixtyFourKilobytes", Device(), "Programming & Compare Success!!", 1,
                FlashAfter::Image, kRomSize}),
    [](const auto& param) { return std::string(param.param.name); });

// On success exactly three texts are shown, in order. After the backup there are two ReadRom
// commands: a full 64KB blank check, then a read-back of only the image length. The image goes out
// in one ProgramRom transfer, and no message passes are pumped during the run.
TEST(InternalRomUpdate, ShowsEachStageAndReadsBackOnlyTheImage) {
    OlderPathFixture fixture(Device());
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    ASSERT_TRUE(UpdateInternalRom(fixture.window, fixture.path, 0));
    EXPECT_EQ(fixture.history.texts,
              (std::vector<std::string>{"Erase command ok!!", "Programming Success!!",
                                        "Programming & Compare Success!!"}));
    const auto reads = fixture.CommandsAfterBackup("ReadRom");
    ASSERT_EQ(reads.size(), 2U);
    EXPECT_EQ(reads[0].length, kRomSize);
    EXPECT_EQ(reads[1].length, 40000U);
    const auto programs = fixture.Commands("ProgramRom");
    ASSERT_EQ(programs.size(), 1U);
    EXPECT_EQ(programs[0].length, 40000U) << "the image in one transfer";
    EXPECT_EQ(fixture.ui.pendingMessagePasses, 0) << "the window gets no events meanwhile";
}

// With IsRomBusy always busy, each of the three waits runs to its 50000-poll bound, giving 150000
// polls. After the failed erase wait the blank-check read is skipped, yet the update still returns
// success.
TEST(InternalRomUpdate, ADeviceThatStaysBusyCostsFiftyThousandPollsPerWait) {
    OlderPathFixture fixture(Device(R"(, "romBusyReads": "always")"));
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    ASSERT_TRUE(UpdateInternalRom(fixture.window, fixture.path, 0));
    EXPECT_EQ(fixture.Commands("IsRomBusy").size(), 3U * 50000U)
        << "after the erase, before programming, before the read-back";
    EXPECT_EQ(fixture.CommandsAfterBackup("ReadRom").size(), 1U) << "no blank check";
    EXPECT_EQ(fixture.history.texts.front(), "Erase command ok,status fail!!");
}

// Part type 1, on a device configured for that part, changes the unlock bytes. The erase sequence
// data and bytes 3 to 11 of the ProgramRom command block are compared with fixed tables, and the
// image must still land at offset 0.
TEST(InternalRomUpdate, ThePmcPartUsesItsOwnUnlockAddressesInBothSequences) {
    OlderPathFixture fixture(Device(R"(, "parallelFlashPart": 1)"));
    const auto image = PatternImage(40000);
    fixture.emulated.firmware.Add("FW", "FW719", image);
    ASSERT_TRUE(UpdateInternalRom(fixture.window, fixture.path, 1));

    const auto sequences = fixture.Commands("LoadRomEraseSequence");
    ASSERT_EQ(sequences.size(), 1U);
    EXPECT_EQ(sequences[0].dataOut,
              (std::vector<std::uint8_t>{0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0x55, 0x05, 0xAA, 0x02,
                                         0x55, 0x05, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10}));
    const auto programs = fixture.Commands("ProgramRom");
    ASSERT_EQ(programs.size(), 1U);
    EXPECT_EQ(std::vector<std::uint8_t>(programs[0].cdb.begin() + 3, programs[0].cdb.begin() + 12),
              (std::vector<std::uint8_t>{0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0xAA, 0x55, 0xA0}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), fixture.Flash().begin()));
}

// With A1ChipCheck checked, no SwitchToInternalRom is sent. The backup's ReadRom is then the very
// first command, and the erase sequence follows it directly.
TEST(InternalRomUpdate, AnA1ChipGetsNoSwitch) {
    OlderPathFixture fixture(Device(R"(, "needsRomSwitch": false)"));
    fixture.window.A1ChipCheck.checked = true;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    EXPECT_TRUE(UpdateInternalRom(fixture.window, fixture.path, 0));
    EXPECT_TRUE(fixture.Commands("SwitchToInternalRom").empty());
    EXPECT_EQ(fixture.emulated.bus.Log().front().name, "ReadRom")
        << "the backup, with no switch before it";
    EXPECT_EQ(fixture.LogAfterBackup().front().name, "LoadRomEraseSequence");
}

// ---------------------------------------------------------------------------
// Erase only, reached through the update with "Erase All Flash Only " chosen.

struct RomEraseExit {
    const char* name;
    std::string device;
    std::string status;
    int result;
    FlashAfter flash;
};

class InternalRomEraseExit : public ::testing::TestWithParam<RomEraseExit> {};

TEST_P(InternalRomEraseExit, NeedsNoImageAndEndsWithItsText) {
    const RomEraseExit& row = GetParam();
    OlderPathFixture fixture(row.device);
    // Erase-only mode is selected and no image is registered, so the run must never need one.
    fixture.window.EraseOnly = 1;
    const auto old = fixture.Flash();

    EXPECT_EQ(UpdateInternalRom(fixture.window, fixture.path, 0).Succeeded(), row.result == 1);

    EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
    // With an empty image only Untouched and Erased are meaningful expectations here.
    EXPECT_EQ(fixture.Flash(), ExpectedFlash(row.flash, old, {}));
    EXPECT_TRUE(fixture.Commands("ProgramRom").empty());
    // Unless the switch itself failed, it is the first command, yet it adds no history entry;
    // "Start Erase only!" is the first text shown.
    if (row.status != "Can't switch to internal ROM") {
        EXPECT_EQ(fixture.emulated.bus.Log().front().name, "SwitchToInternalRom");
        EXPECT_EQ(fixture.history.texts.front(), "Start Erase only!")
            << "no text for a switch that worked";
    }
}

// Unlike the full update, a busy timeout or an unreadable blank check fails erase-only mode, even
// though the flash was actually erased.
INSTANTIATE_TEST_SUITE_P(
    Exits, InternalRomEraseExit,
    ::testing::Values(
        RomEraseExit{"AllErased", Device(), "Erase All success!!", 1, FlashAfter::Erased},
        RomEraseExit{"SwitchRefused", Device(FaultOn("SwitchToInternalRom", 1)),
                     "Can't switch to internal ROM", 0, FlashAfter::Untouched},
        RomEraseExit{"EraseSequenceRefused", Device(FaultOn("LoadRomEraseSequence", 1)),
                     "Error pre-erase command!!", 0, FlashAfter::Untouched},
        // A refused erase is a failure, though the status field has no more to say.
        RomEraseExit{"EraseRefused", Device(FaultOn("StartRomErase", 1)), "Start Erase only!", 0,
                     FlashAfter::Untouched},
        // An erase counts only when it was seen done: the chip idle and the flash read back.
        RomEraseExit{"EraseNeverFinishes", Device(R"(, "romBusyReads": "always")"),
                     "Erase command ok,status fail!!", 0, FlashAfter::Erased},
        RomEraseExit{"BlankCheckUnreadable", Device(FaultOn("ReadRom", 1 + testing::kBackupReads)),
                     "Read Back after Erase fail!!", 0, FlashAfter::Erased},
        RomEraseExit{"EraseDoesNothing", Device(FaultOn("StartRomErase", 1, "ignore")),
                     "Not Erase correctly!", 0, FlashAfter::Untouched}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Backup only.

struct RomBackupExit {
    const char* name;
    std::string extra;
    std::string file;  // inside the scratch directory
    std::string status;
    int result;
};

class InternalRomBackupExit : public ::testing::TestWithParam<RomBackupExit> {};

TEST_P(InternalRomBackupExit, SavesTheWholeFlashOrNothing) {
    const RomBackupExit& row = GetParam();
    OlderPathFixture fixture(Device(row.extra));
    ScratchDirectory scratch;
    fixture.window.BackupFWCheckBox.checked = true;
    // Backup-only mode is selected by the checkbox together with a target file inside the scratch
    // directory.
    fixture.window.BackupFileEdit.text = (scratch.Path() / row.file).string();
    fixture.settings.FirmwareSize = 32768;  // not the length here

    // Backup-only mode ignores whether an image is available; none is registered.
    EXPECT_EQ(UpdateInternalRom(fixture.window, fixture.path, 0).Succeeded(), row.result == 1);

    EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
    // On success the file holds the whole flash. On any failure, including a save that fails, no
    // file is left in the scratch directory.
    if (row.result == 1) {
        EXPECT_EQ(ReadWholeFile(scratch.Path() / row.file), fixture.Flash());
    } else {
        EXPECT_TRUE(scratch.Entries().empty());
    }
    // Backup-only mode reports through the status field alone, never a message box.
    EXPECT_TRUE(fixture.ui.messages.empty());
}

// FolderMissing reads the ROM successfully, but writing into a nonexistent subfolder fails.
INSTANTIATE_TEST_SUITE_P(
    Exits, InternalRomBackupExit,
    ::testing::Values(RomBackupExit{"Saved", "", "rom.bin", "Read flash and backup success!", 1},
                      RomBackupExit{"SwitchRefused", FaultOn("SwitchToInternalRom", 1), "rom.bin",
                                    "Can't switch to internal ROM", 0},
                      RomBackupExit{"ReadFails", FaultOn("ReadRom", 1), "rom.bin",
                                    "Read ROM fail!!", 0},
                      RomBackupExit{"FolderMissing", "", "missing/rom.bin",
                                    "Read ROM Suceess, but save to file fail!!", 0}),
    [](const auto& param) { return std::string(param.param.name); });

// Both backups of the older paths, with no file name given.
struct DefaultBackup {
    const char* name;
    std::string device;
    // Entry point under test, called with the window and the device path.
    os::Result (*backup)(RunContext&, const os::DevicePath&);
    const char* readCommand;
};

class DefaultBackupFile : public ::testing::TestWithParam<DefaultBackup> {};

TEST_P(DefaultBackupFile, SaysSoBeforeReadingAndWritesOldflashBak) {
    ScratchDirectory scratch;
    // The default backup name is relative, so the test runs inside scratch; the guard restores the
    // previous directory when it goes out of scope.
    const CurrentDirectoryGuard inScratch(scratch.Path());
    OlderPathFixture fixture(GetParam().device);
    if (std::string(GetParam().readCommand) == "ReadRom") {
        // The internal-ROM backup is called directly here, so the test performs the switch to
        // internal ROM itself first.
        ASSERT_TRUE(device::SwitchToInternalRom(fixture.platform, fixture.path));
    }

    EXPECT_TRUE(GetParam().backup(fixture.window, fixture.path));

    ASSERT_EQ(fixture.ui.messages.size(), 1U);
    EXPECT_EQ(fixture.ui.messages[0].text, "Default backup firmware as OldFalsh.bak!");
    EXPECT_EQ(fixture.ui.messages[0].caption, "Message");
    EXPECT_EQ(fixture.ui.messages[0].icon, os::MessageIcon::None);
    const auto log = fixture.emulated.bus.Log();
    const std::string readCommand = GetParam().readCommand;
    const auto firstRead =
        std::find_if(log.begin(), log.end(),
                     [&readCommand](const auto& command) { return command.name == readCommand; });
    ASSERT_NE(firstRead, log.end());
    // commandsBefore records how many commands had been logged when the box was shown. It must not
    // exceed the index of the first read.
    EXPECT_LE(fixture.ui.messages[0].commandsBefore,
              static_cast<std::size_t>(firstRead - log.begin()))
        << "the box came before the read";
    // The file on disk is lowercase oldflash.bak and holds the full 64KB flash.
    const auto saved = ReadWholeFile(scratch.Path() / "oldflash.bak");
    EXPECT_EQ(saved.size(), kRomSize);
    EXPECT_EQ(saved, fixture.Flash());
    EXPECT_EQ(scratch.Entries().size(), 1U) << "nothing else left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DefaultBackupFile,
    ::testing::Values(
        DefaultBackup{"InternalRom", Device(), &BackupInternalRom, "ReadRom"},
        DefaultBackup{
            "ExternalFlash",
            R"({"chip": "kx40712", "flash": {"regions": [{"random": 4, "length": 65536}]}})",
            &BackupExternalFlash, "ReadFlash"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// The busy wait.

struct IdleCase {
    const char* name;
    std::string busyReads;
    bool idle;
    std::size_t polls;
};

class WaitRomIdleBound : public ::testing::TestWithParam<IdleCase> {};

TEST_P(WaitRomIdleBound, GivesUpAfterFiftyThousandPolls) {
    // busyReads sets how many IsRomBusy reads answer busy before the chip reports idle; "always"
    // never reports idle.
    OlderPathFixture fixture(Device(R"(, "romBusyReads": )" + GetParam().busyReads));
    os::Platform& p = fixture.platform;
    // The wait is reached the way the update reaches it: switch, load the erase sequence, then
    // start the erase.
    ASSERT_TRUE(device::SwitchToInternalRom(p, fixture.path));
    ASSERT_TRUE(device::LoadRomEraseSequence(p, fixture.path, 0));
    ASSERT_TRUE(device::StartRomErase(p, fixture.path));
    EXPECT_EQ(WaitRomIdle(p, fixture.path), GetParam().idle);
    EXPECT_EQ(fixture.Commands("IsRomBusy").size(), GetParam().polls);
    // The emulated clock never advances, so the bound is a count of polls with no sleeping between
    // them.
    EXPECT_EQ(fixture.emulated.clock.Now(), std::chrono::milliseconds(0)) << "no pauses";
}

// With "49999" busy reads the 50000th poll sees idle and the wait succeeds. With "50000" every
// poll is busy and the wait fails.
INSTANTIATE_TEST_SUITE_P(Bounds, WaitRomIdleBound,
                         ::testing::Values(IdleCase{"IdleAtOnce", "0", true, 1},
                                           IdleCase{"IdleOnTheLastPoll", "49999", true, 50000},
                                           IdleCase{"BusyOnTheLastPoll", "50000", false, 50000},
                                           IdleCase{"AlwaysBusy", "\"always\"", false, 50000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(WaitRomIdle, AnUnreachableDeviceCountsAsBusy) {
    // An IsRomBusy fault is treated as busy: the wait keeps polling up to its 50000 bound and then
    // returns false.
    OlderPathFixture fixture(Device(R"(, "faults": [{"command": "IsRomBusy", "occurrence": 0}])"));
    EXPECT_FALSE(WaitRomIdle(fixture.platform, fixture.path));
    EXPECT_EQ(fixture.Commands("IsRomBusy").size(), 50000U);
}

}  // namespace
}  // namespace kxt::app
