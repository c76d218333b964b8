/*
 * Tests UpdateNvramFamily on NVRAM-family chips, using the embedded "FW" image that matches the
 * chip's revision. As these tests drive it, the update reads the device's first 4 KB and saves
 * them to a new nvram-*.bak file. It then erases 32 KB sectors with a blank check after each, and
 * writes the image in 16 KB transfers that are each read back. The image is the device's 4 KB,
 * followed by the resource's bytes from offset 4096, padded with zeros to a 16 KB multiple. The
 * suites cover the layout by resource size, the choice of image by revision, every failing exit
 * with its flash and status text, and the progress bar.
 */
#include "app/NvramFamilyUpdate.h"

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

constexpr std::size_t kFlashSize = 65536;
constexpr std::size_t kNvramSize = 4096;

// extra is spliced inside the JSON object after "flash", so it must begin with a comma, as
// FaultOn's output does.
std::string Device(const std::string& chip, const std::string& extra = "") {
    return R"({"chip": ")" + chip +
           R"(", "flash": {"regions": [{"random": 11, "length": 65536}]})" + extra + "}";
}

// Fault kinds used here are "fail", "ignore" (the erase is accepted but not performed), and
// "corrupt-read".
std::string FaultOn(const std::string& command, int occurrence, const std::string& kind = "fail") {
    return R"(, "faults": [{"kind": ")" + kind + R"(", "command": ")" + command +
           R"(", "occurrence": )" + std::to_string(occurrence) + "}]";
}

// The device's own first 4 KB, the resource's bytes after them, zeros up to
// `imageSize`.
std::vector<std::uint8_t> ExpectedImage(const std::vector<std::uint8_t>& oldFlash,
                                        const std::vector<std::uint8_t>& resource,
                                        std::size_t imageSize) {
    // Resource bytes below 4096 are dropped in favour of the device's settings. For a 3000-byte
    // resource the loop never runs, and the image is the 4 KB followed by zeros. This requires
    // resource.size() <= imageSize and oldFlash holding at least 4096 bytes.
    std::vector<std::uint8_t> image(imageSize, 0x00);
    std::copy_n(oldFlash.begin(), kNvramSize, image.begin());
    for (std::size_t i = kNvramSize; i < resource.size(); ++i) {
        image[i] = resource[i];
    }
    return image;
}

void Overlay(std::vector<std::uint8_t>& flash, std::size_t from, std::size_t to,
             std::uint8_t value) {
    std::fill(flash.begin() + static_cast<std::ptrdiff_t>(from),
              flash.begin() + static_cast<std::ptrdiff_t>(to), value);
}

// Filtering on the "nvram-" prefix and ".bak" suffix keeps the backup.bin full-flash backup out of
// the count.
std::vector<std::filesystem::path> NvramCopies(const ScratchDirectory& scratch) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : scratch.Entries()) {
        const std::string name = entry.filename().string();
        if (name.starts_with("nvram-") && name.ends_with(".bak")) {
            copies.push_back(entry);
        }
    }
    return copies;
}

// A chip of the NVRAM family with its backups going to a scratch directory.
struct NvramFixture : OlderPathFixture {
    // scratch is constructed after the base but before this body runs, so its path can be used
    // here. oldFlash is taken before any update runs.
    explicit NvramFixture(const std::string& device) : OlderPathFixture(device) {
        window.BackupFileEdit.text = (scratch.Path() / "backup.bin").string();
        oldFlash = Flash();
    }
    ScratchDirectory scratch;
    std::vector<std::uint8_t> oldFlash;
};

// ---------------------------------------------------------------------------
// The image layout.

struct LayoutCase {
    const char* name;
    std::size_t resourceSize;
    // For example, 10000 becomes 16384, 40000 becomes 49152 (three 16 KB blocks), and 32768 stays
    // 32768.
    std::size_t imageSize;  // the resource raised to 16 KB and rounded to 16 KB
    std::vector<std::uint32_t> erases;
    // Two reads per erased 32 KB sector.
    std::size_t blankCheckReads;
    std::size_t blocks;
};

class NvramFamilyLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NvramFamilyLayout, PutsTheDevicesSettingsInFrontOfTheResource) {
    const LayoutCase& row = GetParam();
    NvramFixture fixture(Device("kxr741"));
    fixture.window.StatusEdit.text = "Earlier";
    const auto resource = PatternImage(row.resourceSize, 5);
    fixture.emulated.firmware.Add("FW", "FW741A", resource);

    ASSERT_TRUE(UpdateNvramFamily(fixture.window, fixture.path));

    // Expected flash is the old flash, with the erased sectors set to 0xFF, then overlaid with the
    // image.
    auto expected = fixture.oldFlash;
    // For FortyThousandBytes, two sectors end at 65536, so bytes 49152..65535 stay 0xFF after the
    // 49152-byte image.
    const std::size_t erasedEnd = row.erases.size() * 32768;
    Overlay(expected, 0, erasedEnd, 0xFF);
    const auto image = ExpectedImage(fixture.oldFlash, resource, row.imageSize);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(fixture.Flash(), expected);

    EXPECT_EQ(fixture.AddressesOf("EraseFlashSector"), row.erases);
    std::vector<std::uint32_t> writes;
    for (std::size_t b = 0; b < row.blocks; ++b)
        writes.push_back(static_cast<std::uint32_t>(b * 16384));
    EXPECT_EQ(fixture.AddressesOf("WriteFlash"), writes);
    // Each 16 KB block is read back once, on top of the blank-check reads.
    EXPECT_EQ(fixture.CommandsAfterBackup("ReadFlash").size(), row.blankCheckReads + row.blocks);
    EXPECT_EQ(fixture.window.StatusEdit.text, "Earlier") << "success sets no text";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NvramFamilyLayout,
    ::testing::Values(LayoutCase{"SmallResource", 10000, 16384, {0}, 2, 1},
                      LayoutCase{"ResourceBelowTheNvram", 3000, 16384, {0}, 2, 1},
                      LayoutCase{"FortyThousandBytes", 40000, 49152, {0, 32768}, 4, 3},
                      // A whole number of erase blocks: not one block more.
                      LayoutCase{"OneWholeEraseBlock", 32768, 32768, {0}, 2, 2},
                      LayoutCase{"TwoWholeEraseBlocks", 65536, 65536, {0, 32768}, 4, 4}),
    [](const auto& param) { return std::string(param.param.name); });

// Each run saves its copy under a new name. Both copies equal the original 4 KB, because the first
// run wrote those same bytes back.
TEST(NvramFamilyUpdate, KeepsTheNvramCopyOnDiskUnderANewNameEachTime) {
    NvramFixture fixture(Device("kxr741"));
    fixture.emulated.firmware.Add("FW", "FW741A", PatternImage(10000));
    ASSERT_TRUE(UpdateNvramFamily(fixture.window, fixture.path));
    ASSERT_TRUE(UpdateNvramFamily(fixture.window, fixture.path));
    const auto copies = NvramCopies(fixture.scratch);
    ASSERT_EQ(copies.size(), 2U);
    const std::vector<std::uint8_t> nvram(fixture.oldFlash.begin(),
                                          fixture.oldFlash.begin() + kNvramSize);
    EXPECT_EQ(ReadWholeFile(copies[0]), nvram);
    EXPECT_EQ(ReadWholeFile(copies[1]), nvram);
}

// ---------------------------------------------------------------------------
// The image by chip revision.

struct RevisionCase {
    const char* name;
    std::string device;
    std::vector<std::string> images;  // embedded "FW" images
    // 1 means the update succeeds and 0 means it fails.
    int result;
};

class NvramFamilyRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(NvramFamilyRevision, TakesTheImageOfItsRevisionOrErasesNothing) {
    const RevisionCase& row = GetParam();
    NvramFixture fixture(row.device);
    fixture.window.StatusEdit.text = "Earlier";
    for (const std::string& name : row.images) {
        fixture.emulated.firmware.Add("FW", name, PatternImage(10000));
    }
    EXPECT_EQ(UpdateNvramFamily(fixture.window, fixture.path).Succeeded(), row.result == 1);
    EXPECT_EQ(fixture.window.StatusEdit.text, "Earlier");
    // A refusal comes after the one settings read, but before any file is saved or any sector
    // erased.
    if (row.result == 0) {
        EXPECT_EQ(fixture.Flash(), fixture.oldFlash);
        EXPECT_TRUE(fixture.Commands("EraseFlashSector").empty());
        EXPECT_EQ(fixture.Commands("ReadFlash").size(), 1U) << "only the first 4 KB were read";
        EXPECT_TRUE(fixture.scratch.Entries().empty()) << "nothing to keep on disk";
    }
}

// The first revision needs FW741A and the second needs FW741B. The third revision and other chips
// find no image even when both are present.
INSTANTIATE_TEST_SUITE_P(
    Revisions, NvramFamilyRevision,
    ::testing::Values(RevisionCase{"FirstRevisionTakesA", Device("kxr741"), {"FW741A"}, 1},
                      RevisionCase{"SecondRevisionTakesB", Device("kxr741-rev2"), {"FW741B"}, 1},
                      RevisionCase{"SecondRevisionWithoutB", Device("kxr741-rev2"), {"FW741A"}, 0},
                      RevisionCase{"FirstRevisionWithoutA", Device("kxr741"), {"FW741B"}, 0},
                      RevisionCase{"NoImagesAtAll", Device("kxr741"), {}, 0},
                      RevisionCase{"ThirdRevisionHasNone",
                                   Device("kxr741", R"(, "chipInfo": "k741N2")"),
                                   {"FW741A", "FW741B"},
                                   0},
                      RevisionCase{
                          "AnotherChipHasNone", Device("kx40712"), {"FW741A", "FW741B"}, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Every exit, with the flash it leaves and the copy of the device's settings.

enum class FlashAfter { Untouched, FirstBlockErased, AllErased, FirstTransferWritten };

struct NvramExit {
    const char* name;
    std::string device;
    // When a copy was saved, " NVRAM saved as <path>" follows this text, or "NVRAM saved as
    // <path>" stands alone if the text is empty.
    std::string status;  // before the name of the saved copy, if one was saved
    FlashAfter flash;
    bool copySaved;
    bool backupFolderMissing = false;
};

class NvramFamilyExit : public ::testing::TestWithParam<NvramExit> {};

TEST_P(NvramFamilyExit, FailsAndKeepsTheSettingsOnDiskOnceErasingHasBegun) {
    const NvramExit& row = GetParam();
    NvramFixture fixture(row.device);
    const auto missingFolder = fixture.scratch.Path() / "missing";
    // Pointing the backup into a folder that does not exist makes saving the settings copy fail.
    if (row.backupFolderMissing) {
        fixture.window.BackupFileEdit.text = (missingFolder / "b.bin").string();
    }
    // 40000 bytes give a 49152-byte image.
    const auto resource = PatternImage(40000, 9);  // three 16 KB transfers, two 32 KB erases
    fixture.emulated.firmware.Add("FW", "FW741A", resource);

    EXPECT_FALSE(UpdateNvramFamily(fixture.window, fixture.path));

    auto expected = fixture.oldFlash;
    switch (row.flash) {
        case FlashAfter::Untouched:
            break;
        case FlashAfter::FirstBlockErased:
            Overlay(expected, 0, 32768, 0xFF);
            break;
        // Two 32 KB sectors cover the whole 64 KB flash.
        case FlashAfter::AllErased:
            Overlay(expected, 0, kFlashSize, 0xFF);
            break;
        // Both sectors are erased, then only the first 16 KB transfer of the image lands.
        case FlashAfter::FirstTransferWritten: {
            Overlay(expected, 0, kFlashSize, 0xFF);
            const auto image = ExpectedImage(fixture.oldFlash, resource, 49152);
            std::copy_n(image.begin(), 16384, expected.begin());
            break;
        }
    }
    EXPECT_EQ(fixture.Flash(), expected);

    // The copy is saved before the first erase. Any exit from an erase onward therefore leaves
    // exactly one copy, even when that first erase is refused.
    const auto copies = NvramCopies(fixture.scratch);
    if (!row.copySaved) {
        EXPECT_TRUE(copies.empty());
        if (row.backupFolderMissing) {
            // The name it was meant to have follows the folder.
            EXPECT_TRUE(
                fixture.window.StatusEdit.text.starts_with(row.status + missingFolder.string()))
                << fixture.window.StatusEdit.text;
        } else {
            EXPECT_EQ(fixture.window.StatusEdit.text, row.status);
        }
        return;
    }
    ASSERT_EQ(copies.size(), 1U);
    const std::string savedAs = "NVRAM saved as " + copies[0].string();
    EXPECT_EQ(fixture.window.StatusEdit.text,
              row.status.empty() ? savedAs : row.status + " " + savedAs);
    EXPECT_EQ(
        ReadWholeFile(copies[0]),
        std::vector<std::uint8_t>(fixture.oldFlash.begin(), fixture.oldFlash.begin() + kNvramSize))
        << "byte for byte the device's first 4 KB";
}

// ReadFlash occurrence 1 is the settings read. 2 + kBackupReads is the first blank-check read,
// after the backup reads. 6 + kBackupReads is the first read-back, which follows four blank
// checks. A sector that was accepted but not erased, and a read-back that differs, both fail with
// no status text.
INSTANTIATE_TEST_SUITE_P(
    Exits, NvramFamilyExit,
    ::testing::Values(
        NvramExit{"SettingsUnreadable", Device("kxr741", FaultOn("ReadFlash", 1)),
                  "Backup NVRAM command fail!", FlashAfter::Untouched, false},
        NvramExit{"CopyCannotBeSaved", Device("kxr741"),
                  "Save NVRAM to file fail!! Nothing erased: ", FlashAfter::Untouched, false, true},
        NvramExit{"FirstEraseRefused", Device("kxr741", FaultOn("EraseFlashSector", 1)), "",
                  FlashAfter::Untouched, true},
        NvramExit{"SecondEraseRefused", Device("kxr741", FaultOn("EraseFlashSector", 2)), "",
                  FlashAfter::FirstBlockErased, true},
        NvramExit{"BlankCheckUnreadable",
                  Device("kxr741", FaultOn("ReadFlash", 2 + testing::kBackupReads)), "",
                  FlashAfter::FirstBlockErased, true},
        NvramExit{"SecondBlockNotErased",
                  Device("kxr741", FaultOn("EraseFlashSector", 2, "ignore")), "",
                  FlashAfter::FirstBlockErased, true},
        NvramExit{"FirstWriteRefused", Device("kxr741", FaultOn("WriteFlash", 1)),
                  "Write command fail!", FlashAfter::AllErased, true},
        NvramExit{"SecondWriteRefused", Device("kxr741", FaultOn("WriteFlash", 2)),
                  "Write command fail!", FlashAfter::FirstTransferWritten, true},
        // Reads: the settings, four blank checks, then the first verify.
        NvramExit{"ReadBackUnreadable",
                  Device("kxr741", FaultOn("ReadFlash", 6 + testing::kBackupReads)),
                  "Write command fail!", FlashAfter::FirstTransferWritten, true},
        NvramExit{"ReadBackDiffers",
                  Device("kxr741", FaultOn("ReadFlash", 6 + testing::kBackupReads, "corrupt-read")),
                  "", FlashAfter::FirstTransferWritten, true}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Progress.

struct ProgressCase {
    const char* name;
    bool shown;
    std::size_t resourceSize;
    int end;
};

class NvramFamilyProgress : public ::testing::TestWithParam<ProgressCase> {};

// 10 per erase block, 10 for building the image, 10 + 10 per 16 KB block, 20 at the end.
TEST_P(NvramFamilyProgress, StepsByTheBlocksAndStopsAtAHundred) {
    NvramFixture fixture(Device("kxr741"));
    fixture.window.FwUpdatBar.shown = GetParam().shown;
    fixture.emulated.firmware.Add("FW", "FW741A", PatternImage(GetParam().resourceSize));
    ASSERT_TRUE(UpdateNvramFamily(fixture.window, fixture.path));
    EXPECT_EQ(fixture.window.FwUpdatBar.position, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Steps, NvramFamilyProgress,
                         ::testing::Values(ProgressCase{"OneBlock", true, 10000, 60},
                                           ProgressCase{"ThreeBlocks", true, 40000, 100},
                                           ProgressCase{"HiddenBar", false, 40000, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kxt::app
