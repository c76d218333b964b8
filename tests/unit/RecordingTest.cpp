// A session's recording and its replay: bytes written compactly and read back
// exactly, the document read back as written, serial numbers hidden, and a replay
// that answers as recorded until the program asks for something else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <cerrno>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "emulator/VirtualClock.h"
#include "recording/ByteText.h"
#include "recording/Recorder.h"
#include "recording/Recording.h"
#include "recording/Replayer.h"
#include "tests/support/RecordedCommands.h"
#include "setup/RequestStack.h"

namespace kxt::recording {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a run of a single byte value, the input that PackBits shrinks the most.
std::vector<std::uint8_t> Repeated(std::size_t count, std::uint8_t byte) {
    return std::vector<std::uint8_t>(count, byte);
}

// Counts up from 0 in uint8_t, wrapping after 255. Counting(257) ends FF 00, so no two
// neighbouring bytes are equal and the data has no run to shrink.
std::vector<std::uint8_t> Counting(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Concatenates the parts in order, to build data that mixes runs and literal stretches.
std::vector<std::uint8_t> Joined(std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Round-trips each case with the limit set to its exact size, so a decoder that produced one extra
// byte would be refused. The sizes 256 and 257 pin where the text switches from hex to PackBits.
// The joined cases put literal stretches and runs side by side, with lengths just past 128, the
// most a single PackBits run or literal stretch may hold, so they have to be split.
TEST(ByteTextTest, ReadsBackEveryKindOfDataAsWritten) {
    const std::vector<std::vector<std::uint8_t>> cases{
        {},
        {0x12, 0x00, 0x00, 0x00, 0x24, 0x00},
        Counting(256),          // the longest hex
        Counting(257),          // the shortest packed, no runs at all
        Repeated(65536, 0xFF),  // erased flash
        Joined({Counting(130), Repeated(129, 0), {7}, Repeated(2, 9), Counting(3)}),
        Joined({Repeated(300, 0xAA), Counting(255), Repeated(3, 1)}),
    };
    for (const auto& bytes : cases) {
        const std::string text = BytesToText(bytes);
        // Only the first 80 characters of the text go into a failure message, because the erased
        // case alone runs to well over a thousand characters.
        EXPECT_EQ(BytesFromText(text, bytes.size()), bytes) << text.substr(0, 80);
    }
}

TEST(ByteTextTest, WritesShortDataAsHexAndShrinksRuns) {
    // Short data is written as uppercase hex pairs separated by single spaces, with no prefix;
    // HexText writes the same form.
    EXPECT_EQ(BytesToText(std::vector<std::uint8_t>{0x12, 0xAB, 0x00}), "12 AB 00");
    EXPECT_EQ(HexText(Counting(3)), "00 01 02");
    // Worked: 65536 bytes make 512 runs of 128, which is 1024 packed bytes and 1368 base64 digits.
    // With the 9-character prefix that is 1377 characters, under the 1638 allowed below.
    const std::string erased = BytesToText(Repeated(65536, 0xFF));
    EXPECT_THAT(erased, StartsWith("packbits:"));
    // Two bytes per run of 128, then base64: about a fiftieth of the hex.
    EXPECT_LT(erased.size(), 65536U / 40);
}

TEST(ByteTextTest, RefusesWhatIsNeitherFormOrUnpacksPastTheLimit) {
    // Each text here is refused for its form alone, since the limit of 1 << 20 bytes is far above
    // anything they could unpack to. The list covers odd digit counts, non-hex digits, other
    // separators, broken base64, and packed bytes that promise more than follows.
    for (const char* text : {"1", "12 3", "GG", "12-34", "packbits:A", "packbits:AB=C",
                             "packbits:/w==",  // a run without its byte
                             "packbits:Aw==",  // four literal bytes promised, none there
                             "packbits:****"}) {
        EXPECT_EQ(BytesFromText(text, 1 << 20), std::nullopt) << text;
    }
    // 0x81 0xFF: a run of 128 bytes, over a limit of 100.
    EXPECT_EQ(BytesFromText("packbits:gf8=", 100), std::nullopt);
    // The same run passes once the limit equals its length, so the limit is inclusive.
    EXPECT_EQ(BytesFromText("packbits:gf8=", 128), Repeated(128, 0xFF));
    // The limit binds hex text too: here three bytes meet a limit of two.
    EXPECT_EQ(BytesFromText("00 01 02", 2), std::nullopt);
}

// Every command built here is addressed to emu:bridge.
RecordedRequest Command(std::string name, std::vector<std::uint8_t> cdb,
                        os::DataDirection direction, std::vector<std::uint8_t> data) {
    return kxt::testing::RecordedCommand("emu:bridge", std::move(name), std::move(cdb), direction,
                                         std::move(data));
}

// An errorCode of 0 records a successful open; any other value records that error, as the EACCES
// refusal test below uses.
RecordedRequest Open(os::DevicePath device, int errorCode = 0) {
    RecordedRequest open;
    open.kind = RequestKind::Open;
    open.device = std::move(device);
    open.completion.errorCode = errorCode;
    return open;
}

// The replay tests depend on this order: an open of emu:bridge, an Inquiry reading 4 bytes, then a
// 4096-byte WriteFlashBlock. The device rejects that write after 35 ms with check condition, sense
// 5/24/00 and nothing transferred. The notice is tied to a count of 2 requests. The two listings
// are a Disk listing with the bridge and an empty Cdrom listing.
Recording SampleRecording() {
    Recording recording;
    recording.program = "kxtfw";
    recording.versionText = "kxtfw 0.2";
    recording.standInImages = true;
    recording.kernel = "6.1.0";
    recording.emulated = true;
    recording.command = {"update", "--yes"};
    os::ListedInterface bridge;
    bridge.path = "emu:bridge";
    bridge.sysfsPath = "/sys/devices/usb2/2-1";
    bridge.serial = "sha256:0123456789abcdef";
    bridge.nodes = {"/dev/sdb", "/dev/sg1"};
    recording.listings.push_back({os::InterfaceKind::Disk, 0, {bridge}});
    recording.listings.push_back({os::InterfaceKind::Cdrom, 0, {}});
    recording.requests.push_back(Open("emu:bridge"));
    recording.requests.push_back(
        Command("Inquiry", {0x12, 0, 0, 0, 4, 0}, os::DataDirection::In, {0x00, 0x80, 0x06, 0x02}));
    RecordedRequest rejected =
        Command("WriteFlashBlock", {0xDF, 0x02}, os::DataDirection::Out, Counting(4096));
    rejected.completion.scsiStatus = os::kScsiStatusCheckCondition;
    rejected.completion.sense = os::SenseCode{5, 0x24, 0};
    rejected.completion.transferred = 0;
    rejected.milliseconds = 35;
    recording.requests.push_back(rejected);
    recording.notices.push_back({2, os::kDeviceRemoveComplete});
    recording.ending = RecordedEnding{3, "The chip already updated!!\n", ""};
    return recording;
}

TEST(RecordingDocumentTest, ReadsBackWhatItWrote) {
    const Recording written = SampleRecording();
    // One pass through the text form and back. The checks sample fields of each kind, including
    // the 4096 bytes, which are long enough to be packed, and the optional ending.
    const Recording read = RecordingFromText(RecordingToText(written));

    EXPECT_EQ(read.command, written.command);
    ASSERT_EQ(read.listings.size(), 2U);
    EXPECT_EQ(read.listings[0].interfaces[0].nodes, written.listings[0].interfaces[0].nodes);
    EXPECT_EQ(read.listings[1].kind, os::InterfaceKind::Cdrom);
    ASSERT_EQ(read.requests.size(), 3U);
    EXPECT_EQ(read.requests[0].kind, RequestKind::Open);
    EXPECT_EQ(read.requests[1].dataIn, written.requests[1].dataIn);
    const RecordedRequest& rejected = read.requests[2];
    EXPECT_EQ(rejected.dataOut, Counting(4096));
    EXPECT_EQ(rejected.completion.sense, (os::SenseCode{5, 0x24, 0}));
    EXPECT_EQ(rejected.completion.scsiStatus, os::kScsiStatusCheckCondition);
    EXPECT_EQ(rejected.milliseconds, 35);
    ASSERT_EQ(read.notices.size(), 1U);
    EXPECT_EQ(read.notices[0].afterRequests, 2U);
    ASSERT_TRUE(read.ending.has_value());
    EXPECT_EQ(read.ending->exitStatus, 3);
    EXPECT_EQ(read.ending->standardOutput, "The chip already updated!!\n");
}

TEST(RecordingDocumentTest, NamesTheFieldThatDoesNotFit) {
    const std::string good = RecordingToText(SampleRecording());
    // Each case changes one field of a valid document in place and expects the reader to throw
    // runtime_error with a message naming where it stopped. Requests, listings and notices are
    // counted from 1, so request 2 is the Inquiry and listing 2 is the Cdrom one. Raising the
    // Inquiry's length from 4 to 5 leaves its 4 bytes of data short.
    const struct {
        std::string from, to, named;
    } cases[] = {
        {"\"kxtfwRecording\": 1", "\"kxtfwRecording\": 2", "version 2"},
        {"\"direction\": \"in\"", "\"direction\": \"sideways\"", "request 2: \"direction\""},
        {"\"sense\": \"5/24/00\"", "\"sense\": \"5/24\"", "request 3: \"sense\""},
        {"\"length\": 4,", "\"length\": 5,", "request 2: its data does not fit"},
        {"\"length\": 4,", "\"length\": -4,", "request 2: \"length\""},
        {"\"cdb\": \"12", "\"cdb\": \"1", "request 2: \"cdb\""},
        {"\"kind\": \"cdrom\"", "\"kind\": \"tape\"", "listing 2: \"kind\""},
        {"\"code\": 32772", "\"code\": \"x\"", "notice 1: \"code\""},
    };
    for (const auto& unfit : cases) {
        std::string text = good;
        // Only the first match is replaced. The ASSERT stops the case if the written text no
        // longer contains the pattern, so an unchanged document is never passed off as a test.
        const std::size_t at = text.find(unfit.from);
        ASSERT_NE(at, std::string::npos) << unfit.from;
        text.replace(at, unfit.from.size(), unfit.to);
        try {
            static_cast<void>(RecordingFromText(text));
            // Reaching this line means the changed document was accepted.
            ADD_FAILURE() << "accepted " << unfit.to;
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(unfit.named));
        }
    }
    // A document cut off before its closing brace is refused as well.
    EXPECT_THROW(static_cast<void>(RecordingFromText("{\"kxtfwRecording\": 1")),
                 std::runtime_error);
}

// PackBits runs of 128 zero bytes, three to each 8 base64 digits: a few MB of text
// that stand for `megabytes` MB.
std::string PackedZeros(std::size_t megabytes) {
    // Worked: integer division gives 8192 groups of 384 bytes for 3 MB, exactly 3 << 20. For 1 MB
    // it gives 2730 groups, or 1,048,320 bytes, just under 1 << 20.
    std::string text = "packbits:";
    for (std::size_t group = 0; group < megabytes * (1U << 20U) / (3 * 128); ++group) {
        text += "gQCBAIEA";
    }
    return text;
}

// The sample recording with `count` more reads whose data is `megabytes` MB each.
std::string WithLargeReads(std::size_t count, std::size_t megabytes) {
    // ordered_json keeps the writer's field order when the document is dumped again.
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(RecordingToText(SampleRecording()));
    const std::string data = PackedZeros(megabytes);
    for (std::size_t i = 0; i < count; ++i) {
        // Each added read copies the Inquiry, request 2, and turns it into an inbound read of the
        // packed zeros. length is set to the decoded size so that the data fits, or 0 if the text
        // does not decode.
        nlohmann::ordered_json read = document["requests"][1];
        read["direction"] = "in";
        read["dataOut"] = "";
        read["length"] = DecodedLength(data).value_or(0);
        read["transferred"] = 0;
        read["dataIn"] = data;
        document["requests"].push_back(std::move(read));
    }
    return document.dump();
}

TEST(RecordingDocumentTest, OneBudgetHoldsAllTheDataOfARecording) {
    // First checks that the packed text stands for exactly 3 MiB, both by its length and by its
    // content.
    EXPECT_EQ(DecodedLength(PackedZeros(3)), std::size_t{3} << 20U);
    EXPECT_EQ(BytesFromText(PackedZeros(3), std::size_t{3} << 20U),
              std::vector<std::uint8_t>(std::size_t{3} << 20U, 0));
    // Within the budget it reads; the same fields past it are refused, with why.
    EXPECT_EQ(RecordingFromText(WithLargeReads(4, 1), std::size_t{5} << 20U).requests.size(),
              SampleRecording().requests.size() + 4);
    // The second argument is a budget in bytes for all the data in the recording. Worked: four
    // reads of 1,048,320 bytes come to 4,193,280, under 5 << 20 = 5,242,880, so they are read. Six
    // come to 6,289,920, which is over it.
    try {
        static_cast<void>(RecordingFromText(WithLargeReads(6, 1), std::size_t{5} << 20U));
        ADD_FAILURE() << "6 MB of data read with a budget of 5";
    } catch (const std::runtime_error& error) {
        // The message gives the budget in MB, 5 here.
        EXPECT_THAT(error.what(), HasSubstr("more than the 5 MB a recording may hold"));
    }
    // Fields each under the limit of one data phase, together past the program's own
    // budget (gigabytes once, from a few MB of text): refused before any is unpacked.
    const std::string crafted = WithLargeReads(5, 60);
    ASSERT_LT(crafted.size(), std::size_t{20} << 20U);
    try {
        // No budget is passed here, so the reader's default applies; the refusal shows that the
        // default is below 300 MB.
        static_cast<void>(RecordingFromText(crafted));
        ADD_FAILURE() << "300 MB of data read";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("a recording may hold"));
    }
}

// The first two listings carry the same serial and must hash alike; the third carries another
// serial and must hash differently. keeping receives the interface after its serial became KX0002,
// so that is the serial it keeps. Hashes begin with sha256: and contain no trace of the serial.
TEST(RecorderTest, HidesSerialNumbersBehindAStableHashUnlessAskedToKeepThem) {
    os::ListedInterface bridge;
    bridge.path = "/dev/sg1";
    bridge.serial = "KX0001";
    Recorder hiding;
    hiding.AddListing(os::InterfaceKind::Disk, {bridge});
    hiding.AddListing(os::InterfaceKind::Disk, {bridge});
    bridge.serial = "KX0002";
    hiding.AddListing(os::InterfaceKind::Disk, {bridge});
    Recorder keeping;
    keeping.KeepSerials(true);
    keeping.AddListing(os::InterfaceKind::Disk, {bridge});

    const Recording hidden = hiding.Snapshot();
    const std::string first = hidden.listings[0].interfaces[0].serial;
    EXPECT_THAT(first, StartsWith("sha256:"));
    EXPECT_THAT(first, ::testing::Not(HasSubstr("KX000")));
    EXPECT_EQ(hidden.listings[1].interfaces[0].serial, first);
    EXPECT_NE(hidden.listings[2].interfaces[0].serial, first);
    // serialsKept records in the recording which of the two choices was made.
    EXPECT_FALSE(hidden.serialsKept);
    EXPECT_EQ(keeping.Snapshot().listings[0].interfaces[0].serial, "KX0002");
    EXPECT_TRUE(keeping.Snapshot().serialsKept);
}

// What the recorder in the request stack keeps of an emulated bridge's answers: the
// open that failed, the reply, the rejection with its sense, and the time each took.
TEST(RecorderTest, KeepsEachOpenAndCommandAsTheDeviceAnsweredIt) {
    emulator::VirtualClock clock;
    emulator::EmulatedBus bus(clock);
    // The scenario gives the bridge a 2000 µs command latency and rejects its second Inquiry. The
    // two identical Inquiries below therefore record one answer and one rejection.
    emulator::LoadScenarioText(R"({"devices": [{"id": "bridge", "chip": "kxt850",
        "timing": {"commandLatencyUs": 2000},
        "faults": [{"kind": "reject", "command": "Inquiry", "occurrence": 2}]}]})",
                               "recorded scenario", ".", bus);
    Recorder recorder;
    // The recorder and the virtual clock are handed to the request stack, so every open and
    // command made through Top() is recorded with the time it took on that clock.
    setup::RequestStack requests(bus, {}, &recorder, &clock);

    // An open of an unknown device is recorded too, as a failed open with a nonzero error code.
    // That makes four requests in all: two opens, then two Inquiries.
    EXPECT_EQ(requests.Top().Open("emu:missing", os::ShareMode::Shared).handle, nullptr);
    os::OpenResult opened = requests.Top().Open("emu:bridge", os::ShareMode::Exclusive);
    ASSERT_NE(opened.handle, nullptr);
    // A 12-byte command block whose allocation length, byte 4, asks for 36 bytes. All 12 bytes are
    // recorded, not only the first 6.
    const std::array<std::uint8_t, 12> inquiry{0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 36> reply{};
    for (int i = 0; i < 2; ++i) {
        opened.handle->Submit({.cdb = inquiry,
                               .name = "Inquiry",
                               .direction = os::DataDirection::In,
                               .dataIn = reply,
                               .dataOut = {},
                               .timeoutSeconds = 20});
    }

    const Recording recording = recorder.Snapshot();
    ASSERT_EQ(recording.requests.size(), 4U);
    const RecordedRequest& missing = recording.requests[0];
    EXPECT_EQ(missing.kind, RequestKind::Open);
    EXPECT_NE(missing.completion.errorCode, 0);
    EXPECT_EQ(recording.requests[1].mode, os::ShareMode::Exclusive);
    const RecordedRequest& answered = recording.requests[2];
    EXPECT_EQ(answered.name, "Inquiry");
    EXPECT_EQ(answered.cdb, std::vector<std::uint8_t>(inquiry.begin(), inquiry.end()));
    EXPECT_EQ(answered.length, 36U);
    EXPECT_EQ(answered.completion.transferred, 36);
    EXPECT_EQ(answered.dataIn.size(), 36U);
    EXPECT_EQ(std::string(answered.dataIn.begin() + 8, answered.dataIn.begin() + 14), "Kavrix");
    // 2000 µs of latency is recorded as 2 whole milliseconds.
    EXPECT_EQ(answered.milliseconds, 2);
    const RecordedRequest& rejected = recording.requests[3];
    EXPECT_EQ(rejected.completion.scsiStatus, os::kScsiStatusCheckCondition);
    EXPECT_EQ(rejected.completion.sense, (os::SenseCode{5, 0x24, 0}));
    // The rejected Inquiry transferred nothing and carries sense 5/24/00.
    EXPECT_EQ(rejected.completion.transferred, 0);
}

// A type of its own, so the tests catch only replay divergences and any other runtime_error still
// fails them.
struct Diverged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ReplayTest : public ::testing::Test {
protected:
    // The replayer's divergence callback throws Diverged, so a run stops at the first mismatch and
    // the test sees its message. The fixture's clock is passed in so that replayed times advance
    // it.
    ReplayedDevices Replay(Recording recording) {
        return ReplayedDevices(std::move(recording), clock_,
                               [](const std::string& message) { throw Diverged(message); });
    }

    // The replay's answer to the sample's Inquiry, sent as `cdb`.
    static os::ScsiCompletion Inquire(os::ScsiHandle& handle, std::span<const std::uint8_t> cdb,
                                      std::span<std::uint8_t> reply) {
        // The data length comes from the reply span and has to match the recorded length, as the
        // divergence cases show.
        return handle.Submit({.cdb = cdb,
                              .name = "Inquiry",
                              .direction = os::DataDirection::In,
                              .dataIn = reply,
                              .dataOut = {},
                              .timeoutSeconds = 20});
    }

    emulator::VirtualClock clock_;
};

TEST_F(ReplayTest, AnswersAsRecordedAndTakesTheRecordedTime) {
    ReplayedDevices devices = Replay(SampleRecording());

    // Listings replay by kind: Disk gives the bridge's path and Cdrom gives nothing.
    EXPECT_THAT(devices.List(os::InterfaceKind::Disk), ElementsAre("emu:bridge"));
    EXPECT_TRUE(devices.List(os::InterfaceKind::Cdrom).empty());
    os::OpenResult opened = devices.Open("emu:bridge", os::ShareMode::Shared);
    ASSERT_NE(opened.handle, nullptr);
    const std::array<std::uint8_t, 6> inquiry{0x12, 0, 0, 0, 4, 0};
    std::array<std::uint8_t, 4> reply{};
    // The reply buffer receives the recorded bytes, and the completion carries the recorded
    // transfer count.
    const os::ScsiCompletion answered = Inquire(*opened.handle, inquiry, reply);
    EXPECT_TRUE(answered.completed);
    EXPECT_EQ(answered.transferred, 4);
    EXPECT_THAT(reply, ElementsAre(0x00, 0x80, 0x06, 0x02));

    const std::vector<std::uint8_t> image = Counting(4096);
    const std::array<std::uint8_t, 2> write{0xDF, 0x02};
    const os::ScsiCompletion rejected = opened.handle->Submit({.cdb = write,
                                                               .name = "WriteFlashBlock",
                                                               .direction = os::DataDirection::Out,
                                                               .dataIn = {},
                                                               .dataOut = image,
                                                               .timeoutSeconds = 20});
    EXPECT_EQ(rejected.scsiStatus, os::kScsiStatusCheckCondition);
    EXPECT_EQ(rejected.sense, (os::SenseCode{5, 0x24, 0}));
    // The clock ends at 35 ms, the rejected write's recorded time, so replaying a request moves
    // the virtual clock by its recorded milliseconds.
    EXPECT_EQ(clock_.Now(), std::chrono::milliseconds(35));
    // Past the recorded listings, the last one of the kind holds.
    EXPECT_THAT(devices.List(os::InterfaceKind::Disk), ElementsAre("emu:bridge"));
    // Finish reports any recorded request not yet replayed. All three were replayed here, so it
    // returns without diverging.
    devices.Finish();
}

TEST_F(ReplayTest, StopsAtTheFirstRequestThatDiffersAndSaysHow) {
    const std::array<std::uint8_t, 6> inquiry{0x12, 0, 0, 0, 4, 0};
    const std::array<std::uint8_t, 6> longer{0x12, 0, 0, 0, 5, 0};
    // Each case runs on a fresh replay of the sample, because a replay's position moves on with
    // every request. Messages count requests from 1 and show where the run and the recording part.
    const struct {
        const char* what;
        std::function<void(ReplayedDevices&)> run;
        const char* message;
    } cases[] = {
        {"another device",
         [](ReplayedDevices& devices) { devices.Open("emu:other", os::ShareMode::Shared); },
         "replay diverged at request 1 (open): to emu:other, recorded to emu:bridge"},
        {"another command block",
         [&](ReplayedDevices& devices) {
             auto opened = devices.Open("emu:bridge", os::ShareMode::Shared);
             std::array<std::uint8_t, 5> reply{};
             // The command block has allocation length 5 instead of the recorded 4.
             Inquire(*opened.handle, longer, reply);
         },
         "replay diverged at request 2 (Inquiry): command block 12 00 00 00 05 00, recorded "
         "12 00 00 00 04 00"},
        {"another length",
         [&](ReplayedDevices& devices) {
             auto opened = devices.Open("emu:bridge", os::ShareMode::Shared);
             std::array<std::uint8_t, 8> reply{};
             // An 8-byte reply asks for 8 bytes where 4 were recorded.
             Inquire(*opened.handle, inquiry, reply);
         },
         "replay diverged at request 2 (Inquiry): data length 8, recorded 4"},
        {"other data sent",
         [&](ReplayedDevices& devices) {
             auto opened = devices.Open("emu:bridge", os::ShareMode::Shared);
             std::array<std::uint8_t, 4> reply{};
             Inquire(*opened.handle, inquiry, reply);
             std::vector<std::uint8_t> image = Counting(4096);
             // Worked: Counting(4096) holds 1000 mod 256 = 232 = E8 at byte 1000, so the message
             // reports EE against E8 at the first byte that differs.
             image[1000] = 0xEE;
             const std::array<std::uint8_t, 2> write{0xDF, 0x02};
             opened.handle->Submit({.cdb = write,
                                    .name = "WriteFlashBlock",
                                    .direction = os::DataDirection::Out,
                                    .dataIn = {},
                                    .dataOut = image,
                                    .timeoutSeconds = 20});
         },
         "replay diverged at request 3 (WriteFlashBlock): data sent differs from byte 1000: "
         "EE, recorded E8"},
        {"a command where an open was recorded",
         [&](ReplayedDevices& devices) {
             auto opened = devices.Open("emu:bridge", os::ShareMode::Shared);
             std::array<std::uint8_t, 4> reply{};
             Inquire(*opened.handle, inquiry, reply);
             // The third recorded request is the write, so a second open here diverges.
             devices.Open("emu:bridge", os::ShareMode::Shared);
         },
         "replay diverged at request 3 (open): the recording has the command WriteFlashBlock "
         "to emu:bridge here"},
        {"a run that ends early",
         [](ReplayedDevices& devices) {
             devices.Open("emu:bridge", os::ShareMode::Shared);
             // Calling Finish after only the open leaves the Inquiry unreplayed, and that counts
             // as a divergence.
             devices.Finish();
         },
         "replay diverged at request 2 (Inquiry): the run ended here; the recording goes on "
         "with the command Inquiry to emu:bridge"},
    };
    for (const auto& divergence : cases) {
        ReplayedDevices devices = Replay(SampleRecording());
        try {
            divergence.run(devices);
            ADD_FAILURE() << divergence.what << ": no divergence";
        } catch (const Diverged& diverged) {
            EXPECT_EQ(std::string(diverged.what()), divergence.message) << divergence.what;
        }
    }
}

TEST_F(ReplayTest, ARequestPastTheRecordingDiverges) {
    Recording recording = SampleRecording();
    // Keeps only the open, so the Inquiry that follows has nothing to match.
    recording.requests.resize(1);
    ReplayedDevices devices = Replay(recording);
    auto opened = devices.Open("emu:bridge", os::ShareMode::Shared);
    std::array<std::uint8_t, 4> reply{};
    const std::array<std::uint8_t, 6> inquiry{0x12, 0, 0, 0, 4, 0};
    EXPECT_THROW(
        {
            try {
                // The message is checked inside the try and then rethrown, so EXPECT_THROW still
                // sees a Diverged.
                Inquire(*opened.handle, inquiry, reply);
            } catch (const Diverged& diverged) {
                EXPECT_STREQ(
                    diverged.what(),
                    "replay diverged at request 2 (Inquiry): the recording ends before it");
                throw;
            }
        },
        Diverged);
}

TEST_F(ReplayTest, ARecordedRefusalIsReplayedAndCountsAsADenial) {
    Recording recording = SampleRecording();
    // The only request is an open refused with EACCES.
    recording.requests = {Open("/dev/sg1", EACCES)};
    ReplayedDevices devices = Replay(recording);

    const os::OpenResult refused = devices.Open("/dev/sg1", os::ShareMode::Shared);
    EXPECT_EQ(refused.handle, nullptr);
    EXPECT_EQ(refused.errorCode, EACCES);
    // A refusal with EACCES is also listed among the permission denials.
    EXPECT_THAT(devices.PermissionDenials(), ElementsAre("/dev/sg1"));
}

bool Readable(const os::DeviceChangeNotices& notices) {
    // A zero timeout makes poll return at once; a result of 1 means the notices' descriptor has
    // data ready.
    pollfd ready{notices.ReadyFd(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

TEST_F(ReplayTest, GivesEachNoticeOnceTheRequestsBeforeItWereReplayed) {
    ReplayedDevices devices = Replay(SampleRecording());
    std::unique_ptr<os::DeviceChangeNotices> notices = devices.Notices();
    ASSERT_NE(notices, nullptr);

    // The notice was recorded after 2 requests, so after the open alone it is neither signalled
    // nor drained.
    auto opened = devices.Open("emu:bridge", os::ShareMode::Shared);
    EXPECT_FALSE(Readable(*notices));
    EXPECT_TRUE(notices->Drain().empty());
    std::array<std::uint8_t, 4> reply{};
    const std::array<std::uint8_t, 6> inquiry{0x12, 0, 0, 0, 4, 0};
    Inquire(*opened.handle, inquiry, reply);
    // The Inquiry brings the replayed count to two, so the notice now becomes readable and drains
    // once.
    EXPECT_TRUE(Readable(*notices));
    EXPECT_THAT(notices->Drain(), ElementsAre(os::kDeviceRemoveComplete));
}

}  // namespace
}  // namespace kxt::recording
