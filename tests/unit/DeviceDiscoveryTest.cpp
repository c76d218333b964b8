/*
 * Checks how disk and CD-ROM interface paths are gathered into a fixed DevicePathTable. Disks go
 * in from index 0 and CD-ROMs from a start index the caller passes. The table holds sixteen
 * entries at most, and every path that does not get a slot is added to leftOut. FixedListing takes
 * the place of the OS listing so the tests can set counts and path lengths directly, while the
 * first test uses the emulated platform's own bus. DiscoveryTest::Scan makes both calls in the
 * order a real scan needs, with the disk count as the CD-ROM start.
 */
#include "device/DeviceDiscovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using ::testing::ElementsAre;

// A listing that reports whatever the test puts in, to reach counts and path
// lengths no emulated bus would produce.
class FixedListing final : public os::InterfaceListing {
  public:
    // Any kind other than Disk gets the CD-ROM list, and each call returns a copy, so repeated
    // enumerations see the same paths.
    std::vector<os::DevicePath> List(os::InterfaceKind kind) override {
        return kind == os::InterfaceKind::Disk ? disks : cdroms;
    }
    std::vector<os::DevicePath> disks;
    std::vector<os::DevicePath> cdroms;
};

// Appends 0 to count-1 to the prefix; ("/dev/sd", 3) gives /dev/sd0, /dev/sd1 and /dev/sd2, and a
// count of zero or less gives an empty list.
std::vector<os::DevicePath> Numbered(const std::string& prefix, int count) {
    std::vector<os::DevicePath> paths;
    for (int i = 0; i < count; ++i) paths.push_back(prefix + std::to_string(i));
    return paths;
}

class DiscoveryTest : public ::testing::Test {
  protected:
    // The table as a scan would use it: disks first, CD-ROMs at the disk count.
    std::size_t Scan() {
        const std::size_t disks = EnumDiskInterfaces(platform, table);
        return disks + EnumCdromInterfaces(platform, table, disks);
    }
    // The first count entries of the table, in slot order, for comparison with ElementsAre.
    std::vector<os::DevicePath> Listed(std::size_t count) const {
        return {table.paths.begin(), table.paths.begin() + static_cast<std::ptrdiff_t>(count)};
    }

    testing::EmulatedPlatform emu;
    FixedListing listing;
    // Made from emu's parts but with the fixed listing in place of the emulated one, so
    // enumeration sees only the lists the test sets.
    os::Platform platform{emu.bus, emu.clock, emu.firmware, emu.ui, listing, emu.files, emu.reader, emu.BackupFolder()};
    DevicePathTable table;
};

TEST_F(DiscoveryTest, EmulatedBusListsDisksBeforeCdromsWhateverTheirOrder) {
    emu.AddDevice(R"({"id": "cd1", "chip": "kxt850", "interface": "cdrom"})");
    emu.AddDevice(R"({"id": "disk1", "chip": "kxt861"})");
    emu.AddDevice(R"({"id": "cd2", "chip": "foreign", "interface": "cdrom"})");
    emu.AddDevice(R"({"id": "disk2", "chip": "foreign"})");

    // Here the emulated platform's own listing is used, so the emulated devices are what get
    // enumerated.
    const std::size_t disks = EnumDiskInterfaces(emu.platform, table);
    const std::size_t cdroms = EnumCdromInterfaces(emu.platform, table, disks);

    EXPECT_EQ(disks, 2U);
    EXPECT_EQ(cdroms, 2U);
    // The disks come first even though cd1 was added before them, because the CD-ROM call starts
    // at the disk count of 2.
    EXPECT_THAT(Listed(4), ElementsAre("emu:disk1", "emu:disk2", "emu:cd1", "emu:cd2"));
    EXPECT_EQ(table.leftOut, 0U);
    // Discovery sends nothing to the devices.
    EXPECT_TRUE(emu.bus.Log().empty());
}

TEST_F(DiscoveryTest, CdromGoesAtTheStartPositionAndLeavesTheRestAlone) {
    listing.cdroms = {"/dev/sr0"};
    // Every slot is marked first, so a write anywhere but the expected slot shows up as a changed
    // entry.
    table.paths.fill("untouched");

    // With a start of 3 the one CD-ROM lands in slot 3, and the call returns how many it placed,
    // not the next free index.
    EXPECT_EQ(EnumCdromInterfaces(platform, table, 3), 1U);

    EXPECT_THAT(Listed(5),
                ElementsAre("untouched", "untouched", "untouched", "/dev/sr0", "untouched"));
}

TEST_F(DiscoveryTest, NothingAttachedWritesNothing) {
    table.paths.fill("untouched");

    EXPECT_EQ(Scan(), 0U);

    for (const auto& path : table.paths) EXPECT_EQ(path, "untouched");
    EXPECT_EQ(table.leftOut, 0U);
}

TEST_F(DiscoveryTest, SixteenEntriesAtMostAndTheRestCounted) {
    listing.disks = Numbered("/dev/sd", 14);
    listing.cdroms = Numbered("/dev/sr", 5);

    // The 14 disks fill slots 0 to 13 and two CD-ROMs take 14 and 15. The other three CD-ROMs are
    // counted in leftOut, and the total returned is 16.
    EXPECT_EQ(Scan(), 16U);

    EXPECT_EQ(table.paths[13], "/dev/sd13");
    EXPECT_EQ(table.paths[14], "/dev/sr0");
    EXPECT_EQ(table.paths[15], "/dev/sr1");
    EXPECT_EQ(table.leftOut, 3U);
}

TEST_F(DiscoveryTest, DisksFillingTheTableLeaveEveryCdromOut) {
    listing.disks = Numbered("/dev/sd", 20);
    listing.cdroms = Numbered("/dev/sr", 2);

    const std::size_t disks = EnumDiskInterfaces(platform, table);
    EXPECT_EQ(disks, 16U);
    EXPECT_EQ(EnumCdromInterfaces(platform, table, disks), 0U);
    // A start beyond the table is as full as one at its end.
    EXPECT_EQ(EnumCdromInterfaces(platform, table, 40), 0U);

    EXPECT_EQ(table.paths[15], "/dev/sd15");
    // The first call leaves out 4 disks, and each CD-ROM call leaves out both CD-ROMs, so leftOut
    // keeps adding up across calls rather than being reset by them.
    EXPECT_EQ(table.leftOut, 4U + 2U + 2U);
}

TEST_F(DiscoveryTest, OverlongPathIsLeftOutAndTheNextTakesItsPlace) {
    // 5 + 250 = 255 characters is the longest path accepted. One more character gets the path
    // skipped without using up a slot, so the next path moves into slot 1.
    const std::string longest = "/dev/" + std::string(250, 'x');  // 255 characters
    const std::string tooLong = longest + "y";                    // 256
    listing.disks = {"/dev/sg1", tooLong, longest, "/dev/sg2"};

    EXPECT_EQ(EnumDiskInterfaces(platform, table), 3U);

    EXPECT_THAT(Listed(3), ElementsAre("/dev/sg1", longest, "/dev/sg2"));
    EXPECT_EQ(table.leftOut, 1U);
}

}  // namespace
}  // namespace kxt::device
