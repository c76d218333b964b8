// The helper's checks against a mocked machine: which nodes it opens, which it
// refuses and why, and what it answers to frames it cannot read.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "helper/NodeOpening.h"
#include "helper/RequestLoop.h"
#include "os/linux/HelperChannel.h"
#include "os/linux/LinuxScsiPassThrough.h"
#include "os/linux/UniqueFd.h"
#include "tests/linux/MockSysfs.h"

namespace kxt::helper {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using os::linux_impl::UniqueFd;
namespace protocol = os::linux_impl::helper_protocol;

// Four emulated devices; SetUp finds each one as "emu:" followed by its id and wires its chip to
// mocked nodes.
constexpr const char* kScenario = R"({"devices": [
    {"id": "usb-sg", "chip": "kxt850"},
    {"id": "usb-plain", "chip": "kxt850"},
    {"id": "cdrom", "chip": "kxt850", "interface": "cdrom"},
    {"id": "sata", "chip": "kxt850"}
]})";

// ReadFlashBlock: 256 bytes of the configuration block at 0xC000.
protocol::Request ConfigBlockRead(const std::string& node) {
    // Mode and direction keep the Request defaults; only node, command block, length and timeout
    // are set.
    protocol::Request request;
    request.node = node;
    request.commandBlock = {0xDF, 0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0x00, 0xC0, 0x00, 0xFA};
    // Matches the 256 bytes that AnAllowedReadReturnsTheDevicesBytes fills and compares.
    request.dataInLength = 256;
    request.timeoutSeconds = 20;
    return request;
}

// WriteFlashBlock: 16 bytes at 0x1000.
protocol::Request BlockWrite() {
    protocol::Request request;
    request.node = "/dev/sg1";
    request.mode = os::ShareMode::Exclusive;
    request.direction = os::DataDirection::Out;
    request.commandBlock = {0xDF, 0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0x00, 0x10, 0x00, 0xFB};
    // Sixteen data bytes, which DataShorterThanClaimed relies on when it alters the length field.
    request.dataOut.assign(16, 0x00);
    request.timeoutSeconds = 10;
    return request;
}

// A USB disk with an sg node (sdb, sg1), a USB disk without one (sdc), a USB
// CD-ROM (sr0, sg2), a SATA disk (sda, sg0) and a virtio disk (vda); sdb and sda
// have a partition each. Every node is answered by an emulated bridge, so that a
// request that slips through shows.
class HelperChecks : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails the test at once when the mocked device tree is not in place, before any path
        // could refer to the host's real nodes.
        ASSERT_TRUE(testing::PreloadActive())
            << "needs LD_PRELOAD=libumockdev-preload.so.0 (run it through ctest)";
        emulator::LoadScenarioText(kScenario, "helper scenario", ".", bus_);
        sysfs_ = std::make_unique<testing::MockSysfs>();
        // sdb is the only USB disk with both an sg node and a partition, so it serves the
        // partition and block-beside-sg cases.
        sysfs_->Add({.usbDriver = "usb-storage", .host = 6, .block = "sdb", .blockMinor = 16, .sg = 1, .partitions = {1}});
        sysfs_->Add({.usbDriver = "uas", .host = 4, .block = "sdc", .blockMinor = 32});
        sysfs_->Add({.usbDriver = "usb-storage", .host = 5, .scsiType = 5, .block = "sr0", .sg = 2});
        // An empty USB driver gives sda and sg0 no USB ancestor.
        sysfs_->Add({.usbDriver = "", .host = 0, .block = "sda", .blockMinor = 0, .sg = 0, .partitions = {1}});
        sysfs_->AddVirtioDisk("vda", 0);
        // Several nodes share one device's chip, such as sg1, sdb and sdb1 on usb-sg, so any node
        // that lets a request through records it.
        for (const auto& [node, id] : std::map<std::string, std::string>{
                 {"sg1", "usb-sg"}, {"sdb", "usb-sg"}, {"sdb1", "usb-sg"}, {"sdc", "usb-plain"},
                 {"sg2", "cdrom"}, {"sr0", "cdrom"}, {"sg0", "sata"}, {"sda", "sata"}, {"vda", "sata"}}) {
            // operator[] creates the entry, and the responder is owned by nodes_.
            auto& responder = nodes_[node];
            responder = std::make_unique<testing::EmulatedSgNode>(bus_.Find("emu:" + id)->chip);
            // The mock keeps a reference to the responder, and TearDown drops the mock tree while
            // every responder is still alive.
            sysfs_->Attach(node, *responder);
        }
    }

    void TearDown() override { sysfs_.reset(); }

    // Requests that reached any mocked node.
    std::size_t Delivered() const {
        // Sums commands over all responders; tests compare counts before and after a request to
        // detect any delivery.
        std::size_t count = 0;
        for (const auto& [node, responder] : nodes_) {
            count += responder->Commands().size();
        }
        return count;
    }

    std::span<std::uint8_t> Flash(const std::string& id) {
        // A view into the emulated chip's flash, so writes through it change what the device
        // returns.
        return bus_.Find("emu:" + id)->chip.Flash().Bytes();
    }

    emulator::VirtualClock clock_;
    // Built after clock_, which it uses; members are initialised in declaration order.
    emulator::EmulatedBus bus_{clock_};
    std::map<std::string, std::unique_ptr<testing::EmulatedSgNode>> nodes_;
    std::unique_ptr<testing::MockSysfs> sysfs_;
    os::linux_impl::LinuxScsiPassThrough scsi_;
    // Serves requests through scsi_, which must therefore be declared first.
    RequestService service_{scsi_};
};

struct NodeCase {
    const char* name;
    std::string node;
    int errorCode;       // 0: allowed and sent
    const char* reason;  // a piece of the refusal
};

std::string ScratchFile() {
    // The process id in the name keeps parallel runs from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kxtfw-helper-plain-" + std::to_string(::getpid()));
    std::ofstream(file) << "not a device";
    return file.string();
}

// A link in the mocked /dev that points at the USB disk's sg node.
std::string LinkInDev() {
    const char* root = std::getenv("UMOCKDEV_DIR");
    const std::string name = "kxtfw-link-to-sg1";
    // A relative target, so the link points at sg1 beside it in the mocked /dev.
    std::filesystem::create_symlink("sg1", std::filesystem::path(root) / "dev" / name);
    // Returned as the path a client would send, not as the path in the mocked tree.
    return "/dev/" + name;
}

TEST_F(HelperChecks, OpensOnlyTheNodesTheListingNames) {
    const std::string plainFile = ScratchFile();
    // Only the USB disk's sg node, the USB disk without one and the USB CD-ROM's sg node are
    // allowed; every other case states the errno and part of the reason.
    const std::vector<NodeCase> cases{
        {"UsbDiskSgNode", "/dev/sg1", 0, ""},
        {"UsbDiskWithoutSgNode", "/dev/sdc", 0, ""},
        {"UsbCdromSgNode", "/dev/sg2", 0, ""},
        {"BlockNodeBesideAnSgNode", "/dev/sdb", EPERM, "reached through /dev/sg1"},
        {"Partition", "/dev/sdb1", EPERM, "a partition, not a whole disk"},
        {"SataDisk", "/dev/sda", EPERM, "not on a USB mass-storage device"},
        {"SgNodeWithoutUsbAncestor", "/dev/sg0", EPERM, "not on a USB mass-storage device"},
        {"VirtioDisk", "/dev/vda", EPERM, "not a SCSI disk or CD-ROM"},
        {"CharNodeWithoutDevice", "/dev/null", ENODEV, "no device in sysfs"},
        {"RegularFileOutsideDev", plainFile, EPERM, "not a node in /dev"},
        {"DirectoryOutsideDev", "/tmp", EPERM, "not a node in /dev"},
        {"LinkToAnSgNode", LinkInDev(), EPERM, "not a device node"},
        {"PathLeavingDev", "/dev/../dev/sg1", EPERM, "not a node in /dev"},
        {"MissingNode", "/dev/sg9", ENOENT, "No such file"},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Delivered();
        // Each case runs in its own Serve call, so delivery is measured one request at a time.
        const protocol::Reply reply = service_.Serve(ConfigBlockRead(c.node));
        if (c.errorCode == 0) {
            EXPECT_FALSE(reply.refused) << reply.reason;
            EXPECT_TRUE(reply.completion.completed);
            EXPECT_EQ(Delivered(), before + 1);
            continue;
        }
        EXPECT_TRUE(reply.refused);
        EXPECT_EQ(reply.completion.errorCode, c.errorCode);
        // Every refusal reason begins with the requested path and a colon.
        EXPECT_THAT(reply.reason, HasSubstr(c.node + ": "));
        EXPECT_THAT(reply.reason, HasSubstr(c.reason));
        EXPECT_EQ(Delivered(), before) << "a refused request reached a device";
    }
    std::filesystem::remove(plainFile);
}

// A path outside /dev is refused on its name: the answer tells nothing about what
// exists there, which root could see and the client cannot.
TEST_F(HelperChecks, AnswersAlikeForAnyPathOutsideDev) {
    const std::string plainFile = ScratchFile();
    // Covers an existing file, a missing one, a path below a regular file, a descriptor link under
    // /proc and a sysfs directory; all are refused by name alone.
    const std::vector<std::string> paths{"/root/.bashrc",      "/root/nonexistent", plainFile,
                                         plainFile + "/below", "/proc/self/fd/0",   "/sys/dev"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const protocol::Reply reply = service_.Serve(ConfigBlockRead(path));
        EXPECT_TRUE(reply.refused);
        EXPECT_EQ(reply.completion.errorCode, EPERM);
        // Exact equality proves the reason carries nothing beyond the path.
        EXPECT_EQ(reply.reason, path + ": not a node in /dev");
    }
    EXPECT_EQ(Delivered(), 0U);
    std::filesystem::remove(plainFile);
}

// The mocked device tree answers stat by name but not fstat: the stand-in for
// fstat reports what stat says of the node `shownAs`, as if that node had taken
// the opened one's place after its check by name.
helper::DescriptorStatus OpenedNodeShownAs(std::string shownAs) {
    // Ignores the descriptor and reports the status that stat gives for shownAs; the lambda holds
    // its own copy of the name.
    return [shownAs](int, struct stat& status) { return ::stat(shownAs.c_str(), &status); };
}

struct SwapCase {
    const char* name;
    std::string opened;   // the node the request names, checked by name
    std::string shownAs;  // what the descriptor turns out to be
    int errorCode;        // 0: sent
};

TEST_F(HelperChecks, SendsOnlyThroughADescriptorThatIsTheCheckedNode) {
    const std::vector<SwapCase> cases{
        {"SameNode", "/dev/sg1", "/dev/sg1", 0},
        {"SataDiskInItsPlace", "/dev/sg1", "/dev/sg0", EPERM},
        {"PartitionInItsPlace", "/dev/sdc", "/dev/sdb1", EPERM},
        {"AnotherListedNodeInItsPlace", "/dev/sg1", "/dev/sg2", EPERM},
        {"NodeWithoutDeviceInItsPlace", "/dev/sg1", "/dev/null", ENODEV},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener sends every open through OpenCheckedNode with the altered descriptor status,
        // so the check by name passes on c.opened while the descriptor check sees c.shownAs.
        os::linux_impl::LinuxScsiPassThrough scsi([&](const char* path, int flags) {
            return OpenCheckedNode(path, flags, OpenedNodeShownAs(c.shownAs));
        });
        RequestService service(scsi);
        const std::size_t before = Delivered();
        const protocol::Reply reply = service.Serve(ConfigBlockRead(c.opened));
        EXPECT_EQ(reply.completion.errorCode, c.errorCode) << reply.reason;
        // Exactly one delivery when the descriptor matches, and none when any other node stands in
        // its place.
        EXPECT_EQ(Delivered(), before + (c.errorCode == 0 ? 1 : 0));
    }
}

TEST_F(HelperChecks, OpensNoLinkEvenOneThatPassedItsCheck) {
    const std::string link = LinkInDev();
    // Cleared first so the test reads the errno set by this call.
    errno = 0;
    const int fd = OpenCheckedNode(link.c_str(), O_RDWR, OpenedNodeShownAs("/dev/sg1"));
    EXPECT_EQ(fd, -1);
    // Refused even though the descriptor would report /dev/sg1.
    EXPECT_EQ(errno, ELOOP);
    // Only runs if the open unexpectedly succeeded, so the descriptor is not leaked.
    if (fd >= 0) {
        ::close(fd);
    }
}

// Without the stand-in the descriptor's own fstat decides: /dev/null is a real
// character node that no listed device stands behind.
TEST_F(HelperChecks, ChecksTheDescriptorWithFstat) {
    errno = 0;
    // Called without a status function, so it falls back to fstat.
    EXPECT_EQ(OpenCheckedNode("/dev/null", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(HelperChecks, AnAllowedReadReturnsTheDevicesBytes) {
    auto flash = Flash("usb-sg");
    for (std::size_t i = 0; i < 256; ++i) {
        // Each byte differs from its neighbours: offset 0 holds 0x5A and offset 1 holds 0x5B, so a
        // shifted or truncated copy fails the comparison.
        flash[0xC000 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    const protocol::Reply reply = service_.Serve(ConfigBlockRead("/dev/sg1"));
    ASSERT_FALSE(reply.refused) << reply.reason;
    EXPECT_EQ(reply.completion.transferred, 256);
    EXPECT_TRUE(std::ranges::equal(reply.dataIn, flash.subspan(0xC000, 256)));
    // Exactly one command reached sg1, and it was the flash read.
    EXPECT_THAT(nodes_.at("sg1")->Commands(), ::testing::ElementsAre("ReadFlashBlock"));
}

TEST_F(HelperChecks, AForeignCommandNeverReachesAListedNode) {
    protocol::Request read10 = ConfigBlockRead("/dev/sg1");
    // The whole command block is replaced with one outside the bridge's set.
    read10.commandBlock = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    read10.dataInLength = 512;
    const protocol::Reply reply = service_.Serve(read10);
    EXPECT_TRUE(reply.refused);
    EXPECT_EQ(reply.completion.errorCode, EINVAL);
    EXPECT_THAT(reply.reason, HasSubstr("opcode 28 is not one of the bridge's commands"));
    // The refusal happens before the node receives anything.
    EXPECT_THAT(nodes_.at("sg1")->Commands(), IsEmpty());
}

// What the loop answered to one input, and how it ended.
struct LoopOutcome {
    // Stays -1 only if the loop never returned.
    int status = -1;
    std::vector<protocol::Reply> replies;
};

class RequestLoopTest : public HelperChecks {
protected:
    LoopOutcome Run(const std::vector<std::uint8_t>& input) {
        int ends[2];
        // A connected pair: front acts as the client and helper is passed to the loop.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        UniqueFd front(ends[0]);
        UniqueFd helper(ends[1]);
        EXPECT_EQ(protocol::WriteFrame(front.Get(), input), 0);
        ::shutdown(front.Get(), SHUT_WR);
        LoopOutcome outcome;
        // The same descriptor serves as both the loop's input and its output.
        outcome.status = RunRequestLoop(helper.Get(), helper.Get(), service_);
        // Closing the helper end lets the client's reads reach end-of-input once every reply has
        // been read.
        helper.Reset();
        for (;;) {
            const protocol::FrameRead read = protocol::ReadFrame(front.Get());
            if (read.status != protocol::ReadStatus::Frame) {
                // A helper that stops reading leaves input unread: the socket is reset.
                EXPECT_TRUE(read.status == protocol::ReadStatus::EndOfInput ||
                            read.reason.find("Connection reset") != std::string::npos)
                    << read.reason;
                return outcome;
            }
            EXPECT_EQ(read.header.type, protocol::FrameType::Reply);
            protocol::Decoded<protocol::Reply> reply = protocol::DecodeReply(read.payload);
            EXPECT_TRUE(reply.value) << reply.error;
            if (reply.value) {
                outcome.replies.push_back(std::move(*reply.value));
            }
        }
    }

    static std::vector<std::uint8_t> Frame(const protocol::Request& request) {
        // Dereferences the encoding unchecked, so it needs a request that encodes.
        return *protocol::EncodeRequest(request);
    }
};

std::vector<std::uint8_t> Joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    // Concatenates frames into one byte stream, so the loop must find the boundaries itself.
    std::vector<std::uint8_t> joined;
    for (const auto& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

TEST_F(RequestLoopTest, AnswersEveryRequestUntilTheInputEnds) {
    protocol::Request foreign = ConfigBlockRead("/dev/sg1");
    // Only the opcode changes, so the frame stays well formed and only the command check refuses
    // it.
    foreign.commandBlock[0] = 0x28;
    const LoopOutcome outcome =
        Run(Joined({Frame(ConfigBlockRead("/dev/sg1")), Frame(foreign), Frame(ConfigBlockRead("/dev/sda"))}));
    // The loop keeps answering after refusals and stops only when input ends.
    EXPECT_EQ(outcome.status, kInputEnded);
    ASSERT_EQ(outcome.replies.size(), 3U);
    EXPECT_FALSE(outcome.replies[0].refused);
    EXPECT_EQ(outcome.replies[0].dataIn.size(), 256U);
    EXPECT_EQ(outcome.replies[1].completion.errorCode, EINVAL);
    EXPECT_EQ(outcome.replies[2].completion.errorCode, EPERM);
}

TEST_F(RequestLoopTest, EndsQuietlyOnEmptyInput) {
    // Empty input gets no replies and ends the loop normally.
    const LoopOutcome outcome = Run({});
    EXPECT_EQ(outcome.status, kInputEnded);
    EXPECT_THAT(outcome.replies, IsEmpty());
}

struct StreamCase {
    const char* name;
    // Turns a well-formed frame into the broken input for that case.
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> input;  // from a good frame
    int status;
    const char* reason;  // of the one refusal
};

class BrokenStreams : public RequestLoopTest, public ::testing::WithParamInterface<StreamCase> {};

// Every broken stream gets exactly one EPROTO refusal, and nothing reaches a device; the status
// tells whether the loop stopped or continued to the end of input.
TEST_P(BrokenStreams, AreRefusedWithTheirReasonAndSendNothing) {
    const StreamCase& c = GetParam();
    const LoopOutcome outcome = Run(c.input(Frame(ConfigBlockRead("/dev/sg1"))));
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_EQ(outcome.replies.size(), 1U);
    EXPECT_TRUE(outcome.replies[0].refused);
    EXPECT_EQ(outcome.replies[0].completion.errorCode, EPROTO);
    EXPECT_THAT(outcome.replies[0].reason, HasSubstr(c.reason));
    EXPECT_EQ(Delivered(), 0U);
}

// The first five cases break framing and stop the loop with kStreamBroken; the last two keep the
// frame length intact, so the loop continues to the end of input.
INSTANTIATE_TEST_SUITE_P(
    Frames, BrokenStreams,
    ::testing::Values(
        StreamCase{"TruncatedPayload", [](auto f) { f.resize(f.size() - 5); return f; },
                   kStreamBroken, "ended inside a frame"},
        StreamCase{"TruncatedHeader", [](auto f) { f.resize(7); return f; },
                   kStreamBroken, "ended inside a frame header"},
        StreamCase{"Oversize", [](auto f) { f[11] = 0x01; return f; },
                   kStreamBroken, "exceeds the largest"},
        StreamCase{"Garbage", [](auto) {
                       // Plain text in place of a frame, which the loop rejects at the header.
                       const std::string text = "GET / HTTP/1.1\r\nHost: kxtfw\r\n\r\n";
                       return std::vector<std::uint8_t>(text.begin(), text.end()); },
                   kStreamBroken, "not a kxtfw-helper frame"},
        StreamCase{"OtherVersion", [](auto f) { f[4] = 7; return f; },
                   kStreamBroken, "protocol version 7"},
        // The frame's own length holds, so the stream can go on after the refusal.
        StreamCase{"DataShorterThanClaimed", [](auto) {
                       // Built from BlockWrite because only a request with outgoing data has a
                       // data length to contradict.
                       std::vector<std::uint8_t> f = *protocol::EncodeRequest(BlockWrite());
                       f[20] = 32;  // the data length field; 16 bytes follow
                       return f; },
                   kInputEnded, "do not add up"},
        StreamCase{"AReplyInsteadOfARequest", [](auto) {
                       // A well-formed reply frame on the request side, refused but without
                       // breaking the stream.
                       return protocol::EncodeReply(protocol::Refusal(EPERM, "?")); },
                   kInputEnded, "takes requests, not replies"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::helper
