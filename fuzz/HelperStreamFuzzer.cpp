// Fuzz target: the byte stream kxtfw-helper reads on its standard input
// (docs/helper-protocol.md), through its request loop, its checks and its
// service. The node check and the pass-through are fakes: no device node is ever
// looked at or opened. The fake device answers every command the same way, as
// the input's last bytes say; the bytes before them are the stream.
//
// Findings besides crashes: a command reaches the device that the checks should
// have stopped, a reply the front end cannot decode, a reply with more data than
// its request asked for, a loop that ends with a status it does not define.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/CommandBlock.h"
#include "helper/RequestLoop.h"
#include "helper/RequestService.h"
#include "os/linux/HelperChannel.h"
#include "os/linux/HelperProtocol.h"
#include "os/linux/UniqueFd.h"

namespace {

namespace protocol = kxt::os::linux_impl::helper_protocol;
using kxt::os::linux_impl::ListedNodeCheck;
using kxt::os::linux_impl::UniqueFd;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// How the fake device answers: the last eight bytes of the input.
struct DeviceAnswer {
    bool openFails = false;
    bool completed = true;
    std::uint8_t scsiStatus = 0;
    bool sense = false;
    std::int32_t transferred = 0;

    static constexpr std::size_t kLength = 8;

    static DeviceAnswer From(std::span<const std::uint8_t> bytes) {
        DeviceAnswer answer;
        if (bytes.size() < kLength) {
            return answer;
        }
        answer.openFails = (bytes[0] & 0x01) != 0;
        answer.completed = (bytes[0] & 0x02) == 0;
        answer.sense = (bytes[0] & 0x04) != 0;
        answer.scsiStatus = bytes[1];
        std::uint32_t count = 0;
        std::memcpy(&count, bytes.data() + 4, sizeof count);
        answer.transferred = static_cast<std::int32_t>(count);
        return answer;
    }
};

// What the fake pass-through was asked, one entry per open, in order: the data
// phase of the command sent on it (none when the open failed).
struct Opened {
    std::size_t dataInLength = 0;
};

class FakeHandle final : public kxt::os::ScsiHandle {
public:
    FakeHandle(const DeviceAnswer& answer, Opened& record) : answer_(answer), record_(record) {}

    kxt::os::ScsiCompletion Submit(const kxt::os::ScsiCommand& command) override {
        if (submitted_) {
            Finding("two commands sent on one open");
        }
        submitted_ = true;
        if (command.cdb.size() != kxt::device::kCommandLength) {
            Finding("a command block of a length the bridge does not take was sent");
        }
        if (command.timeoutSeconds == 0 || command.timeoutSeconds > 100) {
            Finding("a command was sent without a bounded timeout");
        }
        record_.dataInLength = command.dataIn.size();
        std::ranges::fill(command.dataIn, std::uint8_t{0xA5});
        kxt::os::ScsiCompletion completion;
        completion.completed = answer_.completed;
        completion.errorCode = answer_.completed ? 0 : EIO;
        completion.transferred = answer_.transferred;
        completion.scsiStatus = answer_.scsiStatus;
        if (answer_.sense) {
            completion.sense = kxt::os::SenseCode{5, 0x24, 0};
        }
        return completion;
    }

private:
    const DeviceAnswer& answer_;
    Opened& record_;
    bool submitted_ = false;
};

class FakePassThrough final : public kxt::os::ScsiPassThrough {
public:
    explicit FakePassThrough(const DeviceAnswer& answer) : answer_(answer) {}

    kxt::os::OpenResult Open(const kxt::os::DevicePath& path, kxt::os::ShareMode) override {
        if (!Listed(path)) {
            Finding("a node the node check refused was opened");
        }
        opened_.emplace_back();
        if (answer_.openFails) {
            return {nullptr, EBUSY};
        }
        return {std::make_unique<FakeHandle>(answer_, opened_.back()), 0};
    }
    std::vector<kxt::os::DevicePath> PermissionDenials() const override { return {}; }
    bool Emulated() const override { return true; }

    // The node check: only "/dev/sg" and digits is one of the listing's nodes.
    static bool Listed(const kxt::os::DevicePath& node) {
        constexpr std::string_view kPrefix = "/dev/sg";
        if (!node.starts_with(kPrefix) || node.size() == kPrefix.size()) {
            return false;
        }
        return node.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
    }

    std::deque<Opened>& Opens() { return opened_; }

private:
    const DeviceAnswer& answer_;
    std::deque<Opened> opened_;  // stable addresses for the handles' records
};

ListedNodeCheck CheckNode(const kxt::os::DevicePath& node) {
    if (FakePassThrough::Listed(node)) {
        return {};
    }
    return {EPERM, node + " is not a node of the interface listing"};
}

UniqueFd MemoryFile(std::span<const std::uint8_t> bytes) {
    UniqueFd fd(::memfd_create("kxtfw-fuzz", MFD_CLOEXEC));
    if (!fd.Valid()) {
        Finding("memfd_create failed");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            Finding("writing the input failed");
        }
        done += static_cast<std::size_t>(wrote);
    }
    ::lseek(fd.Get(), 0, SEEK_SET);
    return fd;
}

// Every reply on `out` must decode, and one that was sent must fit its request.
void CheckReplies(int out, std::deque<Opened>& opens) {
    ::lseek(out, 0, SEEK_SET);
    for (;;) {
        const protocol::FrameRead read = protocol::ReadFrame(out);
        if (read.status == protocol::ReadStatus::EndOfInput) {
            break;
        }
        if (read.status != protocol::ReadStatus::Frame ||
            read.header.type != protocol::FrameType::Reply) {
            Finding("the helper wrote something that is not a reply frame");
        }
        const protocol::Decoded<protocol::Reply> reply = protocol::DecodeReply(read.payload);
        if (!reply.value) {
            Finding("the helper wrote a reply the front end cannot decode");
        }
        if (reply.value->refused) {
            continue;
        }
        if (opens.empty()) {
            Finding("a reply without a request that was sent");
        }
        if (reply.value->dataIn.size() > opens.front().dataInLength) {
            Finding("a reply carries more data than its request asked for");
        }
        opens.pop_front();
    }
    if (!opens.empty()) {
        Finding("a request that was sent got no reply");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::size_t answerLength = std::min(size, DeviceAnswer::kLength);
    const DeviceAnswer answer = DeviceAnswer::From(input.last(answerLength));
    const UniqueFd in = MemoryFile(input.first(size - answerLength));
    const UniqueFd out = MemoryFile({});

    FakePassThrough scsi(answer);
    kxt::helper::RequestService service(scsi, CheckNode);
    const int status = kxt::helper::RunRequestLoop(in.Get(), out.Get(), service);
    if (status != kxt::helper::kInputEnded && status != kxt::helper::kStreamBroken) {
        Finding("the request loop ended with an undefined status");
    }
    CheckReplies(out.Get(), scsi.Opens());
    return 0;
}
