// Where the user's backups go, by the XDG base directory rules.
#include "os/linux/BackupFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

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

}  // namespace
}  // namespace kxt::os::linux_impl
