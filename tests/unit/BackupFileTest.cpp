/*
 * Checks UnusedFileName, which returns the first free name in a folder: base plus extension, then
 * base-1, base-2 and so on.
 */
#include "app/BackupFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/OlderPathFixture.h"

namespace kxt::app {
namespace {

using testing::ScratchDirectory;

TEST(UnusedFileName, CountsUpPastNamesThatAreTaken) {
    ScratchDirectory scratch;
    EXPECT_EQ(UnusedFileName(scratch.Path(), "nvram", ".bak"), scratch.Path() / "nvram.bak");
    // With nvram.bak and nvram-1.bak both present, the count moves on to nvram-2.bak.
    std::ofstream(scratch.Path() / "nvram.bak") << "1";
    std::ofstream(scratch.Path() / "nvram-1.bak") << "2";
    EXPECT_EQ(UnusedFileName(scratch.Path(), "nvram", ".bak"), scratch.Path() / "nvram-2.bak");
}

TEST(UnusedFileName, ALinkTakesItsNameEvenWhenItLeadsNowhere) {
    ScratchDirectory scratch;
    // The link points at nothing, yet it still holds the name, so the check must look at the link
    // itself, not its target.
    std::filesystem::create_symlink(scratch.Path() / "nowhere", scratch.Path() / "nvram.bak");
    EXPECT_EQ(UnusedFileName(scratch.Path(), "nvram", ".bak"), scratch.Path() / "nvram-1.bak");
}

}  // namespace
}  // namespace kxt::app
