// What kxtfw-gadget leaves at exit goes through the program's file writer: the
// gadget runs as root, so whatever waits at the names must not be written through.
#include "gadget/SavedState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "emulator/Scenario.h"
#include "os/linux/LinuxFileWriter.h"

namespace kxt::gadget {
namespace {

namespace fs = std::filesystem;

class SavedState : public ::testing::Test {
protected:
    void SetUp() override {
        emulator::LoadScenarioText(R"({"devices": [{"id": "bridge", "chip": "kxt850"}]})",
                                   "gadget test", ".", bus_);
        device_ = bus_.Devices().front();
        folder_ = fs::temp_directory_path() /
                  ("kxtfw-gadget-state-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // A command, so that the log has a line.
        os::OpenResult opened = bus_.Open(device_->path, os::ShareMode::Shared);
        std::array<std::uint8_t, 12> inquiry{0x12, 0, 0, 0, 36};
        std::array<std::uint8_t, 36> answer{};
        os::ScsiCommand command;
        command.cdb = inquiry;
        command.dataIn = answer;
        opened.handle->Submit(command);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string Contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    emulator::VirtualClock clock_;
    emulator::EmulatedBus bus_{clock_};
    emulator::EmulatedDevice* device_ = nullptr;
    fs::path folder_;
    os::linux_impl::LinuxFileWriter files_;
};

TEST_F(SavedState, WritesTheLogAndEachDevicesFlash) {
    device_->chip.Flash().Bytes()[0x10] = 0xA5;
    ASSERT_TRUE(SaveTrace(bus_, files_, folder_ / "trace.log"));
    ASSERT_TRUE(SaveFlashes(bus_, files_, folder_ / "flash"));

    const auto flash = device_->chip.Flash().Bytes();
    EXPECT_EQ(Contents(folder_ / "flash" / "bridge.bin"), std::string(flash.begin(), flash.end()));
    const std::string log = Contents(folder_ / "trace.log");
    EXPECT_EQ(log, emulator::FormatLogLine(bus_.Log().front()) + "\n");
}

// A link or a FIFO at a name is refused and left as it was: no write through it,
// no wait on it.
TEST_F(SavedState, WritesThroughNothingLeftAtTheNames) {
    const fs::path victim = folder_ / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, folder_ / "trace.log");
    fs::create_directories(folder_ / "flash");
    ASSERT_EQ(::mkfifo((folder_ / "flash" / "bridge.bin").c_str(), 0600), 0);

    const os::Result trace = SaveTrace(bus_, files_, folder_ / "trace.log");
    const os::Result flash = SaveFlashes(bus_, files_, folder_ / "flash");
    EXPECT_FALSE(trace);
    EXPECT_FALSE(flash);
    EXPECT_EQ(Contents(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(folder_ / "trace.log"));
    EXPECT_TRUE(fs::is_fifo(folder_ / "flash" / "bridge.bin"));
}

}  // namespace
}  // namespace kxt::gadget
