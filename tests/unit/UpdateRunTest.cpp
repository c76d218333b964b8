/*
 * Drives whole update runs through the window from WindowFixture, then checks the emulated flash,
 * the resets and messages, and which controls are left shown. KXT850 tests cover the merge of the
 * device's 256-byte block at 0xC000, an unsigned block, read and write faults, and a missing
 * embedded image. KXT861 tests cover option byte 47, the sector path and the block path, and the
 * phases reported to a progress listener. Devices are added before the window opens; faults aimed
 * at the run are loaded after that scan, and occurrence counters are cleared so they count from
 * the click.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "app/WindowTexts.h"
#include "device/ConfigBlockMerge.h"
#include "device/KXT850Image.h"
#include "emulator/Scenario.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

using testing::WindowFixture;

// Copies count bytes starting at from; the caller keeps from + count within bytes, since nothing
// checks it.
std::vector<std::uint8_t> Range(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// A KXT850 that needs the update, its own block filled with a recognisable pattern.
os::DevicePath AddOutdatedKXT850(WindowFixture& f, bool signature) {
    // The first 49152 (0xC000) bytes are seeded random content, so they differ from the image and
    // the scan offers the update.
    const auto path = f.Add(R"({"chip": "kxt850", "flash": {"regions": [{"random": 5, "length": 49152}]}})");
    auto flash = f.Flash(path);
    // Byte i of the block at 0xC000 becomes 0xA0 ^ i (0xA0, 0xA1, …), so every byte after the
    // merge can be traced to the device or to the image.
    for (std::size_t i = 0; i < 256; ++i) flash[0xC000 + i] = static_cast<std::uint8_t>(0xA0 ^ i);
    // 'K' 'X' in the block's last two bytes mark it as signed, and a signed block is merged;
    // without them the whole block is replaced.
    if (signature) {
        flash[0xC0FE] = 'K';
        flash[0xC0FF] = 'X';
    }
    return path;
}

TEST(KXT850Update, MergesTheDevicesBlockSignsProgramsAndResets) {
    WindowFixture f;
    const auto path = AddOutdatedKXT850(f, true);
    // The block is taken before the run, because the expected merge is built from the device's own
    // bytes.
    const std::vector<std::uint8_t> oldBlock = Range(f.Flash(path), 0xC000, 256);
    TK71xFwTool& window = f.Open();
    ASSERT_TRUE(window.EraseButton.shown);

    EXPECT_TRUE(window.EraseButtonClick());

    const auto flash = f.Flash(path);
    EXPECT_EQ(Range(flash, 0, 0xBFFE), Range(f.kxt850Image, 0, 0xBFFE));
    std::vector<std::uint8_t> expectedBlock = oldBlock;
    // For each of the first 128 bytes, a merge-table entry below 256 takes that byte from the
    // image; otherwise the device's byte stays.
    for (std::size_t i = 0; i < 128; ++i) {
        if (device::KXT850MergeTable[i] < 256) expectedBlock[i] = f.kxt850Image[0xC000 + i];
    }
    EXPECT_EQ(Range(flash, 0xC000, 256), expectedBlock);
    EXPECT_EQ(Range(flash, 0xC080, 128), Range(oldBlock, 128, 128)) << "bytes 128-255 stay the device's";
    // The checksum stored in the programmed flash must match one computed over it.
    EXPECT_EQ(device::StoredKXT850Checksum(flash), device::ComputeKXT850Checksum(flash));
    // Everything past the 256-byte block must read zero.
    EXPECT_TRUE(std::all_of(flash.begin() + 0xC100, flash.end(), [](auto b) { return b == 0; }));

    // A successful KXT850 run resets the chip once and shows a single message, then leaves only
    // the re-attach label and ExtBtn visible.
    EXPECT_EQ(f.Count("ResetChip"), 1U);
    ASSERT_EQ(f.emulated.ui.messages.size(), 1U);
    EXPECT_EQ(f.emulated.ui.messages[0].text, "KXT850 Auto reset, Please wait device re-attached!");
    EXPECT_EQ(f.emulated.ui.messages[0].caption, "Message");
    EXPECT_TRUE(window.replugLable1.shown);
    EXPECT_EQ(window.replugLable1.text, "Please wait device re-attached!");
    EXPECT_FALSE(window.devLable.shown || window.EraseButton.shown || window.ExitBtn.shown);
    EXPECT_TRUE(window.ExtBtn.shown);
    EXPECT_FALSE(window.FwUpdatBar.shown);
}

TEST(KXT850Update, ABlockWithoutSignatureIsReplacedByTheEmbeddedBlock) {
    WindowFixture f;
    const auto path = AddOutdatedKXT850(f, false);
    EXPECT_TRUE(f.Open().EraseButtonClick());
    // With no signature, all 256 bytes come from the image.
    EXPECT_EQ(Range(f.Flash(path), 0xC000, 256), Range(f.kxt850Image, 0xC000, 256));
}

TEST(KXT850Update, AfterTheReattachTheRescanFindsTheChipUpdated) {
    WindowFixture f;
    AddOutdatedKXT850(f, true);
    TK71xFwTool& window = f.Open();
    ASSERT_TRUE(window.EraseButtonClick());
    // Two virtual seconds let the reset device come back before the rescan.
    f.emulated.clock.Sleep(std::chrono::seconds(2));
    window.RefreshBtnClick();
    EXPECT_EQ(window.devLable.text, std::string(texts::kAlreadyUpdated));
    EXPECT_FALSE(window.replugLable1.shown);
}

struct FailureCase {
    const char* name;
    const char* faults;
    std::size_t expectedFlashChanges;
};

class KXT850Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KXT850Failure, EndsInUpdateFailed) {
    WindowFixture f;
    const auto path = AddOutdatedKXT850(f, true);
    // The device starts without faults, so the scan in Open runs clean.
    f.emulated.bus.Find(path)->faults.clear();
    TK71xFwTool& window = f.Open();
    // Faults are planned after the scan so that they hit the run.
    f.emulated.bus.ClearLog();
    // Cleared so a fault's occurrence counts only the run's commands, not the scan's.
    f.emulated.bus.Find(path)->occurrences.clear();
    // This bus only parses the fault JSON; its first device's faults are moved onto the real
    // device.
    emulator::EmulatedBus scratch(f.emulated.clock);
    const auto faultDevice = std::string(R"({"faults": )") + GetParam().faults + "}";
    emulator::LoadScenarioText("{\"devices\": [" + faultDevice + "]}", "faults", ".", scratch);
    f.emulated.bus.Find(path)->faults = scratch.Devices()[0]->faults;

    EXPECT_FALSE(window.EraseButtonClick());

    // The exact text, with its padding spaces, is what the window shows.
    EXPECT_EQ(window.devLable.text, "                     Update    fail!!");
    EXPECT_EQ(window.devLable.colour, FontColour::Red);
    EXPECT_TRUE(window.devLable.shown && window.ExtBtn.shown);
    EXPECT_FALSE(window.EraseButton.shown || window.ExitBtn.shown || window.replugLable1.shown);
    // Hidden but still enabled.
    EXPECT_TRUE(window.EraseButton.enabled);
    // No reset may follow a failed run.
    EXPECT_EQ(f.Count("ResetChip"), 0U);
    EXPECT_EQ(f.FlashChanges(), GetParam().expectedFlashChanges);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KXT850Failure,
    ::testing::Values(
        // The device's block cannot be read: nothing is programmed.
        FailureCase{"BlockReadFails", R"([{"command": "ReadFlashBlock", "occurrence": 1}])", 0},
        // The block comes back wrong once (its signature byte inverted): taken for
        // an unsigned block, the device's settings would be replaced by the default.
        FailureCase{"BlockReadComesBackWrong",
                    R"([{"kind": "corrupt-read", "command": "ReadFlashBlock", "occurrence": 1, "offset": 254}])", 0},
        // Every attempt's first write fails: three attempts, one write each.
        FailureCase{"WritesFail", R"([{"command": "WriteFlashBlock", "occurrence": 0}])", 4}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(KXT850Update, NoEmbeddedImageMeansNothingIsWritten) {
    WindowFixture f;
    // An empty firmware store leaves no embedded image, so the run must fail with NoFirmware
    // before touching the flash.
    f.emulated.firmware = testing::InMemoryFirmware();
    AddOutdatedKXT850(f, true);
    TK71xFwTool& window = f.Open();
    EXPECT_EQ(window.EraseButtonClick().Kind(), os::FailureKind::NoFirmware);
    EXPECT_EQ(window.devLable.text, std::string(texts::kUpdateFailed));
    EXPECT_EQ(f.FlashChanges(), 0U);
}

// A KXT861 with a signed block whose byte 47 has the given option bit 1.
os::DevicePath AddKXT861(WindowFixture& f, bool registerBit, bool deviceOptionBit) {
    // registerBit becomes the single byte at xdata 0x7058; the random region fills all 65536 bytes
    // so the flash differs from the image.
    const std::string json = std::string(R"({"chip": "kxt861",
        "flash": {"regions": [{"random": 9, "length": 65536}]},
        "xdata": {"0x7058": [)") + (registerBit ? "1" : "0") + R"(], "0x505E": [0, 0, 0]}})";
    const auto path = f.Add(json);
    auto flash = f.Flash(path);
    // 'K' 'X' at 126 and 127 sign the block; byte 47 gets 0x02 (bit 1) when the device's option
    // bit is set.
    flash[126] = 'K';
    flash[127] = 'X';
    flash[47] = deviceOptionBit ? 0x02 : 0x00;
    return path;
}

struct OptionCase {
    const char* name;
    bool registerBit;
    bool deviceOptionBit;
    bool newBlockOptionBit;
    // Masked with 0x06 from the programmed flash.
    std::uint8_t expectedBits;  // bits 1 and 2 of the programmed byte 47
};

class KXT861OptionByte : public ::testing::TestWithParam<OptionCase> {};

TEST_P(KXT861OptionByte, FollowsTheRegisterAndTheDevicesOptionBit) {
    WindowFixture f;
    // Set before CarryKXT861Image so the carried image holds this bit; setting it afterwards would
    // not reach the run.
    f.kxt861Image[47] = GetParam().newBlockOptionBit ? 0x02 : 0x00;
    f.CarryKXT861Image();
    const auto path = AddKXT861(f, GetParam().registerBit, GetParam().deviceOptionBit);
    TK71xFwTool& window = f.Open();
    EXPECT_TRUE(window.EraseButtonClick());
    ASSERT_EQ(window.replugLable1.text, "Please power cycle the device");
    // 0x06 keeps bits 1 and 2 of byte 47 and ignores the rest.
    EXPECT_EQ(f.Flash(path)[47] & 0x06, GetParam().expectedBits);
}

// Bit 2 is set in every case. With the register set, bit 1 survives only when both the device's
// and the new block's bits are set (0x06), else 0x04; with the register clear, both bits come set
// (0x06).
INSTANTIATE_TEST_SUITE_P(
    Cases, KXT861OptionByte,
    ::testing::Values(OptionCase{"RegisterSetDeviceClear", true, false, true, 0x04},
                      OptionCase{"RegisterClear", false, false, false, 0x06},
                      OptionCase{"BothSetNewBlockClear", true, true, false, 0x04},
                      OptionCase{"BothSetNewBlockSet", true, true, true, 0x06}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(KXT861Update, SucceedsBySectorsWithoutAResetAndKeepsTheBarAtMostFull) {
    WindowFixture f;
    f.CarryKXT861Image();
    const auto path = AddKXT861(f, true, true);
    TK71xFwTool& window = f.Open();
    int highest = 0;
    // Records the highest bar position across all redraws, so an overshoot anywhere in the run
    // would show.
    struct Watch : WindowObserver {
        int& highest;
        explicit Watch(int& h) : highest(h) {}
        void Redraw(const WindowControls& c) override { highest = std::max(highest, c.FwUpdatBar.position); }
    } watch(highest);
    window.SetObserver(&watch);
    EXPECT_TRUE(window.EraseButtonClick());
    EXPECT_EQ(window.replugLable1.text, "Please power cycle the device");
    EXPECT_EQ(f.Count("ResetChip"), 0U);
    EXPECT_GT(f.Count("WriteFlash"), 0U);
    EXPECT_EQ(f.Count("WriteFlashBlock"), 0U);
    // On the sector path the bar peaks at exactly 70.
    EXPECT_EQ(highest, 70);
    // Bytes from 128 on must equal the image; the first 128 hold the merged block and are left
    // out.
    EXPECT_EQ(Range(f.Flash(path), 128, f.kxt861Image.size() - 128),
              Range(f.kxt861Image, 128, f.kxt861Image.size() - 128));
}

// The phases a run reports, each once when it begins, and the run's share after each report.
struct RunPhases final : device::ProgressSink {
    // The plan goes to RunShare too, which needs it before the first Reached turns a point into a
    // share of the run.
    void Plan(std::span<const device::Phase> planned) override {
        share.Plan(planned);
        plan.assign(planned.begin(), planned.end());
    }
    void Reached(const device::ProgressPoint& point) override {
        shares.push_back(share.Reached(point));
        // Consecutive reports of one phase collapse into a single entry, so phases lists each
        // phase once, in order.
        if (phases.empty() || phases.back() != point.phase) phases.push_back(point.phase);
    }
    device::RunShare share;
    std::vector<device::Phase> plan;
    std::vector<device::Phase> phases;
    std::vector<double> shares;
};

struct KXT861PhaseCase {
    const char* name;
    bool lateRevision;  // takes the block path
    std::vector<device::Phase> phases;
};

class KXT861Phases : public ::testing::TestWithParam<KXT861PhaseCase> {};

// Both ways of programming the KXT861 plan their phases, report each in order and
// reach the whole run; the block path erases as it writes.
TEST_P(KXT861Phases, ReportTheirPhasesUpToTheWholeRun) {
    using device::Phase;
    WindowFixture f;
    f.CarryKXT861Image();
    const auto path = AddKXT861(f, true, true);
    // Internal memory byte 0xFDB1 at 0xB4 marks the late revision, which takes the block path.
    if (GetParam().lateRevision) f.emulated.Device(path).chip.MutablePersonality().xdata[0xFDB1] = 0xB4;
    TK71xFwTool& window = f.Open();
    RunPhases progress;
    window.SetProgressListener(&progress);

    ASSERT_TRUE(window.EraseButtonClick());

    EXPECT_EQ(progress.plan, GetParam().phases);
    EXPECT_EQ(progress.phases, GetParam().phases);
    // Shares never go down and must end at exactly 1.0.
    EXPECT_TRUE(std::ranges::is_sorted(progress.shares));
    ASSERT_FALSE(progress.shares.empty());
    EXPECT_EQ(progress.shares.back(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KXT861Phases,
    ::testing::Values(
        KXT861PhaseCase{"BySectors", false,
                        {device::Phase::Backup, device::Phase::Erase, device::Phase::Write, device::Phase::Verify}},
        KXT861PhaseCase{"ByBlocks", true, {device::Phase::Backup, device::Phase::Write, device::Phase::Verify}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(KXT861Update, RevisionNineTakesTheBlockPathWithoutBlockSupport) {
    WindowFixture f;
    f.CarryKXT861Image();
    const auto path = AddKXT861(f, true, true);
    // The late silicon: internal memory byte 0xFDB1 at 0xB4 or more.
    f.emulated.Device(path).chip.MutablePersonality().xdata[0xFDB1] = 0xB4;
    TK71xFwTool& window = f.Open();
    // 0xFDB1 at 0xB4 must give revision 9.
    ASSERT_EQ(device::RevisionOf(window.ChipId()), 9);
    EXPECT_TRUE(window.EraseButtonClick());
    EXPECT_GT(f.Count("WriteFlashBlock"), 0U);
    EXPECT_EQ(f.Count("WriteFlash"), 0U);
    EXPECT_EQ(window.replugLable1.text, "Please power cycle the device");
}

TEST(KXT861Update, WithoutAnEmbeddedImageNothingIsWrittenOrErased) {
    WindowFixture f;
    AddKXT861(f, true, true);
    TK71xFwTool& window = f.Open();
    ASSERT_EQ(window.DeviceList.items.size(), 1U);
    EXPECT_EQ(window.EraseButtonClick().Kind(), os::FailureKind::NoFirmware);
    EXPECT_EQ(window.devLable.text, std::string(texts::kUpdateFailed));
    EXPECT_EQ(f.FlashChanges(), 0U);
    // Without an image, not even the preparation command is sent.
    EXPECT_EQ(f.Count("PrepareUpdate"), 0U);
}

TEST(UpdateRun, ClearsEraseOnlyAndIgnoresAClickInsideARun) {
    WindowFixture f;
    AddOutdatedKXT850(f, true);
    TK71xFwTool& window = f.Open();
    // Set before the run, which must clear it back to 0.
    window.EraseOnly = 1;
    struct Reenter : WindowObserver {
        TK71xFwTool* window = nullptr;
        int clicks = 0;
        void Redraw(const WindowControls&) override {
            // Only the first redraw clicks, and the counter keeps the inner click from reentering
            // again; that click must return a failure.
            if (window != nullptr && clicks++ == 0) {
                EXPECT_FALSE(window->EraseButtonClick()) << "a click inside a run is dropped";
            }
        }
    } reenter;
    reenter.window = &window;
    window.SetObserver(&reenter);
    EXPECT_TRUE(window.EraseButtonClick());
    // Detached so later redraws no longer reach the observer.
    window.SetObserver(nullptr);
    EXPECT_EQ(window.EraseOnly, 0);
    // A single reset shows that the inner click started no second run.
    EXPECT_EQ(f.Count("ResetChip"), 1U) << "one run only";
}

}  // namespace
}  // namespace kxt::app

namespace kxt::app {
namespace {

TEST(BackupNotice, QuotesOnlyANameThatAShellWouldSplit) {
    struct Case {
        std::string file;
        std::string command;
    };
    // A plain path is left bare; a space, an apostrophe or a '$' gets single quotes, with an
    // apostrophe written as '\''.
    for (const Case& c : std::vector<Case>{
             {"/home/u/.local/state/kxtfw/backups/kxt850-series-4b58-0850-20261212T172756Z.bin",
              "kxtfw restore "
              "/home/u/.local/state/kxtfw/backups/kxt850-series-4b58-0850-20261212T172756Z.bin"},
             {"/home/Ann Lee/b.bin", "kxtfw restore '/home/Ann Lee/b.bin'"},
             {"/home/o'neil/b.bin", "kxtfw restore '/home/o'\\''neil/b.bin'"},
             {"/tmp/$x.bin", "kxtfw restore '/tmp/$x.bin'"}}) {
        const std::string notice = texts::BackupNotice(c.file);
        // The notice ends with the restore command.
        EXPECT_EQ(notice.substr(notice.find("kxtfw restore")), c.command);
        // The path also stands on a line of its own after "saved in".
        EXPECT_NE(notice.find("saved in\n" + c.file + "\n"), std::string::npos) << notice;
    }
}

TEST(KXT850Update, AFailureAfterTheBackupSaysWhereItIs) {
    WindowFixture f;
    // From the first block write on, every write fails, after the backup has been saved, so the
    // one message is the backup notice.
    f.Add(
        R"({"chip": "kxt850", "faults": [{"kind": "fail", "command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]})");
    TK71xFwTool& window = f.Open();
    EXPECT_FALSE(window.EraseButtonClick());
    ASSERT_FALSE(window.LastBackup().empty());
    ASSERT_EQ(f.emulated.ui.messages.size(), 1U);
    EXPECT_EQ(f.emulated.ui.messages[0].caption, "Message");
    EXPECT_EQ(f.emulated.ui.messages[0].text, texts::BackupNotice(window.LastBackup().string()));
}

TEST(KXT850Update, AFailureBeforeAnyBackupTellsOfNone) {
    WindowFixture f;
    // The scan (eight block reads) and the two reads of the block pass; the backup fails.
    f.Add(
        R"({"chip": "kxt850", "faults": [{"kind": "fail", "command": "ReadFlashBlock", "occurrence": 12, "onwards": true}]})");
    TK71xFwTool& window = f.Open();
    ASSERT_TRUE(window.EraseButton.shown);
    const os::Result updated = window.EraseButtonClick();
    // The reason names the backup step.
    EXPECT_NE(updated.Reason().find("backing up the flash"), std::string::npos) << updated.Reason();
    EXPECT_TRUE(window.LastBackup().empty());
    // No message may claim that a backup was saved.
    for (const auto& message : f.emulated.ui.messages) {
        EXPECT_EQ(message.text.find("saved in"), std::string::npos) << message.text;
    }
}

}  // namespace
}  // namespace kxt::app
