// Where the user's backups go, by the XDG base directory rules.
#include "os/linux/BackupFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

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
