// Writing a saved backup back: through each flash kind's own path, proved by the
// read-back, refused before any request when the file does not fit, and refused
// before anything is written when it is another enclosure's.
#include "app/FlashRestore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/EnclosureCheck.h"
#include "app/FlashBackup.h"
#include "device/KXT861Layout.h"
#include "emulator/Faults.h"
#include "os/Sha256.h"
#include "os/linux/LinuxFileReader.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

namespace fs = std::filesystem;
using testing::WindowFixture;

// One reader serves every load and every listing in these tests, so the backups are read the same
// way the restore reads them.
const os::linux_impl::LinuxFileReader kReader;

// Loads a backup through the shared reader. A failure travels inside the result, so the tests can
// check it or hand it unchanged to RestoreBackup or CheckRestore, which must refuse it.
LoadedBackup Load(const fs::path& file) {
    return LoadBackup(kReader, file);
}

// Copies the bytes. A span from Flash() is live: the writes at the flipping loops go through it to
// the device. Only a copy keeps the flash as it was at one moment, for later comparison.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> flash) {
    return {flash.begin(), flash.end()};
}

// Truncates and writes in binary. The temporary stream closes at the end of the statement, so the
// file is complete before the next line reads it.
void Overwrite(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Reads the whole file unchanged. The sidecar helpers below use it to edit the sidecar's text.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One bridge in the window restore uses, selected and checked as a user would.
struct RestoreRig {
    // Owns the emulated bus, the devices and the windows. The path and the window below refer into
    // it.
    WindowFixture f;
    os::DevicePath path;
    // Owned by f, so it stays valid for the rig's whole life.
    TK71xFwTool* window = nullptr;

    explicit RestoreRig(const std::string& device) {
        // The only device added, so it is index 0 in the restore window's list.
        path = f.Add(device);
        window = &f.Open(WindowMode::Restore);
        // Selects the device and runs the button check, in that order, as a click would.
        // RestoreBackup acts on this selection.
        window->DeviceList.index = 0;
        window->UpdateBtnCheck();
        // Set after UpdateBtnCheck, so whatever that check left here is replaced.
        window->AmicLayoutCode = device::kNotAmicLayout;
    }
    // A backup of the flash as it is now, taken as every writing path takes it.
    fs::path Backup() {
        // The chip row of the selected chip's id tells BackUpFlash which flash to read.
        const FlashBackup backup =
            BackUpFlash(*window, path, device::ChipRowOf(window->ChipId()).flash);
        // EXPECT rather than ASSERT, because the helper must return a path. A failed backup still
        // fails the test.
        EXPECT_TRUE(backup.result) << backup.result.Reason();
        return backup.file;
    }
    // Lists the paths of readable backups in ListBackups' order, which puts the newest first.
    // Unreadable entries are dropped.
    std::vector<fs::path> Backups() {
        std::vector<UnreadableBackup> unreadable;
        std::vector<fs::path> files;
        for (const auto& listed : ListBackups(kReader, f.emulated.BackupFolder(), unreadable))
            files.push_back(listed.file);
        return files;
    }
};

// name becomes the test's suffix, device is the emulated device's spec, and resets says whether a
// restore sends exactly one ResetChip.
struct KindCase {
    const char* name;
    std::string device;
    bool resets;
};

class RestoreEveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RestoreEveryKind, WritesTheBackupBackAfterSavingThePresentFlash) {
    RestoreRig rig(GetParam().device);
    // Taken before the backup. This is what the restore must bring back.
    const auto original = Bytes(rig.f.Flash(rig.path));
    const fs::path file = rig.Backup();
    // The firmware changed, not the enclosure's settings in the first 4 KB.
    auto flash = rig.f.Flash(rig.path);
    // Inverts every 97th byte from 0x1000 on. For 65536 bytes that is i = 4096 + 97k for k =
    // 0..633, so 634 bytes change and none in the first 4096.
    for (std::size_t i = 0x1000; i < flash.size(); i += 97)
        flash[i] = static_cast<std::uint8_t>(~flash[i]);
    // The flash as the restore will find it. The backup the restore takes first must hold exactly
    // these bytes.
    const auto changed = Bytes(flash);
    // Leaves only the restore's requests in the bus log.
    rig.f.emulated.bus.ClearLog();

    const os::Result restored = rig.window->RestoreBackup(Load(file));

    ASSERT_TRUE(restored) << restored.Reason();
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), original);
    // The backup from rig.Backup() plus the one the restore takes of the present flash.
    ASSERT_EQ(rig.Backups().size(), 2U);
    // Backups() lists newest first, so front() is the one the restore just took.
    const fs::path newest = rig.Backups().front();
    EXPECT_EQ(newest, rig.window->LastBackup());
    EXPECT_EQ(testing::ReadWholeFile(newest), changed) << "the flash as it was before the restore";
    // Only the KXT850 cases expect a reset; every other kind expects none.
    EXPECT_EQ(rig.f.Count("ResetChip"), GetParam().resets ? 1U : 0U);
}

// A single 65536-byte region of random content, shared by most device specs below.
const std::string kFlash = R"("flash": {"regions": [{"random": 21, "length": 65536}]})";

// One case per flash kind. The sized cases (a 256 KiB part, a 1 MiB part) check that a longer
// flash goes through the same path. The lambda gives each case its readable name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RestoreEveryKind,
    ::testing::Values(
        KindCase{"KXT850", R"({"chip": "kxt850", )" + kFlash + "}", true},
        KindCase{"KXT861", R"({"chip": "kxt861", )" + kFlash + "}", false},
        KindCase{"ExternalFlash", R"({"chip": "kx40712", )" + kFlash + "}", false},
        KindCase{"NvramFamily", R"({"chip": "kxr741", )" + kFlash + "}", false},
        KindCase{
            "KXT850Part256K",
            R"({"chip": "kxt850", "flash": {"part": "none", "size": 262144, "regions": [{"random": 21, "length": 262144}]}})",
            true},
        KindCase{
            "ExternalFlashPart256K",
            R"({"chip": "kx40719", "flash": {"part": "MXIC-256K", "regions": [{"random": 21, "length": 262144}]}})",
            false},
        KindCase{
            "NvramFamilyPart1M",
            R"({"chip": "kxr741", "flash": {"part": "WINBOND-1M", "regions": [{"random": 21, "length": 1048576}]}})",
            false},
        KindCase{"InternalRom", R"({"chip": "kx40714", "needsRomSwitch": false, )" + kFlash + "}",
                 false}),
    [](const auto& test) { return std::string(test.param.name); });

// A file that does not fit is refused with its reason before any request.
struct Refusal {
    const char* name;
    // Spoils a freshly taken, sound KXT850 backup in one way.
    std::function<void(const fs::path& file)> spoil;
    // A substring the refusal's reason must contain.
    const char* reason;
};

// Finds the first `"key": from` in the sidecar and puts `"key": to` in its place. For key "class"
// and from "13", the text `"class": 13` is replaced, 5 + 4 + 2 = 11 characters. The 4 covers the
// two quotes, the colon and the space.
void SetSidecar(const fs::path& file, const std::string& key, const std::string& from,
                const std::string& to) {
    std::string text = Read(SidecarOf(file));
    const auto at = text.find("\"" + key + "\": " + from);
    // A failed ASSERT returns only from this helper, yet it still marks the test failed. The
    // printed text shows what was searched.
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, key.size() + 4 + from.size(), "\"" + key + "\": " + to);
    Overwrite(SidecarOf(file), text);
}

// Changes the file's bytes and records their digest anew, as a sound backup of
// those bytes would have it.
void Rewrite(const fs::path& file, const std::function<void(std::vector<std::uint8_t>&)>& change) {
    auto bytes = testing::ReadWholeFile(file);
    // The digest before the change, because that is the text the sidecar holds and SetSidecar must
    // find.
    const std::string oldSha = os::Sha256Hex(bytes);
    change(bytes);
    Overwrite(file, std::string(bytes.begin(), bytes.end()));
    // The sidecar quotes the digest, so the quotes belong to both patterns.
    SetSidecar(file, "sha256", "\"" + oldSha + "\"", "\"" + os::Sha256Hex(bytes) + "\"");
}

// Rewrites the file and its recorded length and digest, as a sound backup of
// other bytes would have them.
void Resize(const fs::path& file, std::size_t length) {
    // Read before Rewrite changes the file, since the sidecar still records the old length.
    const std::string oldLength = std::to_string(testing::ReadWholeFile(file).size());
    // Growing pads with 0xFF; shrinking cuts the tail. The digest is renewed inside Rewrite.
    Rewrite(file, [length](std::vector<std::uint8_t>& bytes) { bytes.resize(length, 0xFF); });
    SetSidecar(file, "length", oldLength, std::to_string(length));
}

// 8 << 30 = 8589934592 bytes. resize_file makes a sparse file this long, far past the 16777216 and
// 65536 limits, without writing it.
constexpr std::uintmax_t kEightGigabytes = std::uintmax_t{8} << 30;

void MakeFifo(const fs::path& at) {
    // Mode 0600. The test fails here if the FIFO cannot be made.
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
}
void LinkToDevZero(const fs::path& at) {
    // A link whose target reads zeros without end.
    fs::create_symlink("/dev/zero", at);
}
void MakeDirectory(const fs::path& at) {
    fs::create_directory(at);
}
// Puts something else where `file` was.
void ReplaceBy(const fs::path& file, void (*make)(const fs::path&)) {
    // fs::remove removes a file or an empty directory. The new thing then takes the very same
    // name.
    fs::remove(file);
    make(file);
}

// Each spoiled file is sound in every way but one. For example, TooShortForTheFlash resizes to
// 32768, half the 65536 flash, with the length and digest made to agree, so only the fit check can
// refuse it. NotWholeBlocks does the same with 0x18000 = 98304 bytes.
const std::vector<Refusal> kRefusals{
    {"AnotherChipFamily", [](const fs::path& file) { SetSidecar(file, "class", "13", "10"); },
     "the backup is of a KXT850 Series, the device is a"},
    {"TooShortForTheFlash", [](const fs::path& file) { Resize(file, 32768); },
     "do not fit the flash"},
    {"NotWholeBlocks", [](const fs::path& file) { Resize(file, 0x18000); }, "do not fit the flash"},
    {"ChangedSinceSaved",
     [](const fs::path& file) {
         auto bytes = testing::ReadWholeFile(file);
         // Flips one bit without renewing the digest, so only the SHA-256 check sees it.
         bytes[0x1234] ^= 0x01;
         Overwrite(file, std::string(bytes.begin(), bytes.end()));
     },
     "no longer matches the SHA-256 of its sidecar"},
    {"CutShort",
     [](const fs::path& file) {
         auto bytes = testing::ReadWholeFile(file);
         // Keeps the first 1000 bytes while the sidecar still records 65536.
         Overwrite(file, std::string(bytes.begin(), bytes.begin() + 1000));
     },
     "its sidecar says 65536"},
    {"NoSidecar", [](const fs::path& file) { fs::remove(SidecarOf(file)); },
     "cannot read the sidecar of"},
    {"ClassBeyondAByte", [](const fs::path& file) { SetSidecar(file, "class", "13", "269"); },
     "\"chip.class\" must be a whole number from 0 to 255, not 269"},
    {"NegativeLength", [](const fs::path& file) { SetSidecar(file, "length", "65536", "-1"); },
     "\"length\" must be a whole number from 1 to 16777216, not -1"},
    {"NotASidecar", [](const fs::path& file) { Overwrite(SidecarOf(file), "{\"time\": 1}"); },
     "is not a backup's sidecar"},
    // Files that are no backup's at all: each refused at once, before a byte is read.
    {"Fifo", [](const fs::path& file) { ReplaceBy(file, MakeFifo); }, "it is a FIFO"},
    {"LinkToDevZero", [](const fs::path& file) { ReplaceBy(file, LinkToDevZero); },
     "it is a symbolic link"},
    {"Directory", [](const fs::path& file) { ReplaceBy(file, MakeDirectory); },
     "it is a directory"},
    {"OversizeSparse", [](const fs::path& file) { fs::resize_file(file, kEightGigabytes); },
     "more than the 16777216"},
    {"LinkToAGoodCopy",
     [](const fs::path& file) {
         // Two levels up lies outside the backup folder, so the sound copy is not itself listed
         // there.
         const fs::path copy = file.parent_path().parent_path() / "copy.bin";
         fs::rename(file, copy);
         // The sidecar of `file` is still in place, because only the flash file was moved.
         fs::copy_file(SidecarOf(file), SidecarOf(copy));
         // The link points at a sound pair, so only the link itself can be the reason for refusal.
         fs::create_symlink(copy, file);
     },
     "it is a symbolic link"},
    {"SidecarFifo", [](const fs::path& file) { ReplaceBy(SidecarOf(file), MakeFifo); },
     "it is a FIFO"},
    {"SidecarLinkToDevZero", [](const fs::path& file) { ReplaceBy(SidecarOf(file), LinkToDevZero); },
     "it is a symbolic link"},
    {"SidecarDirectory", [](const fs::path& file) { ReplaceBy(SidecarOf(file), MakeDirectory); },
     "it is a directory"},
    {"SidecarOversize", [](const fs::path& file) { fs::resize_file(SidecarOf(file), 65537); },
     "more than the 65536"},
};

class RestoreRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreRefusal, SaysWhyAndSendsNothingThatWrites) {
    // Every refusal spoils a backup of the same 64 KiB KXT850.
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    const fs::path file = rig.Backup();
    GetParam().spoil(file);
    const auto before = Bytes(rig.f.Flash(rig.path));
    rig.f.emulated.bus.ClearLog();

    // The check alone must fail too, even when another enclosure's backup may replace these
    // settings. The refusal does not come from the enclosure question.
    EXPECT_FALSE(CheckRestore(rig.f.emulated.platform, rig.path, rig.window->ChipId(), Load(file),
                              OtherEnclosure::Replace)
                     .result);
    const os::Result restored = rig.window->RestoreBackup(Load(file));

    EXPECT_FALSE(restored);
    EXPECT_NE(restored.Reason().find(GetParam().reason), std::string::npos) << restored.Reason();
    // One exit status for a file that cannot be used, whatever the cause.
    EXPECT_EQ(restored.Kind(), os::FailureKind::Usage) << restored.Reason();
    // An empty log means no request at all reached the bus.
    EXPECT_TRUE(rig.f.emulated.bus.Log().empty()) << "refused before any request";
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), before);
    // The spoiled entry keeps its .bin name whether it became a FIFO, a link or a directory. So
    // exactly one .bin entry means the restore added no backup of its own.
    std::size_t flashFiles = 0;
    for (const auto& entry : fs::directory_iterator(rig.f.emulated.BackupFolder())) {
        flashFiles += entry.path().extension() == ".bin" ? 1 : 0;
    }
    EXPECT_EQ(flashFiles, 1U) << "no second backup for a refused file";
}

// A backup longer than the device's flash part would wrap onto its start: refused
// once the present flash is saved (which learns the part's size), nothing written.
TEST(RestoreRefusal, ABackupLongerThanThePartIsNotWritten) {
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    const fs::path file = rig.Backup();
    // 0x20000 = 131072 bytes, twice the 65536 part. Resize keeps the length and digest consistent,
    // so only the part-size check can refuse it.
    Resize(file, 0x20000);
    const auto before = Bytes(rig.f.Flash(rig.path));
    rig.f.emulated.bus.ClearLog();

    const os::Result restored = rig.window->RestoreBackup(Load(file));

    EXPECT_FALSE(restored);
    EXPECT_NE(restored.Reason().find("131072 bytes do not fit the flash part, which holds 65536"),
              std::string::npos)
        << restored.Reason();
    // Unlike the file refusals, a backup is saved here first. So the test checks for no flash
    // changes rather than an empty log.
    EXPECT_EQ(rig.f.FlashChanges(), 0U);
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), before);
}

// The lambda names each case after its Refusal.
INSTANTIATE_TEST_SUITE_P(Files, RestoreRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ListBackups, NewestFirstAndLeavesOutFilesWithoutSidecar) {
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    // Three backups taken in quick succession. Some of them may share a recorded second.
    const fs::path first = rig.Backup();
    const fs::path second = rig.Backup();
    const fs::path third = rig.Backup();
    std::string error;
    // Reads the exact recorded time so that SetSidecar can find it and replace it.
    const std::string earlier = RecordFromJson(Read(SidecarOf(first)), error)->time;
    // Moving first's time far ahead makes it the newest, whatever its file's own order.
    SetSidecar(first, "time", "\"" + earlier + "\"", "\"2099-01-01T00:00:00Z\"");
    // A .bin with no sidecar. It must appear as unreadable and not as a backup.
    Overwrite(rig.f.emulated.BackupFolder() / "stray.bin", "x");
    std::vector<UnreadableBackup> unreadable;
    const auto listed = ListBackups(kReader, rig.f.emulated.BackupFolder(), unreadable);
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].file, first) << "the latest time";
    // third precedes second although both may carry the same recorded time.
    EXPECT_EQ(listed[1].file, third) << "the later of two in the same second";
    EXPECT_EQ(listed[2].file, second);
    ASSERT_EQ(unreadable.size(), 1U);
    EXPECT_EQ(unreadable[0].file, rig.f.emulated.BackupFolder() / "stray.bin");
    EXPECT_NE(unreadable[0].reason.find("its sidecar cannot be read"), std::string::npos)
        << unreadable[0].reason;
}

// Entries that cannot be read are named with their reason; every good backup is
// listed all the same, and nothing waits on a FIFO or reads without end.
TEST(ListBackups, HostileEntriesAreReportedAndTheGoodOnesListed) {
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    const fs::path good = rig.Backup();
    const fs::path folder = rig.f.emulated.BackupFolder();
    struct Hostile {
        const char* name;
        void (*make)(const fs::path& flashFile);
        const char* reason;
    };
    // Each entry makes the flash file or its sidecar hostile and names the reason the listing must
    // give.
    const Hostile hostile[] = {
        {"fifo-sidecar.bin", [](const fs::path& f) { MakeFifo(SidecarOf(f)); }, "it is a FIFO"},
        {"zero-sidecar.bin", [](const fs::path& f) { LinkToDevZero(SidecarOf(f)); },
         "it is a symbolic link"},
        {"dir-sidecar.bin", [](const fs::path& f) { MakeDirectory(SidecarOf(f)); },
         "it is a directory"},
        {"huge-sidecar.bin",
         [](const fs::path& f) {
             // An empty sidecar grown sparse to 8 GiB. Its size alone must refuse it.
             Overwrite(SidecarOf(f), "");
             fs::resize_file(SidecarOf(f), kEightGigabytes);
         },
         "more than the 65536"},
        {"nested-sidecar.bin",
         [](const fs::path& f) {
             // 200000 bytes is over the 65536 cap, so the size refuses it before any parsing.
             Overwrite(SidecarOf(f), std::string(100000, '[') + std::string(100000, ']'));
         },
         "more than the 65536"},
        {"deep-sidecar.bin",
         [](const fs::path& f) {
             // 60000 bytes fits under the cap, yet nests 30000 deep. It must be reported as no
             // backup's sidecar.
             Overwrite(SidecarOf(f), std::string(30000, '[') + std::string(30000, ']'));
         },
         "is not a backup's"},
        {"fifo.bin", MakeFifo, "not a regular file"},
        {"directory.bin", MakeDirectory, "not a regular file"},
    };
    for (const Hostile& entry : hostile) {
        const fs::path file = folder / entry.name;
        // The stem of "fifo-sidecar.bin" is "fifo-sidecar". Such entries first get a one-byte
        // flash file, so only their sidecar is at fault.
        if (fs::path(entry.name).stem().string().ends_with("-sidecar")) {
            Overwrite(file, "x");
        }
        entry.make(file);
    }

    std::vector<UnreadableBackup> unreadable;
    const auto listed = ListBackups(kReader, folder, unreadable);

    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].file, good);
    // One report per hostile entry. Together with the single listed backup, nothing was skipped
    // without a word.
    ASSERT_EQ(unreadable.size(), std::size(hostile));
    for (const Hostile& entry : hostile) {
        // Searches by the file member, so the order of the reports does not matter.
        const auto found = std::ranges::find(unreadable, folder / entry.name, &UnreadableBackup::file);
        ASSERT_NE(found, unreadable.end()) << entry.name;
        EXPECT_NE(found->reason.find(entry.reason), std::string::npos)
            << entry.name << ": " << found->reason;
    }
}

// The backup is read once: a self-consistent pair put in its place after it was
// loaded (while the question waits) is not what gets written.
TEST(RestoreReadsOnce, WritesTheBytesItLoadedNotAFileSwappedInSince) {
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    const auto original = Bytes(rig.f.Flash(rig.path));
    const fs::path file = rig.Backup();
    // Loaded before any change. These are the bytes the restore must write.
    const LoadedBackup loaded = Load(file);
    ASSERT_TRUE(loaded.result) << loaded.result.Reason();
    auto flash = rig.f.Flash(rig.path);
    // Inverts every 89th byte from 0x1000 on, so the next backup holds other bytes than the loaded
    // one.
    for (std::size_t i = 0x1000; i < flash.size(); i += 89)
        flash[i] = static_cast<std::uint8_t>(~flash[i]);
    const fs::path swapped = rig.Backup();  // a sound backup of other bytes
    // The file and its sidecar are moved together, so the pair at the loaded path stays
    // consistent.
    fs::rename(swapped, file);
    fs::rename(SidecarOf(swapped), SidecarOf(file));
    ASSERT_TRUE(Load(file).result) << "the swapped-in pair is itself sound";

    // The restore gets the pair loaded earlier, not the path.
    const os::Result restored = rig.window->RestoreBackup(loaded);

    ASSERT_TRUE(restored) << restored.Reason();
    // The flash before the change proves the loaded bytes were written, not the swapped-in file.
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), original);
}

// A rollback: the update's own backup written back to the updated bridge, which
// the window restore uses lists although its firmware is current.
struct RollbackCase {
    const char* name;
    std::string device;
    bool resets;
};

class Rollback : public ::testing::TestWithParam<RollbackCase> {};

TEST_P(Rollback, TheUpdatesBackupBringsBackTheFlashAsItWas) {
    WindowFixture f;
    // Gives the updater an image to write.
    f.CarryKXT861Image();
    const os::DevicePath path = f.Add(GetParam().device);
    const auto before = Bytes(f.Flash(path));
    TK71xFwTool& updater = f.Open();
    // Runs the update. It saves the flash first, and that backup becomes LastBackup.
    ASSERT_TRUE(updater.EraseButtonClick());
    const fs::path backup = updater.LastBackup();
    ASSERT_NE(Bytes(f.Flash(path)), before) << "the update changed the flash";
    // Advances the emulated clock.
    f.emulated.clock.Sleep(std::chrono::seconds(2));  // a reset chip is back by then
    ASSERT_EQ(f.Open(WindowMode::Engineering).ListedDevices(), 0U) << "nothing left to update";

    // Restore mode lists the bridge although the engineering panel no longer does.
    TK71xFwTool& window = f.Open(WindowMode::Restore);
    ASSERT_EQ(window.ListedDevices(), 1U);
    window.DeviceList.index = 0;
    window.UpdateBtnCheck();
    f.emulated.bus.ClearLog();
    // Writes the update's own backup back.
    const os::Result restored = window.RestoreBackup(Load(backup));

    ASSERT_TRUE(restored) << restored.Reason();
    EXPECT_EQ(Bytes(f.Flash(path)), before);
    EXPECT_EQ(f.Count("ResetChip"), GetParam().resets ? 1U : 0U);
}

// Older firmware with the enclosure's own block, signed "KX".
const std::string kOutdated = R"("flash": {"regions": [{"random": 5, "length": 49152},
                                                     {"offset": "0xC000", "random": 6, "length": 254},
                                                     {"offset": "0xC0FE", "text": "KX"}]})";

// As in the restore cases, only the KXT850 expects a reset.
INSTANTIATE_TEST_SUITE_P(
    Chips, Rollback,
    ::testing::Values(RollbackCase{"KXT850", R"({"chip": "kxt850", )" + kOutdated + "}", true},
                      RollbackCase{"KXT861",
                                   R"({"chip": "kxt861", "xdata": {"0x505E": [0, 0, 1]},
                         "flash": {"regions": [{"random": 5, "length": 65536},
                                               {"offset": 126, "text": "KX"}]}})",
                                   false}),
    [](const auto& test) { return std::string(test.param.name); });

// Two KXT850s and a foreign device, added in this order.
TEST(RestoreWindow, ListsEveryBridgeItCanNameUpdatedOrNotInDiscoveryOrder) {
    WindowFixture f;
    const os::DevicePath outdated =
        f.Add(R"({"id": "outdated", "chip": "kxt850", )" + kOutdated + "}");
    f.Add(R"({"id": "stick", "chip": "foreign"})");
    const os::DevicePath current =
        f.Add(R"({"id": "current", "chip": "kxt850", )" + kOutdated + "}");
    // Copies the first 0xC000 bytes of the carried KXT850 image. current's firmware becomes up to
    // date while its block at 0xC000 stays as in the spec.
    std::ranges::copy(std::span(f.kxt850Image).first(0xC000), f.Flash(current).begin());

    ASSERT_EQ(f.Open(WindowMode::Engineering).ListedDevices(), 1U) << "the panel offers updates";
    const TK71xFwTool& window = f.Open(WindowMode::Restore);
    // The foreign device is left out; both KXT850s are listed.
    ASSERT_EQ(window.ListedDevices(), 2U);
    EXPECT_EQ(window.DeviceTable()[0].path, outdated);
    EXPECT_EQ(window.DeviceTable()[1].path, current);
}

// Enclosure A's backup on enclosure B of the same chip: B is A with its flash
// changed by `change` (or given other USB ids in the sidecar's record), so only
// what the change reaches tells them apart.
struct EnclosureCase {
    // name becomes the test's suffix.
    const char* name;
    std::string device;
    // Gets the live flash and the backup's path after the backup is taken. It changes one of them,
    // so the device and the backup then differ.
    std::function<void(std::span<std::uint8_t> flash, const fs::path& backup)> change;
    // Whether CheckRestore must find the backup to be another enclosure's.
    bool otherEnclosure;
};

std::function<void(std::span<std::uint8_t>, const fs::path&)> Flip(std::size_t address) {
    // XOR with 0x5A changes four bits of the byte. Done after the backup, it leaves the device
    // differing from the backup at that one address.
    return [address](std::span<std::uint8_t> flash, const fs::path&) { flash[address] ^= 0x5A; };
}

// The backup's bytes from `address` on, `length` of them, set to `fill`.
std::function<void(std::span<std::uint8_t>, const fs::path&)> FillBackup(std::size_t address,
                                                                          std::size_t length,
                                                                          std::uint8_t fill) {
    return [=](std::span<std::uint8_t>, const fs::path& backup) {
        // Rewrite renews the digest, so the backup stays sound and only its contents differ.
        Rewrite(backup, [=](std::vector<std::uint8_t>& bytes) {
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(address), length, fill);
        });
    };
}

// Another enclosure's USB ids in the backup's record.
std::function<void(std::span<std::uint8_t>, const fs::path&)> OtherProduct(const char* product) {
    return [product](std::span<std::uint8_t>, const fs::path& backup) {
        // The value recorded after "product" becomes 4660, so the record's USB ids no longer match
        // the device.
        SetSidecar(backup, "product", product, "4660");
    };
}

const std::string kRandom = R"({"random": 21, "length": 65536})";
// The 64 KiB random region with "KX" written over it at 0xC0FE.
const std::string kKXT850 = R"({"chip": "kxt850", "flash": {"regions": [)" + kRandom +
                            R"(, {"offset": "0xC0FE", "text": "KX"}]}})";
// Here the signature sits at 126, within the first 128 bytes.
const std::string kKXT861 = R"({"chip": "kxt861", "flash": {"regions": [)" + kRandom +
                            R"(, {"offset": 126, "text": "KX"}]}})";
// No signature is written for this chip or for the two below.
const std::string kNvram = R"({"chip": "kxr741", "flash": {"regions": [)" + kRandom + "]}}";
const std::string kExternal = R"({"chip": "kx40712", "flash": {"regions": [)" + kRandom + "]}}";
const std::string kInternalRom =
    R"({"chip": "kx40714", "needsRomSwitch": false, "flash": {"regions": [)" + kRandom + "]}}";
// An external-flash bridge whose firmware shows USB ids in an identity record.
const std::string kExternalWithIds =
    R"({"chip": "kx40712", "identity": {"vendorId": "0x4B58", "productId": "0x0712", "model": "712"},)"
    R"( "flash": {"regions": [)" + kRandom + "]}}";

// The last field says whether a refusal is expected. For example, Flip(0xC000 + 13) changes byte
// 49165 in the block and is refused, while Flip(0x1234) changes only firmware and is not.
const std::vector<EnclosureCase> kEnclosures{
    {"KXT850KeptByte", kKXT850, Flip(0xC000 + 13), true},
    {"KXT850UpperHalfOfTheBlock", kKXT850, Flip(0xC000 + 200), true},
    {"KXT850BytesAnUpdateWrites", kKXT850,
     [](std::span<std::uint8_t> flash, const fs::path&) {
         // Six block bytes are changed, yet the backup still counts as this enclosure's.
         for (const std::size_t byte : {4, 5, 9, 47, 82, 127}) flash[0xC000 + byte] ^= 0x5A;
     },
     false},
    {"KXT850ErasedBlock", kKXT850,
     [](std::span<std::uint8_t> flash, const fs::path&) {
         // The device's block at 0xC000 is all 0xFF, and that is not taken as another enclosure.
         std::ranges::fill(flash.subspan(0xC000, 256), 0xFF);
     },
     false},
    {"KXT850Firmware", kKXT850, Flip(0x1234), false},
    {"KXT850OtherUsbIds", kKXT850,
     [](std::span<std::uint8_t>, const fs::path& backup) {
         // A product of 2128 in the record becomes 2129.
         SetSidecar(backup, "product", "2128", "2129");
     },
     true},
    {"KXT861KeptByte", kKXT861, Flip(20), true},
    {"KXT861OptionByte", kKXT861, Flip(device::kxt861::kOptionByte), false},
    {"NvramSettings", kNvram, Flip(100), true},
    {"NvramLastSettingsByte", kNvram, Flip(4095), true},
    {"NvramFirmware", kNvram, Flip(4096), false},
    {"ExternalFlashHoldsNoSettings", kExternal, Flip(100), false},
    {"InternalRomHoldsNoSettings", kInternalRom, Flip(100), false},
    // A backup without settings would wipe the device's.
    {"KXT850BlankBlockInTheBackup", kKXT850, FillBackup(0xC000, 256, 0xFF), true},
    {"KXT850BackupBlockWithoutSignature", kKXT850, FillBackup(0xC0FE, 2, 0x00), true},
    {"KXT861BlankBlockInTheBackup", kKXT861, FillBackup(0, 128, 0xFF), true},
    {"NvramBlankSettingsInTheBackup", kNvram, FillBackup(0, 4096, 0xFF), true},
    // Chips without settings of their own are told apart by their USB ids alone.
    {"ExternalFlashOtherUsbIds", kExternalWithIds, OtherProduct("1810"), true},
    {"InternalRomOtherUsbIds", kInternalRom, OtherProduct("1792"), true},
};

class SameEnclosure : public ::testing::TestWithParam<EnclosureCase> {};

TEST_P(SameEnclosure, AnotherIsRefusedUnlessItsSettingsMayReplaceThese) {
    RestoreRig rig(GetParam().device);
    const fs::path file = rig.Backup();
    // After the backup: a flash change makes the device differ, and a backup change makes the file
    // differ.
    GetParam().change(rig.f.Flash(rig.path), file);
    // The backup's bytes after any change. A restore that goes ahead must leave exactly these on
    // the flash.
    const auto saved = testing::ReadWholeFile(file);
    const auto before = Bytes(rig.f.Flash(rig.path));
    rig.f.emulated.bus.ClearLog();

    // Refuse makes another enclosure's backup fail the check.
    const RestoreCheck check = CheckRestore(rig.f.emulated.platform, rig.path, rig.window->ChipId(),
                                            Load(file), OtherEnclosure::Refuse);
    // With no argument, the restore behaves like Refuse in every case below.
    const os::Result refusable = rig.window->RestoreBackup(Load(file));

    EXPECT_EQ(check.otherEnclosure.has_value(), GetParam().otherEnclosure);
    // Not another enclosure: the restore must write the backup as it is.
    if (!GetParam().otherEnclosure) {
        ASSERT_TRUE(refusable) << refusable.Reason();
        EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), saved);
        return;
    }
    EXPECT_FALSE(check.result);
    ASSERT_FALSE(refusable);
    EXPECT_NE(refusable.Reason().find("the backup is of another enclosure"), std::string::npos)
        << refusable.Reason();
    EXPECT_EQ(rig.f.FlashChanges(), 0U);
    // Only rig.Backup()'s file, so the restore refused before saving the present flash.
    EXPECT_EQ(rig.Backups().size(), 1U) << "nothing saved, nothing written";
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), before);

    // Replace lets the same backup through and writes it.
    const os::Result replaced = rig.window->RestoreBackup(Load(file), OtherEnclosure::Replace);
    ASSERT_TRUE(replaced) << replaced.Reason();
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), saved);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameEnclosure, ::testing::ValuesIn(kEnclosures),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SameEnclosure, TwoReadsOfTheSettingsThatDisagreeWriteNothing) {
    RestoreRig rig(kKXT850);
    const fs::path file = rig.Backup();
    // The second read of the configuration block comes back with a byte inverted.
    emulator::EmulatedDevice& device = rig.f.emulated.Device(rig.path);
    // Clears the count, so the reads made by rig.Backup() do not count toward the fault.
    device.occurrences.clear();
    // A CorruptRead on the second ReadFlashBlock counted from here.
    device.faults.push_back({emulator::Fault::Kind::CorruptRead, "ReadFlashBlock", 2, false, 0});
    rig.f.emulated.bus.ClearLog();

    const os::Result restored = rig.window->RestoreBackup(Load(file));

    ASSERT_FALSE(restored);
    EXPECT_NE(restored.Reason().find("two reads came back different"), std::string::npos)
        << restored.Reason();
    // The mismatch stops the restore before any write.
    EXPECT_EQ(rig.f.FlashChanges(), 0U);
}

}  // namespace
}  // namespace kxt::app
