/*
 * Tests CheckFirmwareFile's verdict on whether a file on disk suits a chip identity. Each case
 * writes a zero-filled file with byte regions laid at chosen offsets into a per-test temporary
 * folder, then compares the verdict with the expected one. FileCheckFixture makes that folder in
 * SetUp, writes the single firmware.bin through Write and removes everything in TearDown, and both
 * parameterised suites build on it. A RecordingUi collects message boxes, so the cases also pin
 * down that only an unreadable choice raises one. Two further tests fix the largest accepted
 * length and check that no descriptor is left open.
 */
#include "device/FirmwareFileCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

namespace fs = std::filesystem;

// A run of bytes that Write copies into the file from offset onward. Regions are applied in order,
// so where two overlap the later one wins.
struct Region {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

// A header: the marker (or other leading bytes) followed by text.
std::vector<std::uint8_t> Header(std::vector<std::uint8_t> lead, const std::string& text) {
    // The text's characters follow the lead with no terminating zero. For example, Header(kMarker,
    // "8611") is the four marker bytes then '8','6','1','1', eight bytes in all.
    lead.insert(lead.end(), text.begin(), text.end());
    return lead;
}

// kNoMarker has the same length as kMarker, so the text after either one starts at the same
// offset, 4 bytes into the header.
const std::vector<std::uint8_t> kMarker{0x55, 0xAA, 0xAA, 0x55};
const std::vector<std::uint8_t> kNoMarker{0x02, 0x00, 0x00, 0x00};

// One row of the chip table. The identity comes from chipClass and revision, the file is
// fileLength zero bytes with regions laid over it, and accepted is the verdict the check must
// return.
struct FileCase {
    const char* name;
    std::uint8_t chipClass;
    std::uint8_t revision;
    std::size_t fileLength;  // zero-filled, with the regions laid over it
    std::vector<Region> regions;
    bool accepted;
};

// Class goes in the low byte and revision in the high byte: class 10 with revision 7 gives 0x0700
// | 0x0A = 0x070A. Revision is promoted to int before the shift, so its bits survive until the
// cast.
std::uint16_t Identity(std::uint8_t chipClass, std::uint8_t revision) {
    return static_cast<std::uint16_t>(chipClass | revision << 8);
}

class FileCheckFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is named from the run's random seed and the test's name, so two tests, or two
        // runs with different seeds, do not write into each other's files.
        directory_ =
            fs::temp_directory_path() /
            ("kxt-file-check-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory_);
    }
    // remove_all also takes any FIFO or large file a case made in the folder.
    void TearDown() override { fs::remove_all(directory_); }

    // Builds the whole file in memory, overlays the regions, and writes it to firmware.bin.
    // Truncation means each call replaces what an earlier call left, and a length of 0 gives an
    // empty file.
    fs::path Write(std::size_t length, const std::vector<Region>& regions) {
        std::vector<std::uint8_t> bytes(length, 0);
        for (const Region& region : regions) {
            for (std::size_t i = 0; i < region.bytes.size(); ++i) {
                // at() throws std::out_of_range when a region runs past length, so a row whose
                // regions do not fit errors out instead of writing beyond the vector.
                bytes.at(region.offset + i) = region.bytes[i];
            }
        }
        const fs::path file = directory_ / "firmware.bin";
        // out is destroyed when Write returns, which closes and flushes the file before the
        // returned path reaches the check.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    fs::path directory_;
    // Holds every message box the check raises, in order; the tests inspect its messages list.
    testing::RecordingUi ui_;
    // Passed together with ui_ to every CheckFirmwareFile call in these tests.
    os::linux_impl::LinuxFileReader reader_;
};

class CheckFirmwareFileCases : public FileCheckFixture,
                               public ::testing::WithParamInterface<FileCase> {};

// A file that opens but does not suit the chip must be rejected without any box, so each row
// checks both the verdict and that messages stays empty.
TEST_P(CheckFirmwareFileCases, JudgesTheFileForTheChip) {
    const FileCase& c = GetParam();
    // Each row writes its own file into its own folder, so no row sees bytes from another.
    const fs::path file = Write(c.fileLength, c.regions);
    EXPECT_EQ(CheckFirmwareFile(ui_, reader_, file, Identity(c.chipClass, c.revision)), c.accepted);
    EXPECT_TRUE(ui_.messages.empty()) << "only a file that cannot be opened is reported";
}

// Chip classes: 1 KX40712, 2 KX40714, 3 KX40716, 4 KX40719, 6 KXR741, 7 KXR743,
// 8 KXR745, 9 KXR746, 10 KXT861, 11 KXR827, 13 KXT850, 14-17 register variants,
// 18 KX40714Usb.
INSTANTIATE_TEST_SUITE_P(
    Classes, CheckFirmwareFileCases,
    ::testing::Values(
        // KXT861: marker at 0 or 0x1000, else the tag at 0 alone.
        FileCase{"KXT861MarkerAtStart", 10, 0, 0x2000, {{0, Header(kMarker, "8611")}}, true},
        FileCase{"KXT861AnyRevision", 10, 7, 0x2000, {{0, Header(kMarker, "8611")}}, true},
        FileCase{"KXT861FileForKXT850", 10, 0, 0x2000, {{0, Header(kMarker, "8501")}}, false},
        FileCase{"KXT861MarkerAt0x1000",
                 10,
                 0,
                 0x2000,
                 {{0, Header(kNoMarker, "0000")}, {0x1000, Header(kMarker, "8612")}},
                 true},
        FileCase{"KXT861WrongModelAt0x1000",
                 10,
                 0,
                 0x2000,
                 {{0, Header(kNoMarker, "8610")}, {0x1000, Header(kMarker, "7461")}},
                 false},
        FileCase{"KXT861NoMarkerTagAtStart", 10, 0, 0x2000, {{0, Header(kNoMarker, "8610")}}, true},
        FileCase{"KXT861NoMarkerOtherTag", 10, 0, 0x2000, {{0, Header(kNoMarker, "7460")}}, false},
        // A file shorter than the second header: its missing bytes read as zero.
        FileCase{"KXT861ShortFileNoMarker", 10, 0, 8, {{0, Header(kNoMarker, "8610")}}, true},
        FileCase{"KXT861FileEndsInsideTag", 10, 0, 6, {{0, Header(kMarker, "86")}}, false},
        // KX40712: "712" and the previous revision digit; revision 1 has its own tag.
        FileCase{"KX40712Revision2", 1, 2, 64, {{0, Header(kNoMarker, "7121")}}, true},
        FileCase{"KX40712Revision2WrongDigit", 1, 2, 64, {{0, Header(kNoMarker, "7122")}}, false},
        FileCase{"KX40712Revision1", 1, 1, 64, {{0, Header(kNoMarker, "\x5A\xA5\x0F\xF0")}}, true},
        FileCase{"KX40712Revision1Text", 1, 1, 64, {{0, Header(kNoMarker, "7120")}}, false},
        // KX40714 and its USB variant: anything but a tag that begins with "71".
        FileCase{"KX40714Rejects71", 2, 0, 64, {{0, Header(kNoMarker, "7140")}}, false},
        FileCase{"KX40714EmptyTag", 2, 0, 64, {}, true},
        FileCase{"KX40714OtherTag", 2, 0, 64, {{0, Header(kNoMarker, "7041")}}, true},
        FileCase{"KX40714UsbRejects71", 18, 0, 64, {{0, Header(kNoMarker, "7199")}}, false},
        FileCase{"KX40714UsbOtherTag", 18, 0, 64, {{0, Header(kNoMarker, "8271")}}, true},
        // KX40716 and the register variants take any file that opens, even an empty one.
        FileCase{"KX40716", 3, 0, 0, {}, true},
        FileCase{"KX40716Reg", 14, 0, 64, {{0, Header(kMarker, "8501")}}, true},
        FileCase{"KX40718Reg", 15, 0, 64, {}, true}, FileCase{"KX40719Reg", 16, 0, 64, {}, true},
        FileCase{"KX40712Reg", 17, 0, 64, {}, true},
        // KX40719: "719" and the previous revision digit.
        FileCase{"KX40719", 4, 3, 64, {{0, Header(kNoMarker, "7192")}}, true},
        FileCase{"KX40719WrongDigit", 4, 3, 64, {{0, Header(kNoMarker, "7193")}}, false},
        // KXR741: byte 8 of the last header read is the previous revision digit.
        FileCase{"KXR741MarkerAtStart", 6, 2, 0x2000, {{0, Header(kMarker, "7410\x31")}}, true},
        FileCase{"KXR741WrongRevision", 6, 2, 0x2000, {{0, Header(kMarker, "7410\x32")}}, false},
        FileCase{"KXR741RawRevisionByte", 6, 2, 0x2000, {{0, Header(kMarker, "7410\x01")}}, false},
        FileCase{"KXR741OtherModel", 6, 2, 0x2000, {{0, Header(kMarker, "7460\x31")}}, false},
        FileCase{"KXR741RevisionFromSecondHeader",
                 6,
                 2,
                 0x2000,
                 {{0, Header(kNoMarker, "0000\x35")}, {0x1000, Header(kNoMarker, "0000\x31")}},
                 true},
        FileCase{"KXR741FirstHeaderIgnoredWithoutMarker",
                 6,
                 2,
                 0x2000,
                 {{0, Header(kNoMarker, "0000\x31")}, {0x1000, Header(kNoMarker, "0000\x35")}},
                 false},
        FileCase{"KXR741ShortFileRevisionZero", 6, 1, 4, {}, true},
        // KXR743: fixed headers for revisions 1 and 2 only.
        FileCase{"KXR743Revision1", 7, 1, 64, {{0, Header(kMarker, "k743")}}, true},
        FileCase{"KXR743Revision2", 7, 2, 64, {{0, Header(kMarker, "7431")}}, true},
        FileCase{"KXR743Revision1SecondsFile", 7, 1, 64, {{0, Header(kMarker, "7431")}}, false},
        FileCase{"KXR743Revision3", 7, 3, 64, {{0, Header(kMarker, "7431")}}, false},
        FileCase{"KXR743NoMarker", 7, 2, 64, {{0, Header(kNoMarker, "7431")}}, false},
        // KXR745 and KXR746 share the model code "746".
        FileCase{"KXR745", 8, 0, 0x2000, {{0, Header(kMarker, "7469")}}, true},
        FileCase{"KXR745OwnNumber", 8, 0, 0x2000, {{0, Header(kMarker, "7450")}}, false},
        FileCase{"KXR746At0x1000", 9, 1, 0x2000, {{0x1000, Header(kMarker, "7461")}}, true},
        FileCase{"KXR746NoMarker", 9, 1, 0x2000, {{0, Header(kNoMarker, "7461")}}, true},
        // KXR827: its header sits at 0x4000 and needs only 55 AA.
        FileCase{"KXR827", 11, 1, 0x5000, {{0x4000, Header(kMarker, "8270")}}, true},
        FileCase{"KXR827HalfMarker",
                 11,
                 1,
                 0x5000,
                 {{0x4000, Header({0x55, 0xAA, 0, 0}, "8279")}},
                 true},
        FileCase{"KXR827NoMarker",
                 11,
                 1,
                 0x5000,
                 {{0, Header(kMarker, "8270")}, {0x4000, Header(kNoMarker, "8270")}},
                 false},
        FileCase{"KXR827OtherModel", 11, 1, 0x5000, {{0x4000, Header(kMarker, "8250")}}, false},
        FileCase{"KXR827ShortFile", 11, 1, 100, {{0, Header(kMarker, "8270")}}, false},
        // Classes no file belongs to.
        FileCase{"KXT850", 13, 0, 0xC100, {{0, Header(kMarker, "8501")}}, false},
        FileCase{"Unknown", 0, 0, 64, {}, false},
        FileCase{"KX40708", 5, 0, 64, {{0, Header(kMarker, "7080")}}, false},
        FileCase{"KXR825", 12, 0, 64, {{0, Header(kMarker, "8250")}}, false},
        FileCase{"BeyondTheClasses", 19, 0, 64, {}, false},
        FileCase{"HighestClassByte", 255, 0, 64, {}, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// What the user may choose with "Load File" that is no file to read: each is
// refused at once (a FIFO without a writer never blocks the window), with the box.
struct UnreadableChoice {
    const char* name;
    // Builds the path handed to the check. It may create a FIFO or a large file in the test
    // folder, or return a path outside it such as /dev/zero.
    std::function<fs::path(const fs::path& directory)> make;
};

class CheckFirmwareFileUnreadable : public FileCheckFixture,
                                    public ::testing::WithParamInterface<UnreadableChoice> {};

TEST_P(CheckFirmwareFileUnreadable, IsReportedAndRejected) {
    // make runs inside the test body, after SetUp, so the folder it writes into already exists.
    const fs::path chosen = GetParam().make(directory_);
    // Class 3 would take any file that can be read.
    EXPECT_FALSE(CheckFirmwareFile(ui_, reader_, chosen, Identity(3, 0)));
    // ASSERT rather than EXPECT, so the three checks below never index an empty list.
    ASSERT_EQ(ui_.messages.size(), 1U);
    // Text, caption and icon are identical for all five choices, so the box never says why the
    // file could not be read.
    EXPECT_EQ(ui_.messages[0].text, "Open Firmware File Error!!");
    EXPECT_EQ(ui_.messages[0].caption, "Error");
    EXPECT_EQ(ui_.messages[0].icon, os::MessageIcon::Error);
}

// Creates an empty large.bin and sets its length with resize_file, so the test itself writes none
// of the bytes. Per the filesystem library, the added bytes read as zero.
fs::path FileOfLength(const fs::path& directory, std::size_t length) {
    const fs::path file = directory / "large.bin";
    // The temporary stream creates the file and close() leaves it empty, because resize_file needs
    // an existing file.
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, length);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CheckFirmwareFileUnreadable,
    ::testing::Values(
        UnreadableChoice{"Missing", [](const fs::path& d) { return d / "absent.bin"; }},
        UnreadableChoice{"Directory", [](const fs::path& d) { return d; }},
        UnreadableChoice{"Fifo",
                         [](const fs::path& d) {
                             // The FIFO has no writer. Opening it for reading in blocking mode
                             // would wait for one forever, so this case hangs rather than fails
                             // unless the check refuses it first.
                             const fs::path fifo = d / "fifo.bin";
                             // mkfifo must succeed; otherwise this row would only repeat the
                             // Missing case.
                             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                             return fifo;
                         }},
        UnreadableChoice{"DeviceNode", [](const fs::path&) { return fs::path("/dev/zero"); }},
        UnreadableChoice{"LongerThanAnyFirmware",
                         [](const fs::path& d) { return FileOfLength(d, kLargestFirmwareFile + 1); }}),
    [](const auto& choice) { return std::string(choice.param.name); });

class CheckFirmwareFileOpen : public FileCheckFixture {};

// Taken with LongerThanAnyFirmware, this makes kLargestFirmwareFile an inclusive limit. Exactly
// that many bytes is read and, for class 3, accepted with no box.
TEST_F(CheckFirmwareFileOpen, AFileOfTheLargestFirmwaresLengthIsJudged) {
    EXPECT_TRUE(CheckFirmwareFile(ui_, reader_, FileOfLength(directory_, kLargestFirmwareFile),
                                  Identity(3, 0)));
    EXPECT_TRUE(ui_.messages.empty());
}

// /proc/self/fd lists this process's open descriptors. The iterator holds one of its own while
// listing, but it does so on both calls, so the difference between two counts stays exact.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(CheckFirmwareFileOpen, LeavesNoFileOpen) {
    // The file has the marker and a tag at 0x1000, and it is judged for five classes from the
    // table, accepted and rejected alike. A missing file follows, so the error path must close
    // what it opened too.
    const fs::path file = Write(0x2000, {{0x1000, Header(kMarker, "8611")}});
    // Counted after Write's stream is closed, so only descriptors left by the checks can change
    // the count.
    const std::size_t before = OpenDescriptors();
    for (std::uint8_t chipClass : {1, 6, 10, 11, 13}) {
        (void)CheckFirmwareFile(ui_, reader_, file, Identity(chipClass, 1));
    }
    (void)CheckFirmwareFile(ui_, reader_, directory_ / "absent.bin", Identity(10, 1));
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace kxt::device
