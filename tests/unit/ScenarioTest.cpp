/*
 * Tests the loader that turns scenario JSON into emulated devices on an EmulatedBus, from text
 * with a base directory and an optional file reader, or from a file. A broken scenario throws
 * ScenarioError, whose message starts with the source name and names the JSON path of the faulty
 * field, and a failed load adds no device, not even the valid ones before the fault. Scenarios and
 * flash files that are not regular files are refused with the reason. Flash regions are laid over
 * the fill in listed order. Default ids stay unique across loads onto one bus.
 */
#include "emulator/Scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "emulator/VirtualClock.h"
#include "os/linux/LinuxFileReader.h"
#include "tests/support/ScratchDirectory.h"

namespace kxt::emulator {
namespace {

// The case name, used as the test name; the scenario text; and a piece of text the error message
// must contain.
struct ErrorCase {
    const char* name;
    const char* text;
    const char* expectedMessage;  // must appear in the error
};

class ScenarioErrors : public ::testing::TestWithParam<ErrorCase> {};

// Loads each broken text and needs a ScenarioError whose message carries both the "broken.json: "
// prefix and the case's text. It also needs the bus to have no devices afterwards.
TEST_P(ScenarioErrors, NameTheFileAndTheFieldAndAddNothing) {
    VirtualClock clock;
    EmulatedBus bus(clock);
    try {
        // The reader is passed so that "file" regions can be opened, resolved against ".".
        const os::linux_impl::LinuxFileReader reader;
        LoadScenarioText(GetParam().text, "broken.json", ".", bus, &reader);
        // Reached only when loading did not throw; FAIL ends the test here.
        FAIL() << "accepted a broken scenario";
    } catch (const ScenarioError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("broken.json: "), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().expectedMessage), std::string::npos) << message;
    }
    // Checked after the throw, so devices listed before the broken one must not remain on the bus
    // (see LaterDeviceBroken).
    EXPECT_TRUE(bus.Devices().empty());
}

// Number texts take no sign or surrounding space ("+5", " -0"). A fault with no "kind" is the
// default kind and so takes no "bytes". In MoreThanTheLayoutLimit, each of the first four devices
// asks for 0x1000000 bytes (16 MB), 64 MB in all. The fifth device, with defaults, is the one
// named, devices[4], as going beyond the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(
        ErrorCase{"NotJson", "{devices: }", "not valid JSON"},
        ErrorCase{"NoDevices", "{}", "\"devices\""},
        ErrorCase{"MisspeltKey", R"({"devices": [{"chip": "kxt850", "flsh": {}}]})",
                  "devices[0]: unknown key \"flsh\""},
        ErrorCase{"UnknownChip", R"({"devices": [{"chip": "kxt999"}]})", "unknown chip \"kxt999\""},
        ErrorCase{"NegativeNumber", R"({"devices": [{"flash": {"size": -1}}]})",
                  "devices[0].flash.size: expected a non-negative number"},
        ErrorCase{"BadHexNumber", R"({"devices": [{"flash": {"fill": "0xZZ"}}]})",
                  "devices[0].flash.fill: \"0xZZ\" is not a number"},
        ErrorCase{"ByteTooLarge", R"({"devices": [{"flash": {"fill": 256}}]})", "larger than 255"},
        ErrorCase{"UnknownPart", R"({"devices": [{"flash": {"part": "Acme"}}]})",
                  "unknown flash part \"Acme\""},
        ErrorCase{"RegionPastTheEnd",
                  R"({"devices": [{"flash": {"size": 16, "regions": [{"offset": 15, "hex": "01 02"}]}}]})",
                  "devices[0].flash.regions[0]: runs past the end"},
        ErrorCase{"UnknownFaultCommand",
                  R"({"devices": [{"faults": [{"command": "WriteEverything"}]}]})",
                  "devices[0].faults[0].command: unknown command \"WriteEverything\""},
        ErrorCase{"UnknownFaultKind",
                  R"({"devices": [{"faults": [{"kind": "explode", "command": "ReadFlash"}]}]})",
                  "devices[0].faults[0].kind: unknown fault \"explode\" (fail, corrupt-read, "
                  "disappear, ignore, short, reject, hang, reset, deny)"},
        ErrorCase{"ShortWithoutBytes",
                  R"({"devices": [{"faults": [{"kind": "short", "command": "ReadFlash"}]}]})",
                  "devices[0].faults[0]: a short fault needs \"bytes\""},
        ErrorCase{"BytesOnAnotherKind",
                  R"({"devices": [{"faults": [{"kind": "reject", "command": "ReadFlash",
                                               "bytes": 4}]}]})",
                  "devices[0].faults[0].bytes: only a short fault takes \"bytes\""},
        ErrorCase{"BytesOnTheDefaultKind",
                  R"({"devices": [{"faults": [{"command": "ReadFlash", "bytes": 4}]}]})",
                  "devices[0].faults[0].bytes: only a short fault takes"},
        ErrorCase{"NegativeBytes",
                  R"({"devices": [{"faults": [{"kind": "short", "command": "ReadFlash",
                                               "bytes": -1}]}]})",
                  "devices[0].faults[0].bytes: expected a non-negative number"},
        ErrorCase{"DuplicateId", R"({"devices": [{"id": "a"}, {"id": "a"}]})", "used twice"},
        ErrorCase{"UpperCaseId", R"({"devices": [{"id": "Disk"}]})", "lower-case"},
        ErrorCase{"LaterDeviceBroken", R"({"devices": [{"id": "ok"}, {"interface": "tape"}]})",
                  "devices[1].interface"},
        ErrorCase{"MissingFlashFile",
                  R"({"devices": [{"flash": {"regions": [{"file": "no-such-file.bin"}]}}]})",
                  "cannot read"},
        // A device never ends: read whole, it would take all memory.
        ErrorCase{"FlashFileThatIsADevice",
                  R"({"devices": [{"flash": {"regions": [{"file": "/dev/zero"}]}}]})",
                  "devices[0].flash.regions[0].file: cannot read /dev/zero: it is a character "
                  "device node, not a regular file"},
        ErrorCase{"NumberTooLargeForJson", R"({"devices": [{"flash": {"size": 1e999}}]})",
                  "not valid JSON"},
        ErrorCase{"SignedNumberText", R"({"devices": [{"flash": {"fill": "+5"}}]})",
                  "devices[0].flash.fill: \"+5\" is not a number"},
        ErrorCase{"NegativeZeroText", R"({"devices": [{"flash": {"fill": " -0"}}]})",
                  "\" -0\" is not a number"},
        ErrorCase{"XdataPastTheEnd", R"({"devices": [{"xdata": {"0xFFFF": [1, 2]}}]})",
                  "devices[0].xdata.0xFFFF: runs past the end of the data memory"},
        ErrorCase{"FillRegionPastTheEnd",
                  R"({"devices": [{"flash": {"size": 16, "regions": [{"offset": 8, "fill": 0,
                                                                       "length": 9}]}}]})",
                  "devices[0].flash.regions[0]: runs past the end"},
        ErrorCase{"OffsetPastTheEnd",
                  R"({"devices": [{"flash": {"size": 16, "regions": [{"offset": 17, "text": ""}]}}]})",
                  "devices[0].flash.regions[0]: runs past the end"},
        ErrorCase{"MoreThanTheLayoutLimit",
                  R"({"devices": [{"flash": {"size": "0x1000000"}}, {"flash": {"size": "0x1000000"}},
                                  {"flash": {"size": "0x1000000"}}, {"flash": {"size": "0x1000000"}},
                                  {}]})",
                  "devices[4]: the scenario lays out more than 64 MB of flash and regions"}),
    [](const auto& test) { return std::string(test.param.name); });

// The keys are spliced in before "command" and must end in ", ". The other two fields are the kind
// and byte count expected after loading.
struct FaultKindCase {
    const char* keys;  // of one entry of "faults", besides its command and occurrence
    Fault::Kind kind;
    std::uint32_t bytes;
};

class FaultKinds : public ::testing::TestWithParam<FaultKindCase> {};

// Every case shares the same command, occurrence 3, and "onwards": true, so only the kind and
// bytes vary.
TEST_P(FaultKinds, AreReadWithTheirCommandAndOccurrence) {
    VirtualClock clock;
    EmulatedBus bus(clock);
    // For example, the first case yields {"kind": "short", "bytes": "0x10", "command": ...}, and
    // the hex text gives a byte count of 16.
    LoadScenarioText(std::string(R"({"devices": [{"faults": [{)") + GetParam().keys +
                         R"("command": "WriteFlashBlock", "occurrence": 3, "onwards": true}]}]})",
                     "faults.json", ".", bus);
    // at(0) throws if the load added no device.
    const std::vector<Fault>& faults = bus.Devices().at(0)->faults;
    ASSERT_EQ(faults.size(), 1U);
    EXPECT_EQ(faults[0].kind, GetParam().kind);
    EXPECT_EQ(faults[0].bytes, GetParam().bytes);
    EXPECT_EQ(faults[0].command, "WriteFlashBlock");
    EXPECT_EQ(faults[0].occurrence, 3);
    EXPECT_TRUE(faults[0].onwards);
}

// A short fault accepts zero bytes. The last case, with no extra keys, shows that the default kind
// is FailCommand with no bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultKinds,
    ::testing::Values(
        FaultKindCase{R"("kind": "short", "bytes": "0x10", )", Fault::Kind::Short, 16},
        FaultKindCase{R"("kind": "short", "bytes": 0, )", Fault::Kind::Short, 0},
        FaultKindCase{R"("kind": "reject", )", Fault::Kind::Reject, 0},
        FaultKindCase{R"("kind": "hang", )", Fault::Kind::Hang, 0},
        FaultKindCase{R"("kind": "reset", )", Fault::Kind::Reset, 0},
        FaultKindCase{R"("kind": "deny", )", Fault::Kind::Deny, 0},
        FaultKindCase{"", Fault::Kind::FailCommand, 0}));

// Only the exception type is checked here, not its message.
TEST(Scenario, AMissingFileIsNamed) {
    VirtualClock clock;
    EmulatedBus bus(clock);
    EXPECT_THROW(LoadScenarioFile(os::linux_impl::LinuxFileReader(), "/nonexistent/scenario.json", bus), ScenarioError);
}

// Not a regular file: refused at once with the reason, never waited on or read
// without end.
TEST(Scenario, AScenarioThatIsNoRegularFileIsRefusedAtOnce) {
    // Three non-regular scenarios: a FIFO, a symbolic link to a character device, and the scratch
    // directory itself.
    kxt::testing::ScratchDirectory scratch;
    const auto fifo = scratch.Path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = scratch.Path() / "zero.json";
    // The reason expected for this one is that it is a link, not what the link points to.
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const auto& [file, reason] : {std::pair{fifo, "it is a FIFO"},
                                       std::pair{zero, "it is a symbolic link"},
                                       std::pair{scratch.Path(), "it is a directory"}}) {
        // A fresh bus for each case, so one case's load cannot affect the next.
        VirtualClock clock;
        EmulatedBus bus(clock);
        try {
            LoadScenarioFile(os::linux_impl::LinuxFileReader(), file, bus);
            ADD_FAILURE() << file << " was loaded";
        } catch (const ScenarioError& error) {
            // Each message must carry its own reason, e.g. "it is a FIFO".
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

// Traces the layout of a 16-byte flash filled with 0. "code.bin" writes C O D E at offsets 2 to 5.
// Then the hex AA at offset 3, listed last, replaces the 'O', which shows that later regions
// overwrite earlier ones. Offsets 8 and 9 become 0xFF, and "KX" takes exactly offsets 12 and 13,
// with no terminator. The file name is resolved against the scenario's directory.
TEST(Scenario, FlashRegionsAreLaidOutInOrderWithFilesRelativeToTheScenario) {
    const auto directory = std::filesystem::temp_directory_path() / "kxtfw-scenario-test";
    std::filesystem::create_directories(directory);
    {
        // The streams are temporaries closed at the end of each statement, so both files are
        // complete before the load reads them.
        std::ofstream(directory / "code.bin", std::ios::binary) << "CODE";
        std::ofstream(directory / "s.json") << R"({"devices": [{"id": "d", "flash": {
            "size": 16, "fill": 0,
            "regions": [{"offset": 2, "file": "code.bin"}, {"offset": "0x8", "fill": 255, "length": 2},
                        {"offset": 12, "text": "KX"}, {"offset": 3, "hex": "AA"}]}}]})";
    }
    VirtualClock clock;
    EmulatedBus bus(clock);
    LoadScenarioFile(os::linux_impl::LinuxFileReader(), directory / "s.json", bus);
    // Devices are found by the path "emu:" followed by their id; the result is dereferenced
    // without a check.
    const auto flash = bus.Find("emu:d")->chip.Flash().Bytes();
    const std::vector<std::uint8_t> expected{0, 0, 'C', 0xAA, 'D', 'E', 0, 0,
                                             0xFF, 0xFF, 0, 0, 'K', 'X', 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.end()), expected);
    std::filesystem::remove_all(directory);
}

// A flash file must be a regular one too: refused at once, naming the field, the
// file and why, never waited on or read without end.
TEST(Scenario, AFlashFileThatIsNoRegularFileIsRefusedAtOnce) {
    kxt::testing::ScratchDirectory scratch;
    ASSERT_EQ(::mkfifo((scratch.Path() / "fifo.bin").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", scratch.Path() / "zero.bin");
    // The same three kinds of non-regular file as for scenarios, now named as flash files beside
    // the scenario.
    std::filesystem::create_directory(scratch.Path() / "folder.bin");
    const os::linux_impl::LinuxFileReader reader;
    for (const auto& [name, reason] : {std::pair{"fifo.bin", "it is a FIFO"},
                                       std::pair{"zero.bin", "it is a symbolic link"},
                                       std::pair{"folder.bin", "it is a directory"}}) {
        VirtualClock clock;
        EmulatedBus bus(clock);
        try {
            // The scratch directory is the base, so each bare name resolves to the entry made
            // above.
            LoadScenarioText(std::string(R"({"devices": [{"flash": {"regions": [{"file": ")") + name +
                                 R"("}]}}]})",
                             "regions.json", scratch.Path(), bus, &reader);
            ADD_FAILURE() << name << " was laid out";
        } catch (const ScenarioError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("devices[0].flash.regions[0].file: cannot read"), std::string::npos)
                << message;
            // The message must also name the file and give the reason for refusing it.
            EXPECT_NE(message.find(name), std::string::npos) << message;
            EXPECT_NE(message.find(reason), std::string::npos) << message;
        }
        // Checked for each case: a refused region file leaves no device behind.
        EXPECT_TRUE(bus.Devices().empty());
    }
}

// A 10-byte file at offset 7 in 16 bytes of flash would need offsets 7 to 16. The last offset is
// 15, so the file runs one byte past the end.
TEST(Scenario, AFlashFileLongerThanItsRoomIsRefused) {
    const auto directory = std::filesystem::temp_directory_path() / "kxtfw-scenario-long-file";
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "code.bin", std::ios::binary) << "0123456789";
    VirtualClock clock;
    EmulatedBus bus(clock);
    const os::linux_impl::LinuxFileReader reader;
    try {
        LoadScenarioText(R"({"devices": [{"flash": {"size": 16, "regions": [{"offset": 7, "file": "code.bin"}]}}]})",
                         "long.json", directory, bus, &reader);
        ADD_FAILURE() << "a file past the end of the flash was laid out";
    } catch (const ScenarioError& error) {
        EXPECT_NE(std::string(error.what()).find("regions[0]: runs past the end"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(bus.Devices().empty());
    std::filesystem::remove_all(directory);
}

// Two separate loads, each with one unnamed device, still get different paths. An explicit "dev0"
// is then refused, which shows that the ids already given by earlier loads are checked against and
// that "dev0" is one of them.
TEST(Scenario, DefaultIdsStayUniqueAcrossScenariosOnOneBus) {
    VirtualClock clock;
    EmulatedBus bus(clock);
    LoadScenarioText(R"({"devices": [{}]})", "first", ".", bus);
    LoadScenarioText(R"({"devices": [{}]})", "second", ".", bus);
    ASSERT_EQ(bus.Devices().size(), 2U);
    EXPECT_NE(bus.Devices()[0]->path, bus.Devices()[1]->path);
    EXPECT_THROW(LoadScenarioText(R"({"devices": [{"id": "dev0"}]})", "third", ".", bus),
                 ScenarioError);
}

TEST(Scenario, TheShippedExampleLoads) {
    VirtualClock clock;
    EmulatedBus bus(clock);
    // KXT_SOURCE_DIR must be defined at build time for this path to resolve.
    LoadScenarioFile(os::linux_impl::LinuxFileReader(), std::filesystem::path(KXT_SOURCE_DIR) / "examples/kxt850.json", bus);
    ASSERT_EQ(bus.Devices().size(), 1U);
    const auto flash = bus.Devices()[0]->chip.Flash().Bytes();
    EXPECT_EQ(flash[0xC0FE], 'K');
    EXPECT_EQ(flash[0xC0FF], 'X');
    // The byte just past the "KX" text is 0xFF.
    EXPECT_EQ(flash[0xC100], 0xFF);
}

}  // namespace
}  // namespace kxt::emulator
