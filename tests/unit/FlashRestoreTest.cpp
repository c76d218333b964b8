// Writing a saved backup back: through each flash kind's own path, proved by the
// read-back, refused before any request when the file does not fit.
#include "app/FlashRestore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/FlashBackup.h"
#include "os/Sha256.h"
#include "tests/support/OlderPathFixture.h"
#include "tests/support/WindowFixture.h"

namespace kxt::app {
namespace {

namespace fs = std::filesystem;
using testing::WindowFixture;

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> flash) {
    return {flash.begin(), flash.end()};
}

void Overwrite(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One bridge in the engineering window, selected and checked as a user would.
struct RestoreRig {
    WindowFixture f;
    os::DevicePath path;
    TK71xFwTool* window = nullptr;

    explicit RestoreRig(const std::string& device) {
        path = f.Add(device);
        window = &f.Open(WindowMode::Engineering);
        window->DeviceList.index = 0;
        window->UpdateBtnCheck();
        window->AmicLayoutCode = device::kNotAmicLayout;
    }
    // A backup of the flash as it is now, taken as every writing path takes it.
    fs::path Backup() {
        const FlashBackup backup =
            BackUpFlash(*window, path, device::ChipRowOf(window->ChipId()).flash);
        EXPECT_TRUE(backup.result) << backup.result.Reason();
        return backup.file;
    }
    std::vector<fs::path> Backups() {
        std::vector<fs::path> unreadable;
        std::vector<fs::path> files;
        for (const auto& listed : ListBackups(f.emulated.BackupFolder(), unreadable))
            files.push_back(listed.file);
        return files;
    }
};

struct KindCase {
    const char* name;
    std::string device;
    bool resets;
};

class RestoreEveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RestoreEveryKind, WritesTheBackupBackAfterSavingThePresentFlash) {
    RestoreRig rig(GetParam().device);
    const auto original = Bytes(rig.f.Flash(rig.path));
    const fs::path file = rig.Backup();
    auto flash = rig.f.Flash(rig.path);
    for (std::size_t i = 0; i < flash.size(); i += 97)
        flash[i] = static_cast<std::uint8_t>(~flash[i]);
    const auto changed = Bytes(flash);
    rig.f.emulated.bus.ClearLog();

    const os::Result restored = rig.window->RestoreBackup(file);

    ASSERT_TRUE(restored) << restored.Reason();
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), original);
    ASSERT_EQ(rig.Backups().size(), 2U);
    const fs::path newest = rig.Backups().front();
    EXPECT_EQ(newest, rig.window->LastBackup());
    EXPECT_EQ(testing::ReadWholeFile(newest), changed) << "the flash as it was before the restore";
    EXPECT_EQ(rig.f.Count("ResetChip"), GetParam().resets ? 1U : 0U);
}

const std::string kFlash = R"("flash": {"regions": [{"random": 21, "length": 65536}]})";

INSTANTIATE_TEST_SUITE_P(
    Kinds, RestoreEveryKind,
    ::testing::Values(KindCase{"KXT850", R"({"chip": "kxt850", )" + kFlash + "}", true},
                      KindCase{"KXT861", R"({"chip": "kxt861", )" + kFlash + "}", false},
                      KindCase{"ExternalFlash", R"({"chip": "kx40712", )" + kFlash + "}", false},
                      KindCase{"NvramFamily", R"({"chip": "kxr741", )" + kFlash + "}", false},
                      KindCase{"InternalRom",
                               R"({"chip": "kx40714", "needsRomSwitch": false, )" + kFlash + "}",
                               false}),
    [](const auto& test) { return std::string(test.param.name); });

// A file that does not fit is refused with its reason before any request.
struct Refusal {
    const char* name;
    std::function<void(const fs::path& file)> spoil;
    const char* reason;
};

void SetSidecar(const fs::path& file, const std::string& key, const std::string& from,
                const std::string& to) {
    std::string text = Read(SidecarOf(file));
    const auto at = text.find("\"" + key + "\": " + from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, key.size() + 4 + from.size(), "\"" + key + "\": " + to);
    Overwrite(SidecarOf(file), text);
}

// Rewrites the file and its recorded length and digest, as a sound backup of
// other bytes would have them.
void Resize(const fs::path& file, std::size_t length) {
    auto bytes = testing::ReadWholeFile(file);
    const std::string oldSha = os::Sha256Hex(bytes);
    const std::string oldLength = std::to_string(bytes.size());
    bytes.resize(length, 0xFF);
    Overwrite(file, std::string(bytes.begin(), bytes.end()));
    SetSidecar(file, "sha256", "\"" + oldSha + "\"", "\"" + os::Sha256Hex(bytes) + "\"");
    SetSidecar(file, "length", oldLength, std::to_string(length));
}

const std::vector<Refusal> kRefusals{
    {"AnotherChipFamily", [](const fs::path& file) { SetSidecar(file, "class", "13", "10"); },
     "the backup is of a KXT850 Series, the device is a"},
    {"TooShortForTheFlash", [](const fs::path& file) { Resize(file, 32768); },
     "do not fit the flash"},
    {"TooLongForTheFlash", [](const fs::path& file) { Resize(file, 131072); },
     "do not fit the flash"},
    {"ChangedSinceSaved",
     [](const fs::path& file) {
         auto bytes = testing::ReadWholeFile(file);
         bytes[0x1234] ^= 0x01;
         Overwrite(file, std::string(bytes.begin(), bytes.end()));
     },
     "no longer matches the SHA-256 of its sidecar"},
    {"CutShort",
     [](const fs::path& file) {
         auto bytes = testing::ReadWholeFile(file);
         Overwrite(file, std::string(bytes.begin(), bytes.begin() + 1000));
     },
     "its sidecar says 65536"},
    {"NoSidecar", [](const fs::path& file) { fs::remove(SidecarOf(file)); },
     "cannot read its sidecar"},
    {"NotASidecar", [](const fs::path& file) { Overwrite(SidecarOf(file), "{\"time\": 1}"); },
     "is not a backup's sidecar"},
};

class RestoreRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreRefusal, SaysWhyAndSendsNothingThatWrites) {
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    const fs::path file = rig.Backup();
    GetParam().spoil(file);
    const auto before = Bytes(rig.f.Flash(rig.path));
    rig.f.emulated.bus.ClearLog();

    EXPECT_FALSE(CheckBackupFits(file, rig.window->ChipId()));
    const os::Result restored = rig.window->RestoreBackup(file);

    EXPECT_FALSE(restored);
    EXPECT_NE(restored.Reason().find(GetParam().reason), std::string::npos) << restored.Reason();
    EXPECT_TRUE(rig.f.emulated.bus.Log().empty()) << "refused before any request";
    EXPECT_EQ(Bytes(rig.f.Flash(rig.path)), before);
    std::size_t flashFiles = 0;
    for (const auto& entry : fs::directory_iterator(rig.f.emulated.BackupFolder())) {
        flashFiles += entry.path().extension() == ".bin" ? 1 : 0;
    }
    EXPECT_EQ(flashFiles, 1U) << "no second backup for a refused file";
}

INSTANTIATE_TEST_SUITE_P(Files, RestoreRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ListBackups, NewestFirstAndLeavesOutFilesWithoutSidecar) {
    RestoreRig rig(R"({"chip": "kxt850", )" + kFlash + "}");
    const fs::path first = rig.Backup();
    const fs::path second = rig.Backup();
    const fs::path third = rig.Backup();
    std::string error;
    const std::string earlier = RecordFromJson(Read(SidecarOf(first)), error)->time;
    SetSidecar(first, "time", "\"" + earlier + "\"", "\"2099-01-01T00:00:00Z\"");
    Overwrite(rig.f.emulated.BackupFolder() / "stray.bin", "x");
    std::vector<fs::path> unreadable;
    const auto listed = ListBackups(rig.f.emulated.BackupFolder(), unreadable);
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].file, first) << "the latest time";
    EXPECT_EQ(listed[1].file, third) << "the later of two in the same second";
    EXPECT_EQ(listed[2].file, second);
    EXPECT_EQ(unreadable, std::vector<fs::path>{rig.f.emulated.BackupFolder() / "stray.bin"});
}

}  // namespace
}  // namespace kxt::app
