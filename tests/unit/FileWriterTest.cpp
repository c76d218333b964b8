// The one file writer: whole files or nothing, and never a name that is not a
// regular file replaced.
#include "os/linux/LinuxFileWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/OlderPathFixture.h"

namespace kxt::os::linux_impl {
namespace {

namespace fs = std::filesystem;
using testing::PatternImage;
using testing::ReadWholeFile;
using testing::ScratchDirectory;

std::vector<fs::path> Sorted(std::vector<fs::path> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(LinuxFileWriter, WritesTheBytesAndLeavesNothingElse) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const auto bytes = PatternImage(6);
    ASSERT_TRUE(files.Write(scratch.Path() / "flash.bin", bytes));
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "flash.bin"), bytes);
    EXPECT_EQ(scratch.Entries(), std::vector<fs::path>{scratch.Path() / "flash.bin"});
}

TEST(LinuxFileWriter, ReplacesALongerFileByExactlyTheNewBytes) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const auto target = scratch.Path() / "backup.bin";
    ASSERT_TRUE(files.Write(target, PatternImage(100000, 1)));
    const auto bytes = PatternImage(65536, 2);
    ASSERT_TRUE(files.Write(target, bytes));
    EXPECT_EQ(ReadWholeFile(target), bytes);
    EXPECT_EQ(scratch.Entries(), std::vector<fs::path>{target});
}

TEST(LinuxFileWriter, AMissingFolderFailsWithTheSystemsReason) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const Result written = files.Write(scratch.Path() / "absent" / "flash.bin", PatternImage(16));
    EXPECT_EQ(written.Kind(), FailureKind::File);
    EXPECT_NE(written.Reason().find("No such file or directory"), std::string::npos) << written.Reason();
    EXPECT_TRUE(scratch.Entries().empty());
}

TEST(LinuxFileWriter, AFolderThatCannotTakeFilesLeavesNothingBehind) {
    LinuxFileWriter files;
    EXPECT_FALSE(files.Write("/proc/kxtfw-no-such-folder/backup.bin", PatternImage(16)));
}

// Names that exist and are not regular files, made in a scratch folder.
struct NotAFile {
    const char* name;
    const char* words;  // what the refusal calls it
    std::function<void(const fs::path& target, const fs::path& scratch)> make;
    std::function<void(const fs::path& target)> expectUntouched;
};

void MakeNode(const fs::path& target, mode_t kind) {
    // The numbers of /dev/full: writing to it fails, so a write that reached it shows.
    if (::mknod(target.c_str(), kind | 0600, makedev(1, 7)) != 0) {
        FAIL() << "cannot make the device node " << target << " (needs root): " << std::strerror(errno);
    }
}

void ExpectNode(const fs::path& target, fs::file_type kind) {
    EXPECT_EQ(fs::symlink_status(target).type(), kind) << target;
    struct stat status {};
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_rdev, makedev(1, 7)) << "the node is another one now";
}

const NotAFile kNotFiles[] = {
    {"CharacterDeviceNode", "character device node",
     [](const fs::path& target, const fs::path&) { MakeNode(target, S_IFCHR); },
     [](const fs::path& target) { ExpectNode(target, fs::file_type::character); }},
    {"BlockDeviceNode", "block device node",
     [](const fs::path& target, const fs::path&) { MakeNode(target, S_IFBLK); },
     [](const fs::path& target) { ExpectNode(target, fs::file_type::block); }},
    {"SymbolicLinkToAFile", "symbolic link",
     [](const fs::path& target, const fs::path& scratch) {
         std::ofstream(scratch / "real.bin") << "keep";
         fs::create_symlink(scratch / "real.bin", target);
     },
     [](const fs::path& target) {
         EXPECT_TRUE(fs::is_symlink(target));
         EXPECT_EQ(ReadWholeFile(target.parent_path() / "real.bin"),
                   (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
     }},
    {"DanglingSymbolicLink", "symbolic link",
     [](const fs::path& target, const fs::path& scratch) {
         fs::create_symlink(scratch / "nowhere.bin", target);
     },
     [](const fs::path& target) {
         EXPECT_TRUE(fs::is_symlink(target));
         EXPECT_FALSE(fs::exists(target.parent_path() / "nowhere.bin"));
     }},
    {"Fifo", "FIFO",
     [](const fs::path& target, const fs::path&) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
     [](const fs::path& target) { EXPECT_TRUE(fs::is_fifo(target)); }},
    {"Directory", "directory",
     [](const fs::path& target, const fs::path&) {
         fs::create_directory(target);
         std::ofstream(target / "inside") << "x";
     },
     [](const fs::path& target) {
         EXPECT_TRUE(fs::is_directory(target));
         EXPECT_EQ(ReadWholeFile(target / "inside"), (std::vector<std::uint8_t>{'x'}));
     }},
};

class NotARegularFile : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotARegularFile, IsRefusedWithTheReasonAndLeftAsItWas) {
    ScratchDirectory scratch;
    const fs::path target = scratch.Path() / "target";
    GetParam().make(target, scratch.Path());
    const auto before = Sorted(scratch.Entries());
    LinuxFileWriter files;

    const Result written = files.Write(target, PatternImage(4096));

    EXPECT_EQ(written.Kind(), FailureKind::File);
    EXPECT_NE(written.Reason().find(GetParam().words), std::string::npos) << written.Reason();
    EXPECT_NE(written.Reason().find("not a regular file"), std::string::npos) << written.Reason();
    GetParam().expectUntouched(target);
    EXPECT_EQ(Sorted(scratch.Entries()), before) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile, ::testing::ValuesIn(kNotFiles),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LinuxFileWriter, MakesTheFoldersItIsAskedFor) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    ASSERT_TRUE(files.MakeFolder(scratch.Path() / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(scratch.Path() / "a" / "b"));
    std::ofstream(scratch.Path() / "file") << "x";
    EXPECT_EQ(files.MakeFolder(scratch.Path() / "file" / "c").Kind(), FailureKind::File);
}

TEST(LinuxFileWriter, MakesPrivateFoldersForTheOwnerOnlyAndLeavesExistingOnesAlone) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    fs::create_directory(scratch.Path() / "shared");
    fs::permissions(scratch.Path() / "shared", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
    const fs::path made = scratch.Path() / "shared" / "state" / "backups";
    ASSERT_TRUE(files.MakePrivateFolder(made));
    for (const fs::path& folder : {made, made.parent_path()}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777U, 0700U) << folder;
    }
    struct stat status {};
    ASSERT_EQ(::stat((scratch.Path() / "shared").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0755U);
    EXPECT_TRUE(files.MakePrivateFolder(made));  // a second time: already there
}

TEST(LinuxFileWriter, APrivateFolderWhereAFileStandsIsRefused) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    std::ofstream(scratch.Path() / "file") << "x";
    const Result made = files.MakePrivateFolder(scratch.Path() / "file" / "backups");
    EXPECT_EQ(made.Kind(), FailureKind::File);
    EXPECT_NE(made.Reason().find("not a folder"), std::string::npos) << made.Reason();
}

}  // namespace
}  // namespace kxt::os::linux_impl
