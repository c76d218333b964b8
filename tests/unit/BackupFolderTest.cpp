// Where the user's backups go, by the XDG base directory rules.
#include "os/linux/BackupFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "tests/support/ScratchDirectory.h"

namespace kxt::os::linux_impl {
namespace {

struct FolderCase {
    const char* stateHome;
    const char* home;
    const char* expected;  // "" when there is none
};

const std::vector<FolderCase> kCases{
    {"/var/lib/u/state", "/home/u", "/var/lib/u/state/kxtfw/backups"},
    {nullptr, "/home/u", "/home/u/.local/state/kxtfw/backups"},
    {"", "/home/u", "/home/u/.local/state/kxtfw/backups"},
    {"relative/state", "/home/u", "/home/u/.local/state/kxtfw/backups"},
    {nullptr, nullptr, ""},
    {nullptr, "", ""},
    {nullptr, "not/absolute", ""},
    {"/s", nullptr, "/s/kxtfw/backups"},
};

TEST(BackupFolder, FollowsTheStateHomeElseTheHomeFolder) {
    for (const FolderCase& c : kCases) {
        EXPECT_EQ(BackupFolderOf(c.stateHome, c.home), std::filesystem::path(c.expected))
            << (c.stateHome ? c.stateHome : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

// The states a backups folder may be found in, each made for real in a scratch
// folder, and whether a backup may go there.
struct FolderState {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> make;
    const char* refusal;  // nullptr: trusted
};

void MakeWithMode(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

const std::vector<FolderState> kFolderStates{
    {"Private", [](const auto& f) { MakeWithMode(f, 0700); }, nullptr},
    {"ReadableByOthers", [](const auto& f) { MakeWithMode(f, 0755); }, nullptr},
    {"WorldWritable", [](const auto& f) { MakeWithMode(f, 0777); }, "may be written by others (mode 0777)"},
    {"GroupWritable", [](const auto& f) { MakeWithMode(f, 0770); }, "may be written by others (mode 0770)"},
    {"StickyWorldWritable", [](const auto& f) { MakeWithMode(f, 01777); }, "may be written by others"},
    {"SymbolicLinkToAPrivateFolder",
     [](const auto& f) {
         MakeWithMode(f.parent_path() / "real", 0700);
         std::filesystem::create_directory_symlink(f.parent_path() / "real", f);
     },
     "is a symbolic link"},
    {"SymbolicLinkToAWorldWritableFolder",
     [](const auto& f) {
         MakeWithMode(f.parent_path() / "real", 0777);
         std::filesystem::create_directory_symlink(f.parent_path() / "real", f);
     },
     "is a symbolic link"},
    {"AFile", [](const auto& f) { std::ofstream(f) << "x"; }, ", not a folder"},
    {"Missing", [](const auto&) {}, "No such file or directory"},
};

class BackupFolderState : public ::testing::TestWithParam<FolderState> {};

TEST_P(BackupFolderState, ABackupGoesOnlyIntoTheUsersOwnFolder) {
    testing::ScratchDirectory scratch;
    const std::filesystem::path folder = scratch.Path() / "backups";
    GetParam().make(folder);
    const std::vector<std::uint8_t> flash(64, 0x5A);
    const std::array<FileContent, 2> pair{{{folder / "b.bin", flash}, {folder / "b.json", flash}}};

    const Result checked = CheckBackupFolder(folder);
    const Result written = LinuxFileWriter().WriteBackup(pair);

    if (GetParam().refusal == nullptr) {
        ASSERT_TRUE(checked) << checked.Reason();
        ASSERT_TRUE(written) << written.Reason();
        return;
    }
    EXPECT_FALSE(checked);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.Kind(), FailureKind::File);
    EXPECT_NE(written.Reason().find(GetParam().refusal), std::string::npos) << written.Reason();
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(folder / "b.bin", error)) << "nothing written";
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "real" / "b.bin", error));
}

INSTANTIATE_TEST_SUITE_P(States, BackupFolderState, ::testing::ValuesIn(kFolderStates),
                         [](const auto& test) { return std::string(test.param.name); });

// Another user's folder cannot be made without privileges: the verdict is shown on
// the folder's status as lstat gives it.
TEST(BackupFolderState, AnotherUsersFolderIsRefused) {
    struct stat status {};
    status.st_mode = S_IFDIR | 0700;
    status.st_uid = 1000;
    EXPECT_TRUE(FolderIsUsers("/f", status, 1000));
    const Result refused = FolderIsUsers("/f", status, 1001);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Reason().find("belongs to user 1000, not to you (user 1001)"), std::string::npos)
        << refused.Reason();
}

// The folders above the backups folder, judged on their status as stat gives it
// (another user's cannot be made without privileges).
TEST(FoldersAbove, BelongToTheUserOrRootAndOthersMayWriteOnlyWithTheStickyBit) {
    const struct {
        uid_t owner;
        mode_t mode;
        const char* refusal;  // nullptr: safe
    } cases[] = {
        {1000, 0700, nullptr},
        {1000, 0755, nullptr},
        {0, 0755, nullptr},
        {0, 01777, nullptr},  // as /tmp
        {1000, 01777, nullptr},
        {1002, 0755, "which belongs to user 1002, not to you (user 1000) or root"},
        {1002, 01777, "which belongs to user 1002"},
        {1000, 0777, "which others may write to (mode 0777)"},
        {0, 0775, "which others may write to (mode 0775)"},
        {1000, 0757, "which others may write to (mode 0757)"},
    };
    for (const auto& c : cases) {
        struct stat status {};
        status.st_mode = S_IFDIR | c.mode;
        status.st_uid = c.owner;
        const Result judged = FolderAboveIsSafe("/h/u/.local/state/kxtfw/backups", "/h/u/.local",
                                                status, 1000);
        SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(judged) << judged.Reason();
            continue;
        }
        ASSERT_FALSE(judged);
        EXPECT_NE(judged.Reason().find(std::string("lies in /h/u/.local, ") + c.refusal),
                  std::string::npos)
            << judged.Reason();
    }
}

// Keeps HOME as a test sets it until the test ends.
class HomeFolder {
public:
    explicit HomeFolder(const std::filesystem::path& home) {
        if (const char* old = std::getenv("HOME")) {
            old_ = old;
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    HomeFolder(const HomeFolder&) = delete;
    HomeFolder& operator=(const HomeFolder&) = delete;
    ~HomeFolder() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> old_;
};

// A folder between the home folder and the backups that others may write to: they
// could put another folder, and other backups, in the backups' place. Writing,
// listing and restoring all refuse it; what lies above the home folder is the
// system's and is not judged.
TEST(FoldersAbove, OneThatOthersMayWriteToStopsWritingAndReading) {
    testing::ScratchDirectory scratch;
    const std::filesystem::path above = scratch.Path() / "open-to-all";
    const std::filesystem::path home = above / "home";
    const std::filesystem::path state = home / "state";
    const std::filesystem::path folder = state / "kxtfw" / "backups";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(above.c_str(), 0777), 0);
    const HomeFolder homeFolder(home);
    const std::vector<std::uint8_t> flash(64, 0x5A);
    const std::array<FileContent, 2> pair{{{folder / "b.bin", flash}, {folder / "b.json", flash}}};

    ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
    const Result written = LinuxFileWriter().WriteBackup(pair);
    const Result listed = LinuxFileReader().TrustFolder(folder);
    for (const Result& refused : {written, listed, CheckBackupFolder(folder)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.Kind(), FailureKind::File);
        EXPECT_NE(refused.Reason().find("lies in " + std::filesystem::canonical(state).string() +
                                        ", which others may write to (mode 0777)"),
                  std::string::npos)
            << refused.Reason();
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing written";

    // Closed again, it takes backups; the open folder above the home folder is not judged.
    ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
    EXPECT_TRUE(LinuxFileWriter().WriteBackup(pair));
    EXPECT_TRUE(LinuxFileReader().TrustFolder(folder));
    // With the home folder elsewhere, every folder up to the root is judged.
    const HomeFolder elsewhere(scratch.Path() / "somewhere-else");
    const Result outsideHome = CheckBackupFolder(folder);
    ASSERT_FALSE(outsideHome);
    EXPECT_NE(outsideHome.Reason().find("lies in " + std::filesystem::canonical(above).string() +
                                        ", which others may write"),
              std::string::npos)
        << outsideHome.Reason();
}

// Backups hold an enclosure's settings: 0600 whatever the umask, and a backup put
// over a file that was open to others closes it.
TEST(BackupFolderState, BackupsAndSidecarsAreForTheirOwnerOnly) {
    testing::ScratchDirectory scratch;
    const std::filesystem::path folder = scratch.Path();
    std::ofstream(folder / "b.json") << "old";
    ASSERT_EQ(::chmod((folder / "b.json").c_str(), 0644), 0);
    const mode_t mask = ::umask(0);
    const std::vector<std::uint8_t> flash(64, 0x5A);
    const std::array<FileContent, 2> pair{{{folder / "b.bin", flash}, {folder / "b.json", flash}}};
    const Result written = LinuxFileWriter().WriteBackup(pair);
    ::umask(mask);
    ASSERT_TRUE(written) << written.Reason();
    for (const char* name : {"b.bin", "b.json"}) {
        struct stat status {};
        ASSERT_EQ(::stat((folder / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U) << name;
    }
}

}  // namespace
}  // namespace kxt::os::linux_impl
