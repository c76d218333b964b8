// Which firmware images the program uses when a firmware folder holds some too,
// and that a stand-in among them still never reaches a real device.

#include "resources/ImagesInUse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/ProgrammingGuard.h"
#include "device/VendorCommands.h"
#include "emulator/CommandLog.h"
#include "os/linux/LinuxFileReader.h"
#include "tests/support/FirmwareImages.h"
#include "tests/support/HardwareLookingBus.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestPlatform.h"

namespace kxt::resources {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Creates any missing parent folders first, so a test can write an image straight into a type
// folder that does not exist yet. trunc makes a second write to the same path replace the old
// bytes, which ACopiedStandInIsStillAStandIn relies on.
void WriteFile(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Compares element by element and also compares lengths, so an image with extra or missing bytes
// counts as different.
bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

// A built-in KXT850/FW6701 and a firmware folder in a scratch directory.
class FolderFixture {
  protected:
    // The constructor body runs after all member initializers, so builtInBytes_ already holds its
    // image when the single built-in entry KXT850/FW6701 is made from it.
    FolderFixture() { builtIn_[0] = {"KXT850", "FW6701", builtInBytes_}; }

    // Nothing is created here; the folder first appears when a file is written, so a test that
    // adds nothing loads a folder that is not there.
    fs::path Folder() const { return scratch_.Path() / "firmware"; }
    // Images are laid out as firmware/<type>/<name>.bin; for example ("KXT850", "FW6701") writes
    // firmware/KXT850/FW6701.bin.
    void AddToFolder(const std::string& type, const std::string& name, const Bytes& bytes) {
        WriteFile(Folder() / type / (name + ".bin"), bytes);
    }
    void MarkFolderStandIn() { WriteFile(Folder() / "STAND-IN", {}); }

    ImagesInUse Load(bool builtInStandIn, FolderRank rank) const {
        return {builtIn_, builtInStandIn, ReadFirmwareFolder(reader_, Folder()), rank};
    }

    testing::ScratchDirectory scratch_;
    os::linux_impl::LinuxFileReader reader_;
    // Arguments 1 and 2 give two KXT850 images with different bytes, so a test can tell by content
    // which source was chosen.
    const Bytes builtInBytes_ = testing::MakeKXT850Image(1);
    const Bytes folderBytes_ = testing::MakeKXT850Image(2);
    std::array<EmbeddedImage, 1> builtIn_;
};

struct PrecedenceCase {
    const char* name;
    bool builtInStandIn;
    bool folderStandIn;
    FolderRank rank;
    bool folderWins;
    bool standInInUse;
};

class Precedence : public FolderFixture, public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(Precedence, OneImagePerTypeAndNameFromTheRightSource) {
    const PrecedenceCase& c = GetParam();
    AddToFolder("KXT850", "FW6701", folderBytes_);
    if (c.folderStandIn) {
        MarkFolderStandIn();
    }

    const ImagesInUse images = Load(c.builtInStandIn, c.rank);

    // Both sources hold KXT850/FW6701, yet only one entry for that type and name may remain.
    ASSERT_EQ(images.Images().size(), 1U);
    const ImageInUse& used = images.Images().front();
    // A built-in image has an empty file path, which is how the source is told apart here.
    EXPECT_EQ(used.file, c.folderWins ? Folder() / "KXT850" / "FW6701.bin" : fs::path());
    EXPECT_EQ(used.standIn, c.folderWins ? c.folderStandIn : c.builtInStandIn);
    const auto found = images.Find("KXT850", "FW6701");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(SameBytes(*found, c.folderWins ? folderBytes_ : builtInBytes_));
    EXPECT_EQ(images.StandInImages(), c.standInInUse);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Precedence,
    ::testing::Values(
        PrecedenceCase{"BuiltInVendorImageBeatsInstalledFolder", false, false,
                       FolderRank::BelowBuiltInVendorImages, false, false},
        PrecedenceCase{"InstalledFolderBeatsBuiltInStandIn", true, false,
                       FolderRank::BelowBuiltInVendorImages, true, false},
        PrecedenceCase{"InstalledStandInNeverBeatsBuiltInVendorImage", false, true,
                       FolderRank::BelowBuiltInVendorImages, false, false},
        PrecedenceCase{"InstalledStandInReplacesBuiltInStandIn", true, true,
                       FolderRank::BelowBuiltInVendorImages, true, true},
        PrecedenceCase{"NamedFolderBeatsBuiltInVendorImage", false, false,
                       FolderRank::AboveBuiltInImages, true, false},
        PrecedenceCase{"NamedStandInFolderBeatsBuiltInVendorImageAsStandIn", false, true,
                       FolderRank::AboveBuiltInImages, true, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class FolderImages : public FolderFixture, public ::testing::Test {};

TEST_F(FolderImages, ImagesOfOtherNamesJoinTheBuiltInOnes) {
    const Bytes kxt861 = testing::MakeKXT861Image(3);
    AddToFolder("KXT861", "FW0255", kxt861);
    const Bytes older = testing::MakeKXT861Image(4, 8192);  // any code will do
    AddToFolder("FW", "FW719", older);

    const ImagesInUse images = Load(true, FolderRank::BelowBuiltInVendorImages);

    std::vector<std::string> names;
    for (const ImageInUse& image : images.Images()) {
        names.push_back(image.type + '/' + image.name);
    }
    // The expected order is by type and then name, with FW before KXT850 before KXT861. The
    // built-in KXT850/FW6701 stays because the folder holds no image of that name.
    EXPECT_EQ(names, (std::vector<std::string>{"FW/FW719", "KXT850/FW6701", "KXT861/FW0255"}));
    ASSERT_TRUE(images.Find("KXT861", "FW0255").has_value());
    EXPECT_TRUE(SameBytes(*images.Find("KXT861", "FW0255"), kxt861));
    // Find returns nothing for a name that neither source holds.
    EXPECT_FALSE(images.Find("KXT861", "FW1802").has_value());
    // The built-in stand-in is still in use beside the folder's vendor images.
    EXPECT_TRUE(images.StandInImages());
}

class BrokenFolderImage : public FolderFixture, public ::testing::TestWithParam<FolderRank> {};

// A broken image is refused with its reason. Under the built-in images (the
// installed folder) the built-in one of its name is used instead; from a folder
// the user named, nothing takes its place: the refusal is the answer.
TEST_P(BrokenFolderImage, IsRefusedWithItsReason) {
    // A copy of a good image with one bit flipped at offset 0x100, so its contents no longer match
    // its stored checksum. The empty KXT861 file below adds a second refusal with a different
    // reason.
    Bytes broken = folderBytes_;
    broken[0x100] ^= 0x01;
    AddToFolder("KXT850", "FW6701", broken);
    AddToFolder("KXT861", "FW0255", {});

    const ImagesInUse images = Load(false, GetParam());

    // The test expects the KXT850 refusal at index 0 and the KXT861 refusal at index 1.
    ASSERT_EQ(images.Folder().refused.size(), 2U);
    EXPECT_EQ(images.Folder().refused[0].file, Folder() / "KXT850" / "FW6701.bin");
    EXPECT_NE(images.Folder().refused[0].reason.find("stored checksum"), std::string::npos)
        << images.Folder().refused[0].reason;
    EXPECT_EQ(images.Folder().refused[1].file, Folder() / "KXT861" / "FW0255.bin");
    EXPECT_EQ(images.Folder().refused[1].reason, "is empty");
    EXPECT_FALSE(images.Find("KXT861", "FW0255").has_value());
    // For the installed folder, the built-in image of the same name fills the gap, and Refusal
    // returns nothing because an image of that name is in use.
    if (GetParam() == FolderRank::BelowBuiltInVendorImages) {
        ASSERT_EQ(images.Images().size(), 1U);
        EXPECT_TRUE(images.Images().front().file.empty());
        EXPECT_TRUE(SameBytes(*images.Find("KXT850", "FW6701"), builtInBytes_));
        EXPECT_FALSE(images.Refusal("KXT850", "FW6701").has_value());
        return;
    }
    // For a named folder, no built-in takes the refused image's place, and Refusal returns a
    // message that names the file and its reason.
    EXPECT_TRUE(images.Images().empty());
    EXPECT_FALSE(images.Find("KXT850", "FW6701").has_value());
    const auto refusal = images.Refusal("KXT850", "FW6701");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find((Folder() / "KXT850" / "FW6701.bin").string() + " is not used: "),
              std::string::npos)
        << *refusal;
    EXPECT_NE(refusal->find("stored checksum"), std::string::npos) << *refusal;
    EXPECT_TRUE(images.Refusal("KXT861", "FW0255").has_value());
    // FW6702 was never in either source, so it has no refusal; Refusal speaks only for names the
    // folder held and refused.
    EXPECT_FALSE(images.Refusal("KXT850", "FW6702").has_value()) << "an image it never had";
}

INSTANTIATE_TEST_SUITE_P(Ranks, BrokenFolderImage,
                         ::testing::Values(FolderRank::BelowBuiltInVendorImages,
                                           FolderRank::AboveBuiltInImages),
                         [](const auto& test) {
                             // Names the two instances after the rank they test.
                             return test.param == FolderRank::AboveBuiltInImages ? "NamedFolder"
                                                                                 : "Installed";
                         });

// A type folder that is a link, or that others may write to, and a firmware folder
// that others may write to: their images are not read, and the reason is named.
struct TrustCase {
    const char* name;
    // spoil alters the folder after the good image is written; elsewhere is a path outside the
    // folder, used as a link target.
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> spoil;
    const char* refusedEntry;  // relative to the folder; empty: the folder itself
    // A substring expected in the refusal text, so the rest of the message may vary.
    const char* reason;
};

class FolderTrust : public FolderFixture, public ::testing::TestWithParam<TrustCase> {};

TEST_P(FolderTrust, RefusesWhatOthersCouldHavePutThere) {
    AddToFolder("KXT850", "FW6701", folderBytes_);
    const fs::path elsewhere = scratch_.Path() / "elsewhere";
    // The image is written first with the default permissions; spoil then changes only the folder
    // or the type folder.
    GetParam().spoil(Folder(), elsewhere);

    const ImagesInUse images = Load(false, FolderRank::AboveBuiltInImages);

    // An empty refusedEntry means the firmware folder itself is the refused entry.
    const fs::path entry = *GetParam().refusedEntry == '\0' ? Folder() : Folder() / GetParam().refusedEntry;
    ASSERT_EQ(images.Folder().refused.size(), 1U);
    EXPECT_EQ(images.Folder().refused[0].file, entry);
    EXPECT_NE(images.Folder().refused[0].reason.find(GetParam().reason), std::string::npos)
        << images.Folder().refused[0].reason;
    // A refused folder yields no images, even though the image file inside it is intact.
    EXPECT_TRUE(images.Folder().images.empty());
    EXPECT_FALSE(images.Find("KXT850", "FW6701").has_value()) << "nor the built-in one instead";
    ASSERT_TRUE(images.Refusal("KXT850", "FW6701").has_value());
    EXPECT_NE(images.Refusal("KXT850", "FW6701")->find(GetParam().reason), std::string::npos);
}

void Chmod(const fs::path& path, fs::perms perms) {
    // replace sets exactly the given mode, whatever mode the folder was created with.
    fs::permissions(path, perms, fs::perm_options::replace);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTrust,
    ::testing::Values(
        TrustCase{"TypeFolderIsALink",
                  [](const fs::path& folder, const fs::path& elsewhere) {
                      // Moving the type folder out and linking to it keeps the same image
                      // reachable through the link, so only the link itself causes the refusal.
                      fs::rename(folder / "KXT850", elsewhere);
                      fs::create_directory_symlink(elsewhere, folder / "KXT850");
                  },
                  "KXT850", "is a symbolic link"},
        TrustCase{"TypeFolderWritableByItsGroup",
                  [](const fs::path& folder, const fs::path&) {
                      // 0775 lets the group write; the next case, 0777, lets anyone write.
                      Chmod(folder / "KXT850", fs::perms(0775));
                  },
                  "KXT850", "may be written by others than its owner (mode 0775"},
        TrustCase{"FolderWritableByEveryone",
                  [](const fs::path& folder, const fs::path&) {
                      Chmod(folder, fs::perms(0777));
                  },
                  "", "may be written by others than its owner (mode 0777"}),
    [](const auto& test) { return std::string(test.param.name); });

// The built-in stand-in copied alone into a folder, without the folder's STAND-IN
// file: in a build of stand-ins its bytes still tell it, so it stays a stand-in;
// one byte changed makes it an image of its own.
TEST_F(FolderImages, ACopiedStandInIsStillAStandIn) {
    AddToFolder("KXT850", "FW6701", builtInBytes_);

    const ImagesInUse copied = Load(true, FolderRank::AboveBuiltInImages);

    EXPECT_TRUE(copied.Folder().standIn);
    ASSERT_EQ(copied.Images().size(), 1U);
    EXPECT_EQ(copied.Images().front().file, Folder() / "KXT850" / "FW6701.bin");
    EXPECT_TRUE(copied.StandInImages());

    AddToFolder("KXT850", "FW6701", folderBytes_);
    const ImagesInUse own = Load(true, FolderRank::AboveBuiltInImages);
    EXPECT_FALSE(own.Folder().standIn);
    EXPECT_FALSE(own.StandInImages());
}

// Copied under another image's name, a built-in stand-in is still one.
TEST_F(FolderImages, ARenamedStandInCopyIsStillAStandIn) {
    // Under the name FW6702, the copy sits beside the built-in FW6701 instead of competing with
    // it.
    AddToFolder("KXT850", "FW6702", builtInBytes_);

    // Checked at both ranks, since at neither rank does a different name compete with the built-in
    // image.
    for (const FolderRank rank :
         {FolderRank::BelowBuiltInVendorImages, FolderRank::AboveBuiltInImages}) {
        const ImagesInUse renamed = Load(true, rank);
        EXPECT_TRUE(renamed.Folder().standIn);
        // The projection on ImageInUse::name finds the copy among the images in use.
        const auto copy = std::ranges::find(renamed.Images(), std::string("FW6702"), &ImageInUse::name);
        ASSERT_NE(copy, renamed.Images().end());
        EXPECT_TRUE(copy->standIn);
    }
}

TEST_F(FolderImages, OnlyRegularFilesAreRead) {
    AddToFolder("KXT850", "FW6702", folderBytes_);
    // FW6703 is a link to a valid image and FW6704.bin is a directory. Both carry the .bin suffix,
    // so only their kind can get them refused.
    fs::create_symlink(Folder() / "KXT850" / "FW6702.bin", Folder() / "KXT850" / "FW6703.bin");
    fs::create_directories(Folder() / "KXT850" / "FW6704.bin");

    // Reads the folder on its own, without merging it with the built-in images.
    const FirmwareFolder read = ReadFirmwareFolder(reader_, Folder());

    ASSERT_EQ(read.images.size(), 1U);
    EXPECT_EQ(read.images[0].name, "FW6702");
    ASSERT_EQ(read.refused.size(), 2U);
    // The test expects the link reported before the directory.
    EXPECT_NE(read.refused[0].reason.find("symbolic link"), std::string::npos)
        << read.refused[0].reason;
    EXPECT_NE(read.refused[1].reason.find("not a regular file"), std::string::npos)
        << read.refused[1].reason;
}

TEST_F(FolderImages, AFolderThatIsNotThereHoldsNone) {
    // Nothing is added, so the folder was never created.
    const ImagesInUse images = Load(true, FolderRank::BelowBuiltInVendorImages);

    // The path is recorded even when the folder is absent, and the absence produces neither an
    // image nor a refusal.
    EXPECT_EQ(images.Folder().path, Folder());
    EXPECT_TRUE(images.Folder().images.empty());
    EXPECT_TRUE(images.Folder().refused.empty());
    ASSERT_EQ(images.Images().size(), 1U);
    EXPECT_TRUE(images.Images().front().file.empty());
}

// The guard asks the images in use, wherever they came from.
struct GuardCase {
    const char* name;
    bool builtInStandIn;
    const char* folderImage;  // the KXT850 image the folder holds
    bool folderStandIn;
    FolderRank rank;
    // Whether the erase should reach the bus and whether ProgrammingAllowed should return true.
    bool realDeviceProgrammed;
};

class StandInGuard : public FolderFixture, public ::testing::TestWithParam<GuardCase> {};

TEST_P(StandInGuard, StandInInUseNeverReachesARealDevice) {
    const GuardCase& c = GetParam();
    AddToFolder("KXT850", c.folderImage, folderBytes_);
    if (c.folderStandIn) {
        MarkFolderStandIn();
    }
    const ImagesInUse images = Load(c.builtInStandIn, c.rank);
    testing::EmulatedPlatform emu;
    const os::DevicePath path = emu.AddDevice(R"({"chip": "kxt850", "parallelFlashPart": 0})");
    // Wraps the emulator's bus so the platform is built as for a real device, while commands still
    // land in emu.bus's log.
    testing::HardwareLookingBus hardware(emu.bus);
    // The platform gets the images loaded here, so the guard sees what this case put in use.
    os::Platform real{hardware, emu.clock, images, emu.ui, emu.bus, emu.files, emu.reader,
                      emu.BackupFolder()};

    // The erase is always attempted; the guard decides whether it reaches the bus.
    const os::Result erased = device::EraseFlashChip(real, path);

    EXPECT_EQ(device::ProgrammingAllowed(real), c.realDeviceProgrammed);
    // Counts erase commands in the bus log: one when programming is allowed, none when it is
    // refused.
    EXPECT_EQ(emulator::CommandsNamed(emu.bus.Log(), "EraseFlashChip").size(),
              c.realDeviceProgrammed ? 1U : 0U);
    if (!c.realDeviceProgrammed) {
        EXPECT_EQ(erased.Kind(), os::FailureKind::StandInFirmware);
        const auto refusal = device::ProgrammingRefusal(real);
        ASSERT_TRUE(refusal.has_value());
        // The refusal message points the user at --firmware-dir.
        EXPECT_NE(refusal->find("--firmware-dir"), std::string::npos) << *refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StandInGuard,
    ::testing::Values(
        GuardCase{"VendorFolderReplacingTheBuiltInStandIn", true, "FW6701", false,
                  FolderRank::BelowBuiltInVendorImages, true},
        GuardCase{"VendorFolderBesideTheBuiltInStandIn", true, "FW6702", false,
                  FolderRank::BelowBuiltInVendorImages, false},
        GuardCase{"NamedStandInFolderOverBuiltInVendorImage", false, "FW6701", true,
                  FolderRank::AboveBuiltInImages, false},
        GuardCase{"NamedStandInFolderBesideBuiltInVendorImage", false, "FW6702", true,
                  FolderRank::AboveBuiltInImages, false},
        GuardCase{"InstalledStandInUnderBuiltInVendorImage", false, "FW6701", true,
                  FolderRank::BelowBuiltInVendorImages, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kxt::resources
