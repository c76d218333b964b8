#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "gadget/AsyncIo.h"
#include "gadget/ClassRequests.h"
#include "gadget/DevicePresence.h"
#include "gadget/FunctionFsFiles.h"
#include "gadget/HeldStatus.h"
#include "gadget/MassStorageUnit.h"
#include "gadget/RealTimePacing.h"

namespace kxt::gadget {

// What the server works with; all of it outlives the server.
struct GadgetParts {
    FunctionFsFiles& files;
    UdcBinding& udc;
    DevicePresence& device;  // the device this gadget is: when it leaves the bus and comes back
    MassStorageUnit& unit;
    RealTimePacing& pacing;
    std::ostream& log;  // one line per arrival, departure and transport event
};

// The FunctionFS side of the bulk-only transport: one thread polls ep0's events,
// the bulk transfers' completions and the signals that end it, and moves each
// command through its phases (CBW, data, CSW). When the chip resets, the gadget
// leaves the bus after the command's status and comes back once the device's
// time away (the scenario's re-attach delay) has passed in real time.
class GadgetServer {
public:
    explicit GadgetServer(GadgetParts parts);
    ~GadgetServer();
    GadgetServer(const GadgetServer&) = delete;
    GadgetServer& operator=(const GadgetServer&) = delete;

    // Binds the gadget and serves the host until `signalFd` (a signalfd) reports
    // a signal; the gadget has left the bus when it returns. 0 on a clean end, 1
    // when the gadget could not be bound or FunctionFS failed.
    int Run(int signalFd);
    // From then on, the status of that command is never sent (see HeldStatus).
    void HoldStatusOf(HeldStatus held) { held_ = std::move(held); }

private:
    enum class Stage { Idle, AwaitCbw, ReceiveData, Hold, SendData, SendStatus, Leaving, AwaitReset };
    struct Transfer {
        std::uint64_t token = 0;
        std::vector<std::uint8_t> buffer;
    };
    using Clock = std::chrono::steady_clock;

    bool HandleControl();
    void HandleSetup(const SetupPacket& setup);
    void HandleCompletion(const AsyncIo::Completion& completion);
    void ResetTransport();

    void AwaitCommand();
    void OnCommandBlock(std::span<const std::uint8_t> packet);
    void ReceiveData();
    void OnData(std::span<const std::uint8_t> bytes, std::size_t asked);
    void Execute();
    void SendData();
    void SendStatus();
    void FinishCommand();
    void HaltBulkIn();
    void HaltBothPipes();
    bool StartTransfer(int fd, bool read, std::vector<std::uint8_t> buffer);

    void FollowTime();
    void LeaveBus();
    int JoinBus();
    int PollTimeoutMs() const;
    void Note(std::string_view event) const;

    GadgetParts parts_;
    Stage stage_ = Stage::Idle;
    bool enabled_ = false;  // the host has configured the device
    bool away_ = false;     // unbound after a chip reset, until the re-attach delay passes
    bool leaveRequested_ = false;
    bool joinRequested_ = false;
    std::optional<Transfer> transfer_;
    std::uint64_t nextToken_ = 1;
    std::uint64_t firstCurrentToken_ = 1;  // older transfers belong to a reset transport
    std::optional<HeldStatus> held_;

    Cbw cbw_;
    std::vector<std::uint8_t> dataOut_;
    std::uint32_t received_ = 0;
    CommandOutcome outcome_;
    std::size_t sent_ = 0;
    Clock::time_point holdUntil_;  // Hold: when the answer is due
    Clock::time_point leaveAt_;    // Leaving: when the reset chip drops off the bus
    // Last, so that it is destroyed first: that waits for the transfers still
    // running, whose buffers are the members above.
    AsyncIo io_;
};

}  // namespace kxt::gadget
