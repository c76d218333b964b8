// The one file writer: whole files or nothing, and never a name that is not a
// regular file replaced.
#include "os/linux/LinuxFileWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/OlderPathFixture.h"

namespace kxt::os::linux_impl {
namespace {

namespace fs = std::filesystem;
using testing::PatternImage;
using testing::ReadWholeFile;
using testing::ScratchDirectory;

// Takes the listing by value and sorts it, so two folder listings compare equal whatever order the
// directory yields its entries in.
std::vector<fs::path> Sorted(std::vector<fs::path> entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The listing holding only the target shows that no temporary was left beside it in the folder.
TEST(LinuxFileWriter, WritesTheBytesAndLeavesNothingElse) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const auto bytes = PatternImage(6);
    ASSERT_TRUE(files.Write(scratch.Path() / "flash.bin", bytes));
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "flash.bin"), bytes);
    EXPECT_EQ(scratch.Entries(), std::vector<fs::path>{scratch.Path() / "flash.bin"});
}

// The 100000-byte file is replaced by 65536 bytes, so a read of exactly the new bytes shows the
// old tail was not kept; the listing shows no second file beside the target.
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

// The writer's reason carries the system's own error text. The listing must stay empty: the
// missing folder "absent" is not created along the way.
TEST(LinuxFileWriter, AMissingFolderFailsWithTheSystemsReason) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const Result written = files.Write(scratch.Path() / "absent" / "flash.bin", PatternImage(16));
    EXPECT_EQ(written.Kind(), FailureKind::File);
    EXPECT_NE(written.Reason().find("No such file or directory"), std::string::npos) << written.Reason();
    EXPECT_TRUE(scratch.Entries().empty());
}

// The folder under /proc does not exist and cannot be made there; only the false result is
// checked.
TEST(LinuxFileWriter, AFolderThatCannotTakeFilesLeavesNothingBehind) {
    LinuxFileWriter files;
    EXPECT_FALSE(files.Write("/proc/kxtfw-no-such-folder/backup.bin", PatternImage(16)));
}

// Names that exist and are not regular files, made in a scratch folder.
struct NotAFile {
    // Becomes the test's name suffix through the generator given to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* words;  // what the refusal calls it
    // Builds the non-regular thing at target; the scratch folder is passed for helpers such as the
    // file a link points to.
    std::function<void(const fs::path& target, const fs::path& scratch)> make;
    // Checks after the refused write that the thing at target is the same kind and still holds
    // what make put there.
    std::function<void(const fs::path& target)> expectUntouched;
};

// Makes a character or block node with owner-only permissions; kind is S_IFCHR or S_IFBLK.
void MakeNode(const fs::path& target, mode_t kind) {
    // The numbers of /dev/full: writing to it fails, so a write that reached it shows.
    if (::mknod(target.c_str(), kind | 0600, makedev(1, 7)) != 0) {
        // FAIL() returns from this helper only; the calling test is already marked failed.
        FAIL() << "cannot make the device node " << target << " (needs root): " << std::strerror(errno);
    }
}

void ExpectNode(const fs::path& target, fs::file_type kind) {
    // symlink_status does not follow links, so a link put in the node's place is seen as a link,
    // not as what it points to.
    EXPECT_EQ(fs::symlink_status(target).type(), kind) << target;
    struct stat status {};
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    // The same kind alone could be a fresh node; matching device numbers shows it is the one made.
    EXPECT_EQ(status.st_rdev, makedev(1, 7)) << "the node is another one now";
}

// Six names that exist and are not regular files; each entry pairs how to make it with how to see
// that it was left alone.
const NotAFile kNotFiles[] = {
    {"CharacterDeviceNode", "character device node",
     [](const fs::path& target, const fs::path&) { MakeNode(target, S_IFCHR); },
     [](const fs::path& target) { ExpectNode(target, fs::file_type::character); }},
    {"BlockDeviceNode", "block device node",
     [](const fs::path& target, const fs::path&) { MakeNode(target, S_IFBLK); },
     [](const fs::path& target) { ExpectNode(target, fs::file_type::block); }},
    {"SymbolicLinkToAFile", "symbolic link",
     [](const fs::path& target, const fs::path& scratch) {
         // The temporary stream is destroyed at the end of this statement, so "keep" is flushed to
         // disk before the link to it is made.
         std::ofstream(scratch / "real.bin") << "keep";
         fs::create_symlink(scratch / "real.bin", target);
     },
     [](const fs::path& target) {
         EXPECT_TRUE(fs::is_symlink(target));
         // The link's destination still holding "keep" shows the writer did not write through the
         // link.
         EXPECT_EQ(ReadWholeFile(target.parent_path() / "real.bin"),
                   (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
     }},
    {"DanglingSymbolicLink", "symbolic link",
     [](const fs::path& target, const fs::path& scratch) {
         fs::create_symlink(scratch / "nowhere.bin", target);
     },
     [](const fs::path& target) {
         EXPECT_TRUE(fs::is_symlink(target));
         // The link still dangles: the writer did not create the file it points to.
         EXPECT_FALSE(fs::exists(target.parent_path() / "nowhere.bin"));
     }},
    {"Fifo", "FIFO",
     [](const fs::path& target, const fs::path&) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
     [](const fs::path& target) { EXPECT_TRUE(fs::is_fifo(target)); }},
    {"Directory", "directory",
     [](const fs::path& target, const fs::path&) {
         fs::create_directory(target);
         // A file inside shows the folder was neither replaced nor emptied.
         std::ofstream(target / "inside") << "x";
     },
     [](const fs::path& target) {
         EXPECT_TRUE(fs::is_directory(target));
         EXPECT_EQ(ReadWholeFile(target / "inside"), (std::vector<std::uint8_t>{'x'}));
     }},
};

class NotARegularFile : public ::testing::TestWithParam<NotAFile> {};

// before is taken after make, so helper files such as real.bin are counted; any extra name
// afterwards is a leftover temporary.
TEST_P(NotARegularFile, IsRefusedWithTheReasonAndLeftAsItWas) {
    ScratchDirectory scratch;
    const fs::path target = scratch.Path() / "target";
    GetParam().make(target, scratch.Path());
    const auto before = Sorted(scratch.Entries());
    LinuxFileWriter files;

    const Result written = files.Write(target, PatternImage(4096));

    EXPECT_EQ(written.Kind(), FailureKind::File);
    // The reason must name both the kind, as words gives it, and the general refusal "not a
    // regular file".
    EXPECT_NE(written.Reason().find(GetParam().words), std::string::npos) << written.Reason();
    EXPECT_NE(written.Reason().find("not a regular file"), std::string::npos) << written.Reason();
    GetParam().expectUntouched(target);
    EXPECT_EQ(Sorted(scratch.Entries()), before) << "a temporary file was left behind";
}

// Test names come from each entry's name, such as Kinds/NotARegularFile.Fifo.
INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile, ::testing::ValuesIn(kNotFiles),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LinuxFileWriter, MakesTheFoldersItIsAskedFor) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    // Both levels are made in one call: a does not exist beforehand.
    ASSERT_TRUE(files.MakeFolder(scratch.Path() / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(scratch.Path() / "a" / "b"));
    std::ofstream(scratch.Path() / "file") << "x";
    // A regular file in the middle of the path cannot hold a folder, so the call fails with
    // FailureKind::File.
    EXPECT_EQ(files.MakeFolder(scratch.Path() / "file" / "c").Kind(), FailureKind::File);
}

TEST(LinuxFileWriter, MakesPrivateFoldersForTheOwnerOnlyAndLeavesExistingOnesAlone) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    fs::create_directory(scratch.Path() / "shared");
    // shared is set to 0755 explicitly so the umask plays no part; it must keep exactly these
    // bits.
    fs::permissions(scratch.Path() / "shared", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
    const fs::path made = scratch.Path() / "shared" / "state" / "backups";
    ASSERT_TRUE(files.MakePrivateFolder(made));
    // made.parent_path() is state: each level the call creates gets 0700, not only the last.
    for (const fs::path& folder : {made, made.parent_path()}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777U, 0700U) << folder;
    }
    struct stat status {};
    ASSERT_EQ(::stat((scratch.Path() / "shared").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0755U);
    // The second call finds both folders already there and still succeeds.
    EXPECT_TRUE(files.MakePrivateFolder(made));  // a second time: already there
}

TEST(LinuxFileWriter, APrivateFolderWhereAFileStandsIsRefused) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    std::ofstream(scratch.Path() / "file") << "x";
    const Result made = files.MakePrivateFolder(scratch.Path() / "file" / "backups");
    EXPECT_EQ(made.Kind(), FailureKind::File);
    // The reason names the file in the way as "not a folder".
    EXPECT_NE(made.Reason().find("not a folder"), std::string::npos) << made.Reason();
}

TEST(LinuxFileWriter, AReplacedFileKeepsItsPermissions) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const fs::path target = scratch.Path() / "dump.bin";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(files.Write(target, PatternImage(32)));
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // Masking with 07777 rather than 0777 also checks that no setuid, setgid or sticky bit was
    // added.
    EXPECT_EQ(status.st_mode & 07777U, 0600U);
    EXPECT_EQ(ReadWholeFile(target), PatternImage(32));
}

// Every length a file name may have, up to the file system's 255 bytes.
class NameLength : public ::testing::TestWithParam<std::size_t> {};

// Each name is GetParam() copies of 'n', from one byte to 255; the listing must hold only the
// target, so any temporary used beside it is gone too.
TEST_P(NameLength, IsWritten) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const fs::path target = scratch.Path() / std::string(GetParam(), 'n');
    ASSERT_TRUE(files.Write(target, PatternImage(16)));
    EXPECT_EQ(scratch.Entries(), std::vector<fs::path>{target});
}

INSTANTIATE_TEST_SUITE_P(UpToTheLimit, NameLength, ::testing::Values(1, 200, 247, 248, 250, 255));

// Copies the characters without a terminating zero: Text("{}") is two bytes.
std::vector<std::uint8_t> Text(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(LinuxFileWriter, ABackupPairIsWrittenWholeIntoARealFolder) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    const auto flash = PatternImage(70000);
    const auto sidecar = Text("{}");
    const std::array<FileContent, 2> pair{
        {{scratch.Path() / "b.bin", flash}, {scratch.Path() / "b.json", sidecar}}};
    ASSERT_TRUE(files.WriteBackup(pair));
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "b.bin"), flash);
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "b.json"), sidecar);
    // Only the two named files remain: no temporary of either is left.
    EXPECT_EQ(Sorted(scratch.Entries()),
              Sorted({scratch.Path() / "b.bin", scratch.Path() / "b.json"}));
}

TEST(LinuxFileWriter, ABackupIntoAFolderThatIsASymbolicLinkIsRefused) {
    ScratchDirectory scratch;
    LinuxFileWriter files;
    fs::create_directory(scratch.Path() / "elsewhere");
    // backups is a link to elsewhere, so the backup's folder is a symbolic link.
    fs::create_directory_symlink(scratch.Path() / "elsewhere", scratch.Path() / "backups");
    const auto flash = PatternImage(16);
    const std::array<FileContent, 1> backup{{{scratch.Path() / "backups" / "b.bin", flash}}};
    const Result written = files.WriteBackup(backup);
    EXPECT_EQ(written.Kind(), FailureKind::File);
    EXPECT_NE(written.Reason().find("symbolic link"), std::string::npos) << written.Reason();
    // The refusal comes before anything is written: the folder the link points to stays empty.
    EXPECT_TRUE(fs::is_empty(scratch.Path() / "elsewhere"));
    // Other files may go through a linked folder: the user named it.
    EXPECT_TRUE(files.Write(scratch.Path() / "backups" / "dump.bin", flash));
}

// The system calls of the real writer, with one that fails where a test says.
int gFailingFsyncs = 0;
// Each of these counters is reset by the test that installs the hook before it is read.
int gRenames = 0;
// Every call fails, so a count of 1 shows the writer stopped at the first failed sync rather than
// trying again.
int FailingFsync(int fd) {
    ++gFailingFsyncs;
    static_cast<void>(fd);
    // EIO is set so the writer has a system reason to put in its failure.
    errno = EIO;
    return -1;
}
// Passes the call on to the real rename, counting it so a test can show whether a rename was
// reached.
int CountingRename(int folder, const char* from, const char* to, unsigned flags) {
    ++gRenames;
    return RealFileSystemCalls().rename(folder, from, to, flags);
}

TEST(LinuxFileWriter, AFailedSyncFailsTheWriteAndLeavesNoFile) {
    ScratchDirectory scratch;
    FileSystemCalls calls = RealFileSystemCalls();
    calls.fsync = FailingFsync;
    calls.rename = CountingRename;
    LinuxFileWriter files(calls);
    // Reset after the writer is built and before the write, so only this write's calls are
    // counted.
    gFailingFsyncs = gRenames = 0;
    const Result written = files.Write(scratch.Path() / "flash.bin", PatternImage(64));
    EXPECT_EQ(written.Kind(), FailureKind::File);
    EXPECT_NE(written.Reason().find("syncing the file"), std::string::npos) << written.Reason();
    EXPECT_EQ(gFailingFsyncs, 1);
    // A count of 0 shows the failed sync came before any rename.
    EXPECT_EQ(gRenames, 0) << "a file that may not be on the disk never takes the name";
    EXPECT_TRUE(scratch.Entries().empty());

    // A replaced file stays as it was; a pair gets neither file.
    std::ofstream(scratch.Path() / "old.bin") << "old";
    // The failed sync leaves the old file and its three bytes in place.
    EXPECT_FALSE(files.Write(scratch.Path() / "old.bin", PatternImage(64)));
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "old.bin"), Text("old"));
    const auto flash = PatternImage(16);
    const std::array<FileContent, 2> pair{
        {{scratch.Path() / "b.bin", flash}, {scratch.Path() / "b.json", flash}}};
    EXPECT_FALSE(files.WriteBackup(pair));
    // Neither file of the pair appears, and no temporary from any of the three writes is left.
    EXPECT_EQ(scratch.Entries(), std::vector<fs::path>{scratch.Path() / "old.bin"});
}

// New files hold a device's flash, settings or serial number: their owner's alone,
// whatever the umask; a replaced file keeps its own permissions (above).
TEST(LinuxFileWriter, NewFilesAreForTheirOwnerOnly) {
    ScratchDirectory scratch;
    // umask(0) takes away the mask, so any bit the writer asks for beyond the owner's would show.
    const mode_t mask = ::umask(0);
    const Result written = LinuxFileWriter().Write(scratch.Path() / "recording.json", Text("{}"));
    ::umask(mask);
    // The old umask is restored before this first ASSERT, which could return early and leave the
    // mask changed for later tests.
    ASSERT_TRUE(written) << written.Reason();
    struct stat status {};
    ASSERT_EQ(::stat((scratch.Path() / "recording.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777U, 0600U);
}

// False both for a descriptor that is not a folder and when fstat fails.
bool IsFolder(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

int gFolderSyncs = 0;
// File syncs go to the real fsync, so only the folder's sync fails; the count records how many
// folder syncs were tried.
int FolderSyncFails(int fd) {
    if (!IsFolder(fd)) {
        return ::fsync(fd);
    }
    ++gFolderSyncs;
    errno = EIO;
    return -1;
}

// The names have reached the folder but may not be on the disk: not saved.
TEST(LinuxFileWriter, AFailingFolderSyncFailsTheWrite) {
    ScratchDirectory scratch;
    FileSystemCalls calls = RealFileSystemCalls();
    calls.fsync = FolderSyncFails;
    LinuxFileWriter files(calls);
    gFolderSyncs = 0;
    const auto flash = PatternImage(16);
    const std::array<FileContent, 2> pair{
        {{scratch.Path() / "b.bin", flash}, {scratch.Path() / "b.json", flash}}};
    const Result backup = files.WriteBackup(pair);
    EXPECT_EQ(backup.Kind(), FailureKind::File);
    EXPECT_NE(backup.Reason().find("syncing the folder"), std::string::npos) << backup.Reason();
    const Result dump = files.Write(scratch.Path() / "dump.bin", flash);
    EXPECT_EQ(dump.Kind(), FailureKind::File);
    EXPECT_NE(dump.Reason().find("syncing the folder"), std::string::npos) << dump.Reason();
    // Two failing calls make two folder syncs: each stopped at its first failed folder sync.
    EXPECT_EQ(gFolderSyncs, 2);
}

// What another program puts at the target while the bytes go out (on the file's
// own sync, after the target was first looked at).
fs::path gTarget;
const char* gPutThere = nullptr;
// Acts only on a file's sync and only while nothing is at gTarget; symlink_status counts a
// dangling link as present, so it fires at most once per run. For a backup, gTarget is b.bin, the
// first file of the pair.
int PutSomethingThereOnSync(int fd) {
    if (!IsFolder(fd) && gPutThere != nullptr && !fs::exists(fs::symlink_status(gTarget))) {
        if (std::string_view(gPutThere) == "FIFO") {
            ::mkfifo(gTarget.c_str(), 0600);
        } else {
            // The link points at elsewhere.bin, which does not exist; writing through it would
            // create that file.
            fs::create_symlink(gTarget.parent_path() / "elsewhere.bin", gTarget);
        }
    }
    return ::fsync(fd);
}

struct BecameDuringWrite {
    const char* what;  // gPutThere
    const char* kind;  // as the refusal calls it
    // When true, the thing appears at b.bin during WriteBackup; otherwise at dump.bin during
    // Write.
    bool backup;       // the first file of a backup rather than a plain file
};

class TargetThatBecame : public ::testing::TestWithParam<BecameDuringWrite> {};

TEST_P(TargetThatBecame, IsLeftAloneAndTheWriteRefused) {
    ScratchDirectory scratch;
    FileSystemCalls calls = RealFileSystemCalls();
    calls.fsync = PutSomethingThereOnSync;
    LinuxFileWriter files(calls);
    // gTarget is shared with the hook above and with OtherWriterFirst below, so each test sets it
    // before its write.
    gTarget = scratch.Path() / (GetParam().backup ? "b.bin" : "dump.bin");
    gPutThere = GetParam().what;
    const auto flash = PatternImage(64);
    const std::array<FileContent, 2> pair{
        {{scratch.Path() / "b.bin", flash}, {scratch.Path() / "b.json", flash}}};
    bool taken = false;
    const Result written =
        GetParam().backup ? files.WriteBackup(pair, &taken) : files.Write(gTarget, flash);
    // Cleared at once so the hook puts nothing anywhere during later syncs.
    gPutThere = nullptr;
    EXPECT_EQ(written.Kind(), FailureKind::File);
    if (GetParam().backup) {
        // In a backup only taken is checked, not the reason's wording.
        EXPECT_TRUE(taken) << "the name went to something else: the caller takes another";
    } else {
        EXPECT_NE(written.Reason().find(GetParam().kind), std::string::npos) << written.Reason();
    }
    const fs::file_status left = fs::symlink_status(gTarget);
    EXPECT_EQ(left.type(), std::string_view(GetParam().what) == "FIFO" ? fs::file_type::fifo
                                                                        : fs::file_type::symlink);
    EXPECT_FALSE(fs::exists(scratch.Path() / "elsewhere.bin")) << "written through the link";
    // Only the intruding thing remains: neither the target's bytes nor b.json nor any temporary is
    // left.
    EXPECT_EQ(Sorted(scratch.Entries()), std::vector<fs::path>{gTarget}) << "nothing else left";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TargetThatBecame,
    ::testing::Values(BecameDuringWrite{"FIFO", "a FIFO", false},
                      BecameDuringWrite{"link", "a symbolic link", false},
                      BecameDuringWrite{"FIFO", "a FIFO", true},
                      BecameDuringWrite{"link", "a symbolic link", true}),
    [](const auto& test) {
        // Names such as FIFOInAFile or linkInABackup.
        return std::string(test.param.what) + (test.param.backup ? "InABackup" : "InAFile");
    });

// Two programs chose the same backup name; the other one takes it first, between
// this one's choice and its rename. Its backup stays whole; this one is told.
std::vector<std::uint8_t> gOthersFlash;
// Before this writer's first rename, another writer puts a whole backup at gTarget and b.json,
// then the rename goes ahead; the exchange empties gOthersFlash first, so it happens once only.
int OtherWriterFirst(int folder, const char* from, const char* to, unsigned flags) {
    if (!gOthersFlash.empty()) {
        const std::vector<std::uint8_t> flash = std::exchange(gOthersFlash, {});
        const std::vector<std::uint8_t> sidecar = Text("other's");
        const std::array<FileContent, 2> others{
            {{gTarget, flash}, {gTarget.parent_path() / "b.json", sidecar}}};
        // A failed inner backup fails this rename with -1.
        if (!LinuxFileWriter().WriteBackup(others)) {
            return -1;
        }
    }
    return RealFileSystemCalls().rename(folder, from, to, flags);
}

TEST(LinuxFileWriter, ABackupNameAnotherWriterTookFirstIsNotReplaced) {
    ScratchDirectory scratch;
    FileSystemCalls calls = RealFileSystemCalls();
    calls.rename = OtherWriterFirst;
    gTarget = scratch.Path() / "b.bin";
    gOthersFlash = PatternImage(64, 7);
    const auto flash = PatternImage(64, 1);
    const auto sidecar = Text("mine");
    const std::array<FileContent, 2> pair{
        {{scratch.Path() / "b.bin", flash}, {scratch.Path() / "b.json", sidecar}}};
    bool taken = false;
    // The writer is given the rename hook; gTarget is b.bin, the first file of the pair.
    const Result written = LinuxFileWriter(calls).WriteBackup(pair, &taken);
    EXPECT_FALSE(written);
    EXPECT_TRUE(taken);
    // Seed 7 is the other writer's image, so b.bin was not replaced by this writer's seed-1 image.
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "b.bin"), PatternImage(64, 7));
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "b.json"), Text("other's"));
    // This writer's sidecar "mine" and its temporaries are all gone.
    EXPECT_EQ(Sorted(scratch.Entries()),
              Sorted({scratch.Path() / "b.bin", scratch.Path() / "b.json"}));
}

// A temporary of ours, as a run leaves it when it is killed while it writes.
fs::path TemporaryOf(const fs::path& folder, pid_t writer) {
    // A name in the form the writer's temporaries use: a leading dot, kxtfw, the writer's process
    // id and a six-character suffix, ending in .tmp.
    const fs::path name = folder / (".kxtfw-" + std::to_string(writer) + "-a1B2c3.tmp");
    std::ofstream(name) << "cut short";
    return name;
}

TEST(LinuxFileWriter, TemporariesOfRunsThatEndedAreRemovedAndNothingElse) {
    ScratchDirectory scratch;
    // A process that has ended: a child reaped at once.
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    const fs::path stale = TemporaryOf(scratch.Path(), ended);
    // The parent of the test process is alive, so its temporary must stay.
    const fs::path running = TemporaryOf(scratch.Path(), ::getppid());
    const fs::path mine = TemporaryOf(scratch.Path(), ::getpid());
    std::vector<fs::path> others;
    // Names close to the form but not of it: a process id that is not a number, a four-character
    // suffix, no leading dot, another pattern and an unrelated file; each must stay.
    for (const char* name : {".kxtfw-x-a1B2c3.tmp", ".kxtfw-1-a1B2.tmp", "kxtfw-1-a1B2c3.tmp",
                             ".flash.bin.a1B2c3", "notes.txt"}) {
        others.push_back(scratch.Path() / name);
        std::ofstream(others.back()) << "keep";
    }
    RemoveStaleTemporaries(scratch.Path());
    EXPECT_FALSE(fs::exists(stale));
    others.push_back(running);
    others.push_back(mine);
    // Only the temporary of the ended process is gone; those of the live parent and of this
    // process are kept with the others.
    EXPECT_EQ(Sorted(scratch.Entries()), Sorted(others));
}

}  // namespace
}  // namespace kxt::os::linux_impl
