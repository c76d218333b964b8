// The build steps behind the embedded firmware: the stand-in generator and the
// check that keeps a broken image out of the program, which a firmware folder's
// images pass through too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "os/linux/LinuxFileReader.h"
#include "resources/FirmwareFolder.h"

namespace kxt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Both the generator test and the embedding cases start from this committed KXT850 image. The
// generator's output must match it byte for byte.
const fs::path kCommittedStandIn =
    fs::path(KXT_SOURCE_DIR) / "resources" / "firmware" / "KXT850" / "FW6701.bin";

Bytes ReadFile(const fs::path& file) {
    // If the file cannot be opened, the stream's buffer yields end-of-file at once, so a missing
    // file reads as an empty vector.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, const Bytes& bytes) {
    // Parent folders are made first, so a nested path such as images/KXT850/FW6701.bin can be
    // written into an empty test folder.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct ToolRun {
    // This is the raw value std::system returns, not the exit code, so the tests only compare it
    // with zero.
    int status;
    std::string output;
};

// Runs the command through the shell with stdout and stderr sent to tool.log in the test folder,
// then reads the log back so a failed expectation can print what the tool said.
ToolRun RunTool(const std::string& arguments, const fs::path& directory) {
    const fs::path log = directory / "tool.log";
    // The log path is wrapped in single quotes for the shell, so it cannot itself contain a single
    // quote.
    const std::string command = arguments + " >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const Bytes output = ReadFile(log);
    return {status, std::string(output.begin(), output.end())};
}

class FirmwareTools : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name depends only on the test's name and repeats between runs. remove_all
        // first clears whatever an interrupted earlier run left there.
        directory_ = fs::temp_directory_path() /
                     ("kxt-firmware-tools-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    fs::path directory_;
};

TEST_F(FirmwareTools, CommittedStandInIsWhatTheGeneratorMakes) {
    const fs::path made = directory_ / "FW6701.bin";
    // The generator writes into the test folder. A nonzero status stops the test at once and
    // prints the tool's log.
    const ToolRun run =
        RunTool(std::string("'") + KXT_STANDIN_TOOL + "' '" + made.string() + "'", directory_);
    ASSERT_EQ(run.status, 0) << run.output;
    const Bytes generated = ReadFile(made);
    // 49408 is 0xC100. The KXT850 rows below depend on this length: the checksum byte at 0xBFFF,
    // the marker at 0xBFF0, and the final 'K','X' at 0xC0FE and 0xC0FF.
    EXPECT_EQ(generated.size(), 49408U);
    EXPECT_TRUE(generated == ReadFile(kCommittedStandIn))
        << "regenerate resources/firmware/KXT850/FW6701.bin with kxt_make_standin";
}

// The stand-in's bytes shaped as a KXT861 image of `size` bytes: a configuration
// block closed by "KX", then code.
void MakeKXT861(Bytes& bytes, std::size_t size) {
    // resize keeps existing bytes and fills only new ones with 0x5A. For example, 0x9000 cuts the
    // 49408-byte image to 36864 bytes with no new bytes, while 65537 adds 16129 bytes of 0x5A.
    // Bytes 126 and 127 then close a 128-byte configuration block with "KX".
    bytes.resize(size, 0x5A);
    bytes[126] = 'K';
    bytes[127] = 'X';
}

struct BrokenImageCase {
    // Names the case; the generated test name is taken from it.
    const char* name;
    // The folder under images the file is placed in, which the tool and the folder reader treat as
    // the image's type.
    const char* type;
    // Applied to a fresh copy of the committed image before it is written.
    std::function<void(Bytes&)> damage;
    const char* problem;  // expected in the message; empty when the image must pass
    // Defaults to the KXT850 image's name; KXT861 and older-path rows set their own.
    const char* fileName = "FW6701.bin";
};

class EmbeddingCheck : public FirmwareTools,
                       public ::testing::WithParamInterface<BrokenImageCase> {};

// Writes the damaged image to images/<type>/<fileName> and runs the embedding tool on that single
// file. A failing run must name the file and the problem, and it must leave no output source
// behind.
TEST_P(EmbeddingCheck, FailsTheBuildNamingFileAndProblem) {
    const BrokenImageCase& c = GetParam();
    Bytes image = ReadFile(kCommittedStandIn);
    ASSERT_EQ(image.size(), 49408U);
    c.damage(image);
    const fs::path file = directory_ / "images" / c.type / c.fileName;
    WriteFile(file, image);
    const fs::path output = directory_ / "EmbeddedImages.cpp";

    const ToolRun run = RunTool(std::string("'") + KXT_EMBED_TOOL + "' '" + output.string() +
                                    "' --stand-in '" + file.string() + "'",
                                directory_);

    // An empty problem marks a row that must pass. The tool must then exit with status zero and
    // write its output.
    if (*c.problem == '\0') {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::exists(output));
        return;
    }
    EXPECT_NE(run.status, 0);
    // Both the full path and the problem text must appear, so a maintainer can find the image from
    // the build log alone.
    EXPECT_NE(run.output.find(file.string()), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.problem), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(output)) << "nothing may be embedded from a broken image";
}

// The same image in a firmware folder: refused for the same reason, or used.
TEST_P(EmbeddingCheck, FolderRefusesTheSameImageForTheSameReason) {
    // The same damaged file read as part of a folder. A sound image is listed once with its path,
    // type and exact bytes. A broken one appears only under refused, with a reason containing the
    // same text the tool printed.
    const BrokenImageCase& c = GetParam();
    Bytes image = ReadFile(kCommittedStandIn);
    c.damage(image);
    const fs::path folder = directory_ / "images";
    const fs::path file = folder / c.type / c.fileName;
    WriteFile(file, image);

    // The reader is given the images folder, the parent of the type folders, with a freshly built
    // file reader.
    const resources::FirmwareFolder read =
        resources::ReadFirmwareFolder(os::linux_impl::LinuxFileReader{}, folder);

    if (*c.problem == '\0') {
        ASSERT_EQ(read.images.size(), 1U);
        EXPECT_EQ(read.images[0].file, file);
        EXPECT_EQ(read.images[0].type, c.type);
        EXPECT_TRUE(read.images[0].bytes == image);
        EXPECT_TRUE(read.refused.empty());
        return;
    }
    EXPECT_TRUE(read.images.empty());
    ASSERT_EQ(read.refused.size(), 1U);
    EXPECT_EQ(read.refused[0].file, file);
    EXPECT_NE(read.refused[0].reason.find(c.problem), std::string::npos) << read.refused[0].reason;
}

INSTANTIATE_TEST_SUITE_P(
    Images, EmbeddingCheck,
    ::testing::Values(
        BrokenImageCase{"SoundImage", "KXT850", [](Bytes&) {}, ""},
        BrokenImageCase{"OneCodeBitFlipped", "KXT850", [](Bytes& b) { b[0x1234] ^= 0x10; },
                        "stored checksum 0x9B65 differs from computed"},
        BrokenImageCase{"ChecksumByteChanged", "KXT850", [](Bytes& b) { b[0xBFFF] = 0x66; },
                        "stored checksum 0x9B66 differs from computed 0x9B65"},
        BrokenImageCase{"NoMarker", "KXT850", [](Bytes& b) { b[0xBFF3] = 0x00; },
                        "marker 55 AA AA 55 missing at 0xBFF0"},
        BrokenImageCase{"NoSignature", "KXT850", [](Bytes& b) { b[0xC0FF] = 'Y'; },
                        "does not end in \"KX\""},
        BrokenImageCase{"TooShort", "KXT850", [](Bytes& b) { b.pop_back(); },
                        "size 49407 bytes is below 49408"},
        BrokenImageCase{"TooLong", "KXT850", [](Bytes& b) { b.resize(65537, 0); },
                        "size 65537 bytes exceeds the 65536-byte flash"},
        BrokenImageCase{"LargestAllowed", "KXT850", [](Bytes& b) { b.resize(65536, 0); }, ""},
        BrokenImageCase{"UnknownType", "KXT999", [](Bytes&) {}, "unknown image type \"KXT999\""},
        BrokenImageCase{"EmptyImage", "FW", [](Bytes& b) { b.clear(); }, "is empty"},
        // The name becomes a C++ string literal in the generated source.
        BrokenImageCase{"QuoteInName", "FW", [](Bytes&) {}, "image names use", "FW\"1.bin"},
        BrokenImageCase{"NameNoChipAsksFor", "KXT850", [](Bytes&) {}, "no chip asks for Latest",
                        "Latest.bin"},
        // KXT861: a configuration block closed by "KX", then code, within the flash.
        BrokenImageCase{"KXT861Sound", "KXT861", [](Bytes& b) { MakeKXT861(b, 0x9000); }, "",
                        "FW1802.bin"},
        BrokenImageCase{"KXT861ThreeBytes", "KXT861", [](Bytes& b) { b.resize(3); },
                        "size 3 bytes leaves no room for code", "FW1802.bin"},
        BrokenImageCase{"KXT861BlockAlone", "KXT861", [](Bytes& b) { MakeKXT861(b, 128); },
                        "size 128 bytes leaves no room for code", "FW1802.bin"},
        BrokenImageCase{"KXT861TooLong", "KXT861", [](Bytes& b) { MakeKXT861(b, 65537); },
                        "size 65537 bytes exceeds the 65536-byte flash", "FW1802.bin"},
        BrokenImageCase{"KXT861WithoutSignature", "KXT861",
                        [](Bytes& b) {
                            // Builds a 4096-byte KXT861 image, then replaces the second signature
                            // byte, so the block at 0 no longer ends in "KX".
                            MakeKXT861(b, 4096);
                            b[127] = 'Y';
                        },
                        "configuration block at 0x0000 does not end in \"KX\"", "FW1802.bin"},
        BrokenImageCase{"KXT861BlankCode", "KXT861",
                        [](Bytes& b) {
                            // All 4096 bytes become 0xFF first. MakeKXT861 keeps that size, so it
                            // changes only bytes 126 and 127, and every code byte after the block
                            // stays 0xFF.
                            b.assign(4096, 0xFF);
                            MakeKXT861(b, 4096);
                        },
                        "holds no code after its configuration block (every byte 0xFF)",
                        "FW1802.bin"},
        // The older paths' images: named for their path, within its sizes, with code.
        BrokenImageCase{"OlderImageSound", "FW", [](Bytes&) {}, "", "FW719.bin"},
        BrokenImageCase{"OlderImageThreeBytes", "FW", [](Bytes& b) { b.resize(3); },
                        "size 3 bytes is outside 512 to 1048576", "FW719.bin"},
        BrokenImageCase{"OlderImageAllZeros", "FW", [](Bytes& b) { b.assign(4096, 0); },
                        "holds no code (every byte 0x00)", "FW719.bin"},
        BrokenImageCase{"NvramImageWithinItsSettings", "FW", [](Bytes& b) { b.resize(4096); },
                        "size 4096 bytes is outside 4097", "FW741A.bin"},
        BrokenImageCase{"NvramImageBlankAfterItsSettings", "FW",
                        [](Bytes& b) {
                            // resize cuts the 49408-byte image to 8192 bytes. The fill then sets
                            // bytes 4096 to 8191 to 0xFF, so everything after the first 4 KB is
                            // blank while the first 4 KB keeps its content.
                            b.resize(8192);
                            std::fill(b.begin() + 4096, b.end(), 0xFF);
                        },
                        "holds no code after its first 4 KB", "FW741B.bin"},
        BrokenImageCase{"OlderImageOfNoPath", "FW", [](Bytes&) {},
                        "no update path takes an FW image named FW999", "FW999.bin"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kxt
