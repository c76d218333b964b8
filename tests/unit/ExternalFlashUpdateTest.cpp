/*
 * Tests the external-flash update, erase-only, backup and page-erase routines against an emulated
 * kx40712 device described by JSON that Device and FaultOn assemble. Each case builds an
 * OlderPathFixture from that JSON, sets window and settings fields, optionally embeds a
 * "FW"/"FW719" image, runs one routine and then checks the final StatusEdit text, the emulated
 * flash bytes and the logged bus commands. Expected flash contents always start from a snapshot
 * taken before the run, changed by EraseRange or by ExpectedFlash. Faults name a command and which
 * occurrence of it to strike, so a row can stop the routine at one exact step.
 */
#include "app/ExternalFlashUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/OlderPathFixture.h"

namespace kxt::app {
namespace {

using testing::OlderPathFixture;
using testing::PatternImage;
using testing::ReadWholeFile;
using testing::ScratchDirectory;

// 64 KB: the default flash size, and the span that ExpectedFlash erases for the whole-flash cases.
constexpr std::size_t kFlashSize = 65536;

// An external-flash chip whose flash holds old firmware; `extra` adds scenario keys.
std::string Device(const std::string& part, const std::string& extra = "",
                   std::size_t flashSize = kFlashSize) {
    // The result is {"chip": "kx40712", "flash": {"part": part, "size": N, "regions": [{"random":
    // 7, "length": N}]}} with `extra` spliced in before the final brace, so `extra` must begin
    // with a comma and adds further top-level keys. The single region spans the whole flash, so
    // every byte holds old data before the run.
    return R"({"chip": "kx40712", "flash": {"part": ")" + part + R"(", "size": )" +
           std::to_string(flashSize) + R"(, "regions": [{"random": 7, "length": )" +
           std::to_string(flashSize) + "}]}" + extra + "}";
}

// Builds text for Device's `extra`. For example, FaultOn("EraseFlashSector", 2) gives , "faults":
// [{"kind": "fail", "command": "EraseFlashSector", "occurrence": 2}], striking only the second
// sector erase; `onwards` adds "onwards": true, which the UpperPagesIgnored row uses so that every
// later erase is ignored too.
std::string FaultOn(const std::string& command, int occurrence, const std::string& kind = "fail",
                    bool onwards = false) {
    return R"(, "faults": [{"kind": ")" + kind + R"(", "command": ")" + command +
           R"(", "occurrence": )" + std::to_string(occurrence) +
           (onwards ? R"(, "onwards": true)" : "") + "}]";
}

// The image as written: its pages filled up with erased bytes.
std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> image, std::size_t rounded) {
    // Pads with 0xFF up to `rounded`; 40000 bytes rounded to 49152 gain 9152 erased bytes. A
    // `rounded` smaller than the image would truncate it.
    image.resize(rounded, 0xFF);
    return image;
}

// Half-open byte range [from, to); `to` must not exceed flash.size().
void EraseRange(std::vector<std::uint8_t>& flash, std::size_t from, std::size_t to) {
    std::fill(flash.begin() + static_cast<std::ptrdiff_t>(from),
              flash.begin() + static_cast<std::ptrdiff_t>(to), 0xFF);
}

// ---------------------------------------------------------------------------
// Every exit of the update, with what it leaves in the flash.

enum class FlashAfter {
    Untouched,
    Erased,
    LowerHalfErased,         // the 32 KB at 0 erased, the rest old
    AllButFirstSmallSector,  // AMIC: everything from 0x1000 erased
    BelowF000Erased,         // AMIC: everything below 0xF000 erased
    FirstPageOnly,           // erased, then the first page written
    Image,
    // The second 16 KB page, 16384 to 32767, stays erased, because its write was accepted but left
    // no data.
    ImageWithoutSecondPage,
};

// One exit of UpdateExternalFlash: the device JSON, the status text it must end with, the expected
// outcome and the flash contents it must leave behind.
struct UpdateExit {
    const char* name;
    std::string device;
    std::string status;
    // Only 1 means success is expected; any other value expects failure.
    int result;
    FlashAfter flash;
    // -1 is the code that the erase-plan rows use for non-AMIC parts.
    int amicLayout = -1;
    std::size_t imageSize = 40000;  // 16 KB pages: 3 pages, 49,152 bytes
    // When false, no firmware is registered, so loading the default image fails.
    bool imageEmbedded = true;
    // Copied into settings.TransferPageSize before the run.
    std::uint32_t pageSize = 16384;
    std::string shownOnTheWay = "";  // a status text that must have shown before the last
};

// Every case starts from the old snapshot. The cases that write an image first erase all 64 KB and
// then copy the unpadded image, which yields the same bytes as Padded(image) because the tail of
// the last page is already 0xFF. The image must fit within kFlashSize, and FirstPageOnly needs at
// least 16384 image bytes.
std::vector<std::uint8_t> ExpectedFlash(FlashAfter after, const std::vector<std::uint8_t>& old,
                                        const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> flash = old;
    switch (after) {
        case FlashAfter::Untouched:
            break;
        case FlashAfter::Erased:
            EraseRange(flash, 0, kFlashSize);
            break;
        case FlashAfter::LowerHalfErased:
            EraseRange(flash, 0, 0x8000);
            break;
        case FlashAfter::AllButFirstSmallSector:
            EraseRange(flash, 0x1000, kFlashSize);
            break;
        case FlashAfter::BelowF000Erased:
            EraseRange(flash, 0, 0xF000);
            break;
        case FlashAfter::FirstPageOnly:
            EraseRange(flash, 0, kFlashSize);
            // The write of the second page failed, so only the first 16 KB page holds image data.
            std::copy_n(image.begin(), 16384, flash.begin());
            break;
        case FlashAfter::Image:
            EraseRange(flash, 0, kFlashSize);
            std::copy(image.begin(), image.end(), flash.begin());
            break;
        case FlashAfter::ImageWithoutSecondPage:
            EraseRange(flash, 0, kFlashSize);
            std::copy(image.begin(), image.end(), flash.begin());
            EraseRange(flash, 16384, 32768);
            break;
    }
    return flash;
}

class ExternalFlashUpdateExit : public ::testing::TestWithParam<UpdateExit> {};

TEST_P(ExternalFlashUpdateExit, EndsWithItsTextAndLeavesItsFlash) {
    const UpdateExit& row = GetParam();
    OlderPathFixture fixture(row.device);
    // With the RD box cleared, the erase-only and backup choices are ignored (see the RdVersion
    // test below), so every row exercises the programming path.
    fixture.window.RdCheckBox.checked = false;
    fixture.window.AmicLayoutCode = row.amicLayout;
    fixture.settings.TransferPageSize = row.pageSize;
    const auto image = PatternImage(row.imageSize);
    if (row.imageEmbedded) {
        fixture.emulated.firmware.Add("FW", "FW719", image);
    }
    // The snapshot is taken before the run; ExpectedFlash derives the expected contents from it.
    const auto old = fixture.Flash();

    // The outcome is compared as a bool against row.result == 1.
    EXPECT_EQ(UpdateExternalFlash(fixture.window, fixture.path).Succeeded(), row.result == 1);

    EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
    EXPECT_EQ(fixture.Flash(), ExpectedFlash(row.flash, old, image));
    if (!row.shownOnTheWay.empty()) {
        // Searches every text except the last, so shownOnTheWay must have appeared before the
        // final status rather than as the final status itself.
        EXPECT_NE(std::find(fixture.history.texts.begin(), fixture.history.texts.end() - 1,
                            row.shownOnTheWay),
                  fixture.history.texts.end() - 1);
    }
    // A load error must occur before any command reaches the bus.
    if (row.status == "Load defaut Fw file Error!!") {
        EXPECT_TRUE(fixture.emulated.bus.Log().empty()) << "nothing was sent to the device";
    }
    // None of these exits may open a message box; only erase-only ends with one.
    EXPECT_TRUE(fixture.ui.messages.empty());
}

// Worked rows: 255 * 2048 + 1 bytes at 2048-byte pages needs 256 pages and is rejected before any
// erase. UpperEraseRefused fails at the second sector erase, at 0x8000, after 0x0000 was erased.
// The AMIC-L1 plan erases 0x0000, 0x1000, 0x3000, 0x7000 and 0xF000, so refusing the fifth erase
// leaves everything below 0xF000 erased. The ReadFlash faults count past testing::kBackupReads
// earlier reads, so they strike the blank check (1) or the read-back (2).
INSTANTIATE_TEST_SUITE_P(
    Exits, ExternalFlashUpdateExit,
    ::testing::Values(
        UpdateExit{"NoImage", Device("MXIC"), "Load defaut Fw file Error!!", 0,
                   FlashAfter::Untouched, -1, 40000, false},
        UpdateExit{"EmptyImage", Device("MXIC"), "Load defaut Fw file Error!!", 0,
                   FlashAfter::Untouched, -1, 0},
        UpdateExit{"ImageNeedsMoreThan255Pages", Device("MXIC"),
                   "Fw file too large for this page size!!", 0, FlashAfter::Untouched, -1,
                   255 * 2048 + 1, true, 2048},
        UpdateExit{"AmicLayoutNotSupported", Device("AMIC-UNSUPPORTED"),
                   "Not Support this AMIC Flash Type!!", 0, FlashAfter::Untouched, 2},
        UpdateExit{"FirstEraseRefused", Device("MXIC", FaultOn("EraseFlashSector", 1)),
                   "Erase command fail!!", 0, FlashAfter::Untouched},
        UpdateExit{"UpperEraseRefused", Device("MXIC", FaultOn("EraseFlashSector", 2)),
                   "Erase command fail!!", 0, FlashAfter::LowerHalfErased},
        UpdateExit{"ChipEraseRefused", Device("MXIC-256K", FaultOn("EraseFlashChip", 1), 262144),
                   "Erase command fail!!", 0, FlashAfter::Untouched, -1, 70000},
        UpdateExit{"AmicUpperSectorRefused", Device("AMIC-L1", FaultOn("EraseFlashSector", 5)),
                   "Erase command fail!!", 0, FlashAfter::BelowF000Erased, 1},
        // The initial wait and the wait after the first erase both run out (503 reads each).
        UpdateExit{"BusyAfterEraseGoesOn", Device("MXIC", R"(, "busyStatusReads": 1006)"),
                   "Programming Success!!", 1, FlashAfter::Image, -1, 40000, true, 16384,
                   "Not ready after Erase flash success"},
        UpdateExit{"BlankCheckReadFails",
                   Device("MXIC", FaultOn("ReadFlash", 1 + testing::kBackupReads)),
                   "Read Back Erased Flash Error!!", 0, FlashAfter::Erased},
        UpdateExit{"UpperHalfNotErased", Device("MXIC", FaultOn("EraseFlashSector", 2, "ignore")),
                   "Data not 0xff !!", 0, FlashAfter::LowerHalfErased},
        UpdateExit{"AmicFirstSectorRefusedIsPassedOver",
                   Device("AMIC-L1", FaultOn("EraseFlashSector", 1)), "Data not 0xff !!", 0,
                   FlashAfter::AllButFirstSmallSector, 1},
        UpdateExit{"SecondPageWriteFails", Device("MXIC", FaultOn("WriteFlash", 2)),
                   "Programming Fail!!", 0, FlashAfter::FirstPageOnly},
        UpdateExit{"FinalReadFails",
                   Device("MXIC", FaultOn("ReadFlash", 2 + testing::kBackupReads)),
                   "Read Fail!!\r\n", 0, FlashAfter::Image},
        UpdateExit{"ReadBackDiffers", Device("MXIC", FaultOn("WriteFlash", 2, "ignore")),
                   "Compare Fail!!\r\n\r\n", 0, FlashAfter::ImageWithoutSecondPage},
        UpdateExit{"AllStepsPass", Device("MXIC"), "Programming Success!!", 1, FlashAfter::Image}),
    [](const auto& param) { return std::string(param.param.name); });

// 503 busy status reads exhaust only the initial wait. The update still succeeds and the wait
// leaves only a trace behind.
TEST(ExternalFlashUpdate, ADeviceNotReadyAtTheStartOnlyLeavesATrace) {
    OlderPathFixture fixture(Device("MXIC", R"(, "busyStatusReads": 503)"));
    fixture.window.AmicLayoutCode = -1;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    EXPECT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.ui.traces, std::vector<std::string>{"0.1 Device initial not ready!!"});
}

// ---------------------------------------------------------------------------
// The erase plan by AMIC layout and image size.

struct ErasePlan {
    // One erase plan: the part and AMIC layout code, the image and flash sizes, the image rounded
    // up to whole 16 KB pages, the sector-erase addresses in the order they are issued, and the
    // number of chip erases.
    const char* name;
    std::string part;
    int amicLayout;
    std::size_t imageSize;
    std::size_t flashSize;
    std::size_t rounded;  // the image in whole 16 KB pages
    std::vector<std::uint32_t> sectorErases;
    std::size_t chipErases;
};

class ExternalFlashErasePlan : public ::testing::TestWithParam<ErasePlan> {};

TEST_P(ExternalFlashErasePlan, ErasesWhatTheImageNeedsAndProgramsIt) {
    const ErasePlan& row = GetParam();
    OlderPathFixture fixture(Device(row.part, "", row.flashSize));
    fixture.window.AmicLayoutCode = row.amicLayout;
    const auto image = PatternImage(row.imageSize);
    fixture.emulated.firmware.Add("FW", "FW719", image);

    // ASSERT stops the test here on failure and prints the status text, because every later check
    // assumes a full programming pass.
    ASSERT_TRUE(UpdateExternalFlash(fixture.window, fixture.path))
        << fixture.window.StatusEdit.text;

    // Compares the addresses of every EraseFlashSector command in issue order, so extra or
    // reordered erases also fail the test.
    EXPECT_EQ(fixture.AddressesOf("EraseFlashSector"), row.sectorErases);
    EXPECT_EQ(fixture.Commands("EraseFlashChip").size(), row.chipErases);
    const auto flash = fixture.Flash();
    // Only the first `rounded` bytes are compared: the image followed by 0xFF up to the page end,
    // e.g. 40000 image bytes plus 9152 bytes of 0xFF for 49152.
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(row.rounded),
                           Padded(image, row.rounded).begin()));
    // Reads made by the backup are excluded; what remains must be the blank check followed by the
    // read-back, each spanning the rounded length.
    const auto reads = fixture.CommandsAfterBackup("ReadFlash");
    ASSERT_EQ(reads.size(), 2U) << "one blank check, one read-back";
    EXPECT_EQ(reads[0].length, row.rounded);
    EXPECT_EQ(reads[1].length, row.rounded);
    const auto writes = fixture.Commands("WriteFlash");
    // One 16 KB write per page, e.g. 81920 / 16384 = 5 writes for a 70000-byte image.
    ASSERT_EQ(writes.size(), row.rounded / 16384);
    for (std::size_t k = 0; k < writes.size(); ++k) {
        // Page k is written at k * 16384, with no gaps or reordering.
        EXPECT_EQ(testing::FlashAddress(writes[k]), k * 16384);
        EXPECT_EQ(writes[k].length, 16384U);
    }
}

// A 32768-byte image fits the 32 KB sector at 0, while 40000 bytes round up to 49152 and also need
// the sector at 0x8000. AMIC layouts 1, 3 and 5 erase 0x0000, 0x1000, 0x3000 and 0x7000 for the
// first 32 KB and add 0xF000 beyond that. Layout 4, and an unsupported part given code -1, follow
// the non-AMIC plan. Beyond 64 KB (70000 bytes round to 81920) one chip erase replaces every
// sector erase, even for layout 2, which is otherwise refused.
INSTANTIATE_TEST_SUITE_P(
    Plans, ExternalFlashErasePlan,
    ::testing::Values(
        ErasePlan{"NotAmic32K", "MXIC", -1, 32768, kFlashSize, 32768, {0x0000}, 0},
        ErasePlan{"NotAmic40000", "MXIC", -1, 40000, kFlashSize, 49152, {0x0000, 0x8000}, 0},
        ErasePlan{
            "AmicLayout4LikeNotAmic", "AMIC-L4", 4, 40000, kFlashSize, 49152, {0x0000, 0x8000}, 0},
        ErasePlan{"UnsupportedAmicPartLikeNotAmic",
                  "AMIC-UNSUPPORTED",
                  -1,
                  40000,
                  kFlashSize,
                  49152,
                  {0x0000, 0x8000},
                  0},
        ErasePlan{"AmicLayout1At32K",
                  "AMIC-L1",
                  1,
                  32768,
                  kFlashSize,
                  32768,
                  {0x0000, 0x1000, 0x3000, 0x7000},
                  0},
        ErasePlan{"AmicLayout1At40000",
                  "AMIC-L1",
                  1,
                  40000,
                  kFlashSize,
                  49152,
                  {0x0000, 0x1000, 0x3000, 0x7000, 0xF000},
                  0},
        ErasePlan{"AmicLayout3At40000",
                  "AMIC-L3",
                  3,
                  40000,
                  kFlashSize,
                  49152,
                  {0x0000, 0x1000, 0x3000, 0x7000, 0xF000},
                  0},
        ErasePlan{"AmicLayout5At40000",
                  "AMIC-L5",
                  5,
                  40000,
                  kFlashSize,
                  49152,
                  {0x0000, 0x1000, 0x3000, 0x7000, 0xF000},
                  0},
        ErasePlan{"Over64KErasesTheChip", "MXIC-256K", -1, 70000, 262144, 81920, {}, 1},
        ErasePlan{"Over64KEvenForAmic", "AMIC-L1", 1, 70000, 262144, 81920, {}, 1},
        ErasePlan{"Over64KEvenForAnUnknownLayout", "MXIC-256K", 2, 70000, 262144, 81920, {}, 1}),
    [](const auto& param) { return std::string(param.param.name); });

// Checks the gaps between command timestamps: at least 500 ms between the two sector erases, at
// least 500 ms before the blank check, and at least 1000 ms from the last write to the read-back.
TEST(ExternalFlashUpdate, PausesAfterEachEraseAndBeforeTheReadBack) {
    OlderPathFixture fixture(Device("MXIC"));
    fixture.window.AmicLayoutCode = -1;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    ASSERT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));
    const auto erases = fixture.Commands("EraseFlashSector");
    const auto reads = fixture.CommandsAfterBackup("ReadFlash");
    const auto writes = fixture.Commands("WriteFlash");
    EXPECT_GE(erases[1].time - erases[0].time, std::chrono::milliseconds(500));
    EXPECT_GE(reads[0].time - erases[1].time, std::chrono::milliseconds(500));
    EXPECT_GE(reads[1].time - writes.back().time, std::chrono::milliseconds(1000));
}

// ---------------------------------------------------------------------------
// Progress and status dots.

struct ProgressCase {
    // The bar's visibility and starting position, the AMIC layout, the image size, and the
    // position expected at the end.
    const char* name;
    bool shown;
    int start;
    int amicLayout;
    std::size_t imageSize;
    int end;
};

class ExternalFlashProgress : public ::testing::TestWithParam<ProgressCase> {};

// Step sums with 16 KB pages: OnePage gives 10+5+10+10+20+10+10 = 75. Three pages (40000 bytes)
// give 10+5+10+30+20+10+10 = 95, and AMIC drops the erase step's 10 for 85. Starting at 20, the
// sum would reach 115, so the position is capped at 100. A hidden bar keeps its position of 0.
TEST_P(ExternalFlashProgress, AdvancesByItsStepsAndStopsAtAHundred) {
    const ProgressCase& row = GetParam();
    OlderPathFixture fixture(Device(row.amicLayout == -1 ? "MXIC" : "AMIC-L1"));
    fixture.window.AmicLayoutCode = row.amicLayout;
    fixture.window.FwUpdatBar.shown = row.shown;
    fixture.window.FwUpdatBar.position = row.start;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(row.imageSize));
    ASSERT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));
    // The position is checked only after the run, so the cap and the hidden case are judged by
    // their end value alone.
    EXPECT_EQ(fixture.window.FwUpdatBar.position, row.end);
}

// Erase 10 (not for AMIC), blank check 5, programming 10, 10 per page, written 20,
// read back 10, end 10.
INSTANTIATE_TEST_SUITE_P(
    Steps, ExternalFlashProgress,
    ::testing::Values(ProgressCase{"OnePage", true, 0, -1, 16384, 75},
                      ProgressCase{"ThreePages", true, 0, -1, 40000, 95},
                      ProgressCase{"AmicHasNoEraseStep", true, 0, 1, 40000, 85},
                      ProgressCase{"NeverPastAHundred", true, 20, -1, 40000, 100},
                      ProgressCase{"HiddenBarStaysPut", false, 0, -1, 40000, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// The dots are appended to whatever text the status held before, here "Before", one per page for
// the three pages of a 40000-byte image.
TEST(ExternalFlashUpdate, AppendsOneDotPerPageToTheTextItFound) {
    OlderPathFixture fixture(Device("MXIC"));
    fixture.window.AmicLayoutCode = -1;
    fixture.window.StatusEdit.text = "Before";
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    ASSERT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.history.texts, (std::vector<std::string>{"Before.", "Before..", "Before...",
                                                               "Programming Success!!"}));
    // Pending UI messages are pumped at least once after each of the 3 pages and once after the
    // final text.
    EXPECT_GE(fixture.ui.pendingMessagePasses, 4) << "after each page and the final text";
}

// The third write fails, so only the two completed pages add dots before the failure text replaces
// them.
TEST(ExternalFlashUpdate, TheFailedPageGetsNoDot) {
    OlderPathFixture fixture(Device("MXIC", FaultOn("WriteFlash", 3)));
    fixture.window.AmicLayoutCode = -1;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(40000));
    EXPECT_FALSE(UpdateExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.history.texts, (std::vector<std::string>{".", "..", "Programming Fail!!"}));
}

// ---------------------------------------------------------------------------
// Branch selection.

TEST(ExternalFlashUpdate, EraseOnlyWinsOverBackupAndEndsWithThePowerCycleBox) {
    // Erase-only takes precedence over a checked backup box: no backup file is created, the whole
    // 64 KB reads 0xFF, and one plain message box follows.
    OlderPathFixture fixture(Device("MXIC"));
    ScratchDirectory scratch;
    fixture.window.EraseOnly = 1;
    fixture.window.BackupFWCheckBox.checked = true;
    fixture.window.BackupFileEdit.text = (scratch.Path() / "backup.bin").string();

    EXPECT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));

    EXPECT_EQ(fixture.window.StatusEdit.text, "Erase flash all success!");
    ASSERT_EQ(fixture.ui.messages.size(), 1U);
    EXPECT_EQ(fixture.ui.messages[0].text, "Please Turn-Off the Power and Turn-On Again!");
    EXPECT_EQ(fixture.ui.messages[0].caption, "Message");
    EXPECT_EQ(fixture.ui.messages[0].icon, os::MessageIcon::None);
    EXPECT_TRUE(scratch.Entries().empty()) << "no backup was made";
    EXPECT_EQ(fixture.Flash(), std::vector<std::uint8_t>(kFlashSize, 0xFF));
}

// A failed erase leaves only the status text and opens no message box.
TEST(ExternalFlashUpdate, AFailedEraseOnlyShowsNoBox) {
    OlderPathFixture fixture(Device("MXIC", FaultOn("EraseFlashSector", 1)));
    fixture.window.EraseOnly = 1;
    EXPECT_FALSE(UpdateExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.window.StatusEdit.text, "Erase command fail!!");
    EXPECT_TRUE(fixture.ui.messages.empty());
}

TEST(ExternalFlashUpdate, WithoutRdVersionTheChoicesAreIgnoredAndTheImageIsProgrammed) {
    OlderPathFixture fixture(Device("MXIC"));
    fixture.window.RdCheckBox.checked = false;
    fixture.window.EraseOnly = 1;
    fixture.window.BackupFWCheckBox.checked = true;
    fixture.window.AmicLayoutCode = -1;
    fixture.emulated.firmware.Add("FW", "FW719", PatternImage(32768));
    EXPECT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.window.StatusEdit.text, "Programming Success!!");
    // 32768 bytes come out as two writes, i.e. 16 KB pages with the fixture's default settings.
    EXPECT_EQ(fixture.Commands("WriteFlash").size(), 2U);
}

// With the RD box left at the fixture's default, the backup branch runs, and the saved file must
// match the whole flash byte for byte.
TEST(ExternalFlashUpdate, BackupOnlyWithRdVersion) {
    OlderPathFixture fixture(Device("MXIC"));
    ScratchDirectory scratch;
    fixture.window.BackupFWCheckBox.checked = true;
    fixture.window.BackupFileEdit.text = (scratch.Path() / "backup.bin").string();
    EXPECT_TRUE(UpdateExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.window.StatusEdit.text, "Read flash and backup success!");
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "backup.bin"), fixture.Flash());
}

// ---------------------------------------------------------------------------
// Erase only.

struct EraseExit {
    // One exit of EraseExternalFlash: the device, the final status text, the expected outcome, and
    // the half-open ranges that must read 0xFF afterwards, with every other byte unchanged.
    const char* name;
    std::string device;
    std::string status;
    int result;
    std::vector<std::pair<std::size_t, std::size_t>> erased;  // ranges that read 0xFF after
    // Written to settings.FirmwareSize, which sets how many bytes the erase covers.
    std::uint32_t firmwareSize = 65536;
};

class ExternalFlashEraseExit : public ::testing::TestWithParam<EraseExit> {};

TEST_P(ExternalFlashEraseExit, EndsWithItsTextAndLeavesItsFlash) {
    const EraseExit& row = GetParam();
    OlderPathFixture fixture(row.device);
    fixture.settings.FirmwareSize = row.firmwareSize;
    // The expected flash is the snapshot with only the listed ranges erased.
    auto expected = fixture.Flash();
    for (const auto& [from, to] : row.erased) {
        EraseRange(expected, from, to);
    }
    EXPECT_EQ(EraseExternalFlash(fixture.window, fixture.path).Succeeded(), row.result == 1);
    EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
    EXPECT_EQ(fixture.Flash(), expected);
}

// ThirtyTwoKilobytes erases two 16 KB pages, 0 to 0x8000. ThirdPageRefused stops after the pages
// at 0 and 0x4000. A size of 0 fails with nothing erased. SmallSectorsUnderLargePages erases only
// the sector containing each page start: 0x0000 clears 0 to 0x1000, 0x4000 clears 0x3000 to
// 0x7000, and 0x8000 and 0xC000 both fall inside 0x7000 to 0xF000, so 0x1000 to 0x3000 and 0xF000
// upwards keep old data and the blank check fails.
INSTANTIATE_TEST_SUITE_P(
    Exits, ExternalFlashEraseExit,
    ::testing::Values(
        EraseExit{"AllErased", Device("MXIC"), "Erase flash all success!", 1, {{0, kFlashSize}}},
        EraseExit{"ThirtyTwoKilobytes",
                  Device("MXIC"),
                  "Erase flash all success!",
                  1,
                  {{0, 0x8000}},
                  32768},
        EraseExit{"ThirdPageRefused",
                  Device("MXIC", FaultOn("EraseFlashSector", 3)),
                  "Erase command fail!!",
                  0,
                  {{0, 0x8000}}},
        EraseExit{"NothingToErase", Device("MXIC"), "Erase command fail!!", 0, {}, 0},
        EraseExit{"BusyThroughoutGoesOn",
                  Device("MXIC", R"(, "busyStatusReads": "always")"),
                  "Erase flash all success!",
                  1,
                  {{0, kFlashSize}}},
        // An erase nobody saw done is no success, whatever the erase commands said.
        EraseExit{"BlankCheckUnreadableIsAFailure",
                  Device("MXIC", FaultOn("ReadFlash", 1 + testing::kBackupReads)),
                  "Read Back Erased Flash Error!!",
                  0,
                  {{0, kFlashSize}}},
        EraseExit{"UpperPagesIgnored",
                  Device("MXIC", FaultOn("EraseFlashSector", 3, "ignore", true)),
                  "Data not 0xff !!",
                  0,
                  {{0, 0x8000}}},
        // Pages of 16 KB over small sectors: only the sector at each page start goes.
        EraseExit{"SmallSectorsUnderLargePages",
                  Device("AMIC-L1"),
                  "Data not 0xff !!",
                  0,
                  {{0x0000, 0x1000}, {0x3000, 0x7000}, {0x7000, 0xF000}}}),
    [](const auto& param) { return std::string(param.param.name); });

// With 64 KB at 16 KB pages there are four sector erases. The status starts at "Erase..." and
// gains one dot per page, giving 7 dots at the end.
TEST(ExternalFlashErase, ShowsADotPerPageAfterItsTexts) {
    OlderPathFixture fixture(Device("MXIC"));
    ASSERT_TRUE(EraseExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(
        fixture.history.texts,
        (std::vector<std::string>{"Start Erase only!", "Erase...", "Erase....", "Erase.....",
                                  "Erase......", "Erase.......", "Erase flash all success!"}));
    EXPECT_EQ(fixture.AddressesOf("EraseFlashSector"),
              (std::vector<std::uint32_t>{0x0000, 0x4000, 0x8000, 0xC000}));
}

// With 32768 bytes there are two pages, so the erase wait runs out twice after the initial one,
// and the run still succeeds.
TEST(ExternalFlashErase, ABusyFlashIsReportedAndTraced) {
    OlderPathFixture fixture(Device("MXIC", R"(, "busyStatusReads": "always")"));
    fixture.settings.FirmwareSize = 32768;
    ASSERT_TRUE(EraseExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.ui.traces, (std::vector<std::string>{"0.1 Device initial not ready!!",
                                                           "Not ready after Erase flash success",
                                                           "Not ready after Erase flash success"}));
    EXPECT_NE(std::find(fixture.history.texts.begin(), fixture.history.texts.end(),
                        "Not ready after Erase flash cmd success"),
              fixture.history.texts.end());
}

// 20000 bytes at 8192-byte pages round up to 3 pages at 0, 0x2000 and 0x4000, so "Erase..." gains
// three dots. A zero length or a zero page size fails without sending an erase, which is why the
// count stays at 3.
TEST(EraseFlashPages, ErasesAtEveryPageStartAndFailsWithoutPages) {
    OlderPathFixture fixture(Device("MXIC"));
    fixture.settings.TransferPageSize = 8192;
    EXPECT_TRUE(EraseFlashPages(fixture.window, fixture.path, 20000));
    EXPECT_EQ(fixture.AddressesOf("EraseFlashSector"),
              (std::vector<std::uint32_t>{0x0000, 0x2000, 0x4000}));
    EXPECT_EQ(fixture.window.StatusEdit.text, "Erase......");
    EXPECT_FALSE(EraseFlashPages(fixture.window, fixture.path, 0));
    fixture.settings.TransferPageSize = 0;
    EXPECT_FALSE(EraseFlashPages(fixture.window, fixture.path, 20000));
    EXPECT_EQ(fixture.AddressesOf("EraseFlashSector").size(), 3U);
}

// ---------------------------------------------------------------------------
// Backup.

TEST(ExternalFlashBackup, SavesFirmwareSizeBytesWithoutAsking) {
    // Exactly FirmwareSize (32768) bytes from the start of the flash go to the named file, and no
    // dialog is shown.
    OlderPathFixture fixture(Device("MXIC"));
    ScratchDirectory scratch;
    fixture.settings.FirmwareSize = 32768;
    fixture.window.BackupFileEdit.text = (scratch.Path() / "old.bin").string();
    EXPECT_TRUE(BackupExternalFlash(fixture.window, fixture.path));
    const auto flash = fixture.Flash();
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "old.bin"),
              std::vector<std::uint8_t>(flash.begin(), flash.begin() + 32768));
    EXPECT_EQ(fixture.history.texts,
              (std::vector<std::string>{"Backup ...", "Read flash and backup success!"}));
    EXPECT_TRUE(fixture.ui.messages.empty());
}

// A backup failure: a fault spliced into the device JSON, the target file name relative to the
// scratch directory, and the expected status.
struct BackupExit {
    const char* name;
    std::string extra;
    std::string file;  // inside the scratch directory
    std::string status;
};

class ExternalFlashBackupExit : public ::testing::TestWithParam<BackupExit> {};

// On every failure the scratch directory must hold only the empty "folder" it was given, so no
// partial file is left behind.
TEST_P(ExternalFlashBackupExit, LeavesNoFileBehind) {
    const BackupExit& row = GetParam();
    OlderPathFixture fixture(Device("MXIC", row.extra));
    ScratchDirectory scratch;
    // The folder lets "folder" name a directory as the target, while "missing/old.bin" points into
    // a directory that does not exist.
    std::filesystem::create_directory(scratch.Path() / "folder");
    fixture.window.BackupFileEdit.text = (scratch.Path() / row.file).string();
    EXPECT_FALSE(BackupExternalFlash(fixture.window, fixture.path));
    EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
    EXPECT_EQ(scratch.Entries(), std::vector<std::filesystem::path>{scratch.Path() / "folder"});
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path() / "folder"));
}

INSTANTIATE_TEST_SUITE_P(Exits, ExternalFlashBackupExit,
                         ::testing::Values(BackupExit{"ReadFails", FaultOn("ReadFlash", 1),
                                                      "old.bin", "Read Back to Backup Error!!"},
                                           BackupExit{"FolderMissing", "", "missing/old.bin",
                                                      "Open Backup File Error!!"},
                                           BackupExit{"NameIsAFolder", "", "folder",
                                                      "Open Backup File Error!!"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kxt::app
