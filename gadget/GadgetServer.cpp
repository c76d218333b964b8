/*
 * Runs the gadget's single-threaded event loop. One poll waits on a signal fd, ep0 and the AsyncIo
 * eventfd, with a timeout from PollTimeoutMs for held statuses, leaving and the device's return. A
 * bulk-only command moves through stages: a CBW read on bulk-out, optional data-out chunks, the
 * unit's handling, a paced hold, data-in chunks, a possible bulk-in stall and the CSW, then the
 * next CBW read. At most one transfer is in flight, in transfer_; tokens below firstCurrentToken_
 * mark transfers a reset made stale. The presence listener only sets flags, which the loop acts on
 * between commands.
 */
#include "gadget/GadgetServer.h"

#include <endian.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kxt::gadget {
namespace {

constexpr std::size_t kCommandReadLength = 512;  // one high-speed packet; a CBW is a short one
constexpr std::size_t kTransferChunk = 64 * 1024;
// A reset chip answers its command, then restarts: leaving at once could take the
// status away from the host before usb-storage has read it.
constexpr std::chrono::milliseconds kLeaveAfterStatus{250};

std::string_view EventName(std::uint8_t type) {
    switch (type) {
        case FUNCTIONFS_BIND: return "bind";
        case FUNCTIONFS_UNBIND: return "unbind";
        case FUNCTIONFS_ENABLE: return "enable";
        case FUNCTIONFS_DISABLE: return "disable";
        case FUNCTIONFS_SETUP: return "setup";
        case FUNCTIONFS_SUSPEND: return "suspend";
        case FUNCTIONFS_RESUME: return "resume";
        default: return "unknown event";
    }
}

// FunctionFS gives the setup fields little-endian; they are converted to host order here, as
// SetupPacket expects.
SetupPacket SetupOf(const usb_ctrlrequest& request) {
    return {request.bRequestType, request.bRequest, le16toh(request.wValue),
            le16toh(request.wIndex), le16toh(request.wLength)};
}

}  // namespace

// The listener only logs and sets a flag; Execute, FinishCommand and FollowTime act on these flags
// later in the loop.
GadgetServer::GadgetServer(GadgetParts parts) : parts_(parts) {
    parts_.device.SetListener([this](DevicePresence::Change change) {
        Note(parts_.device.Describe(change));
        (change == DevicePresence::Change::Removal ? leaveRequested_ : joinRequested_) = true;
    });
}

// Cleared so that no later change calls into a destroyed server.
GadgetServer::~GadgetServer() { parts_.device.SetListener({}); }

void GadgetServer::Note(std::string_view event) const {
    // Monotonic seconds, the clock of the kernel's uptime, so a test can line
    // these up with what the host side saw.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[32];
    // Milliseconds are nanoseconds divided by a million: 12.345678901 s prints as "[   12.345] ".
    std::snprintf(stamp, sizeof stamp, "[%5ld.%03ld] ", static_cast<long>(now.tv_sec),
                  now.tv_nsec / 1000000);
    parts_.log << stamp << "kxtfw-gadget: " << event << std::endl;
}

// Binds first and returns 1 if that fails. Each pass handles due timers, waits, then serves a
// signal, ep0 and the AIO completions in that order. A signal ends the loop with 0, and a poll or
// FunctionFS failure with 1. A still-bound gadget is unbound on the way out.
int GadgetServer::Run(int signalFd) {
    if (const int error = JoinBus(); error != 0) {
        Note(std::string("cannot bind to ") + parts_.udc.Controller() + ": " + std::strerror(error));
        return 1;
    }
    int status = 0;
    for (;;) {
        FollowTime();
        // Deadlines are checked before polling, so one reached during the last wait is handled
        // before waiting again.
        if (stage_ == Stage::Hold && Clock::now() >= holdUntil_) {
            SendData();
        }
        if (stage_ == Stage::Leaving && Clock::now() >= leaveAt_) {
            LeaveBus();
        }
        pollfd fds[] = {{signalFd, POLLIN, 0},
                        {parts_.files.control.Get(), POLLIN, 0},
                        {io_.EventFd(), POLLIN, 0}};
        // On EINTR the revents stay zero, so the pass does nothing more and the loop goes round
        // again.
        if (::poll(fds, 3, PollTimeoutMs()) < 0 && errno != EINTR) {
            Note(std::string("poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo signal{};
            // Only the signal number is used; the read's result is not checked.
            [[maybe_unused]] const ssize_t ignored = ::read(signalFd, &signal, sizeof signal);
            Note(std::string("ending on ") + ::strsignal(static_cast<int>(signal.ssi_signo)));
            break;
        }
        // An error or hangup on ep0, or a failed read of its events, ends the loop.
        if ((fds[1].revents & (POLLERR | POLLHUP)) != 0 ||
            ((fds[1].revents & POLLIN) != 0 && !HandleControl())) {
            Note("FunctionFS ended");
            status = 1;
            break;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            for (const AsyncIo::Completion& completion : io_.Collect()) {
                HandleCompletion(completion);
            }
        }
    }
    if (parts_.udc.Bound()) {
        parts_.udc.Unbind();
        Note("left the USB bus");
    }
    return status;
}

// ---- ep0: events and the class requests ----

bool GadgetServer::HandleControl() {
    usb_functionfs_event events[4];
    // Reads up to four events at once; the division below drops any partial trailing event.
    const ssize_t length = ::read(parts_.files.control.Get(), events, sizeof events);
    if (length < 0) {
        // EINTR or EAGAIN means no events this time, not the end of FunctionFS.
        return errno == EINTR || errno == EAGAIN;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof events[0]; ++i) {
        const usb_functionfs_event& event = events[i];
        switch (event.type) {
            case FUNCTIONFS_ENABLE:
                Note("enabled by the host");
                enabled_ = true;
                // Enable and disable both reset the transport; AwaitCommand then starts a read
                // only while enabled_.
                ResetTransport();
                break;
            case FUNCTIONFS_DISABLE:
                Note("disabled");
                enabled_ = false;
                ResetTransport();
                break;
            case FUNCTIONFS_SETUP: HandleSetup(SetupOf(event.u.setup)); break;
            default: Note(EventName(event.type)); break;
        }
    }
    return true;
}

void GadgetServer::HandleSetup(const SetupPacket& setup) {
    const ControlAnswer answer = AnswerClassRequest(setup);
    const int control = parts_.files.control.Get();
    ssize_t result = 0;
    switch (answer.kind) {
        case ControlAnswer::Kind::Send:
            result = ::write(control, answer.data.data(), answer.data.size());
            break;
        // A zero-length read on ep0 completes the status stage of a request without data.
        case ControlAnswer::Kind::Acknowledge: result = ::read(control, nullptr, 0); break;
        case ControlAnswer::Kind::Stall:
            // FunctionFS stalls a request that is answered in the wrong direction.
            result = (setup.requestType & USB_DIR_IN) != 0 ? ::read(control, nullptr, 0)
                                                           : ::write(control, nullptr, 0);
            // The stall's own result is neither checked nor logged.
            return;
    }
    if (result < 0) {
        Note(std::string("control request failed: ") + std::strerror(errno));
    }
    // The reset comes after ep0 has answered, so the acknowledgement goes out first.
    if (answer.resetsTransport) {
        Note("bulk-only mass storage reset");
        ResetTransport();
    }
}

// Resets the unit, marks every transfer started so far as stale, cancels the one in flight, and
// waits for a new CBW unless the server is leaving.
void GadgetServer::ResetTransport() {
    parts_.unit.Reset();
    // With tokens 0..6 used, firstCurrentToken_ becomes 7, so the completion of the cancelled
    // token 6 is treated as stale.
    firstCurrentToken_ = nextToken_;
    if (transfer_) {
        io_.Cancel(transfer_->token);
    }
    // While leaving, no new read starts; the bus is left after the status delay.
    if (stage_ != Stage::Leaving) {
        AwaitCommand();
    }
}

// ---- the bulk pipes: one command at a time ----

bool GadgetServer::StartTransfer(int fd, bool read, std::vector<std::uint8_t> buffer) {
    // The token is taken before the start, so a failed start still uses one up.
    Transfer transfer{nextToken_++, std::move(buffer)};
    // The span points into the vector's heap storage, which moving the vector into transfer_ keeps
    // in place, so the buffer lives as long as the transfer.
    if (const int error = io_.Start(fd, read, transfer.buffer, transfer.token); error != 0) {
        Note(std::string("cannot start a transfer: ") + std::strerror(error));
        return false;
    }
    transfer_ = std::move(transfer);
    return true;
}

void GadgetServer::HandleCompletion(const AsyncIo::Completion& completion) {
    // Any completion that is not the one transfer in flight is ignored.
    if (!transfer_ || completion.token != transfer_->token) {
        return;
    }
    Transfer done = std::move(*transfer_);
    transfer_.reset();
    // A stale transfer's data are dropped; if a reset left the server at AwaitCbw, the read that
    // could not start while this transfer ran starts now.
    if (done.token < firstCurrentToken_) {
        // Ended by a reset or by the host going away: start afresh if still wanted.
        if (stage_ == Stage::AwaitCbw) {
            AwaitCommand();
        }
        return;
    }
    // A negative result is -errno.
    if (completion.result < 0) {
        Note(std::string("transfer failed: ") + std::strerror(static_cast<int>(-completion.result)));
        // Only a reset recovery can bring the two sides back in step.
        stage_ = Stage::AwaitReset;
        return;
    }
    // Clamped to the buffer so a result larger than the request cannot reach past it.
    const auto moved = std::min(static_cast<std::size_t>(completion.result), done.buffer.size());
    const auto bytes = std::span<const std::uint8_t>(done.buffer).first(moved);
    switch (stage_) {
        case Stage::AwaitCbw: OnCommandBlock(bytes); break;
        // The requested size lets OnData recognise a short packet.
        case Stage::ReceiveData: OnData(bytes, done.buffer.size()); break;
        case Stage::SendData:
            // Data-in continues chunk by chunk until all of it is sent.
            sent_ += moved;
            SendData();
            break;
        // The CSW has gone out.
        case Stage::SendStatus: FinishCommand(); break;
        default: break;
    }
}

void GadgetServer::AwaitCommand() {
    // The stage is set first, so a later completion or enable knows that a CBW read is wanted.
    stage_ = Stage::AwaitCbw;
    if (transfer_ || !enabled_ || away_) {
        return;  // picked up when the old transfer ends or the host enables the device
    }
    if (!StartTransfer(parts_.files.bulkOut.Get(), true, std::vector<std::uint8_t>(kCommandReadLength))) {
        stage_ = Stage::AwaitReset;
    }
}

void GadgetServer::OnCommandBlock(std::span<const std::uint8_t> packet) {
    const std::optional<Cbw> cbw = ParseCbw(packet);
    // After an invalid CBW both pipes are halted and nothing more is read until reset recovery.
    if (!cbw) {
        Note("invalid CBW: both pipes stall until a reset");
        HaltBothPipes();
        stage_ = Stage::AwaitReset;
        return;
    }
    cbw_ = *cbw;
    // Leftovers from the previous command are cleared before a new data-out phase.
    dataOut_.clear();
    received_ = 0;
    // In and None commands run at once; the unit produces any data-in.
    if (cbw_.phase == DataPhase::Out) {
        stage_ = Stage::ReceiveData;
        ReceiveData();
        return;
    }
    Execute();
}

void GadgetServer::ReceiveData() {
    // Asks for what remains, capped at 64 KiB: 100000 expected bytes give reads of 65536, then
    // 34464.
    const std::size_t chunk = std::min<std::size_t>(cbw_.dataTransferLength - received_, kTransferChunk);
    if (!StartTransfer(parts_.files.bulkOut.Get(), true, std::vector<std::uint8_t>(chunk))) {
        stage_ = Stage::AwaitReset;
    }
}

void GadgetServer::OnData(std::span<const std::uint8_t> bytes, std::size_t asked) {
    received_ += static_cast<std::uint32_t>(bytes.size());
    // Past the largest transfer the bytes are taken and dropped; the unit refuses
    // such a command, so a truncated buffer never reaches the chip.
    const std::size_t room = kMaxTransferLength - std::min<std::size_t>(dataOut_.size(), kMaxTransferLength);
    dataOut_.insert(dataOut_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
    // A short packet ends the data phase early, and the command runs with the bytes that arrived.
    const bool shortPacket = bytes.size() < asked;
    if (shortPacket || received_ >= cbw_.dataTransferLength) {
        Execute();
        return;
    }
    ReceiveData();
}

// Gets the command's outcome from the unit, then stays silent, holds the status, or paces the
// answer to the virtual clock before sending.
void GadgetServer::Execute() {
    outcome_ = parts_.unit.Handle(cbw_, dataOut_);
    sent_ = 0;
    // A silent outcome sends neither data nor a CSW.
    if (outcome_.silent) {
        if (leaveRequested_) {
            // Reset in the middle of the command: gone without a status.
            LeaveBus();
            return;
        }
        Note("the chip does not answer: silent until the host resets the device");
        stage_ = Stage::AwaitReset;
        return;
    }
    if (held_ && held_->Holds(cbw_)) {
        Note("holding the status of " + held_->Describe() + " until the host goes away");
        stage_ = Stage::AwaitReset;
        return;
    }
    // The chip's work may have moved the virtual clock ahead: answer when real
    // time has caught up.
    holdUntil_ = Clock::now() + parts_.pacing.Lead();
    stage_ = Stage::Hold;
    // With no lead, the answer goes out now instead of after another poll round.
    if (Clock::now() >= holdUntil_) {
        SendData();
    }
}

// Sends data-in one chunk per transfer, each completion calling back here, then stalls bulk-in if
// the outcome asks and sends the CSW.
void GadgetServer::SendData() {
    stage_ = Stage::SendData;
    // sent_ counts bytes whose transfers completed; HandleCompletion advances it.
    if (sent_ < outcome_.dataIn.size()) {
        const auto from = outcome_.dataIn.begin() + static_cast<std::ptrdiff_t>(sent_);
        const std::size_t chunk = std::min(outcome_.dataIn.size() - sent_, kTransferChunk);
        if (!StartTransfer(parts_.files.bulkIn.Get(), false, std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(chunk)))) {
            stage_ = Stage::AwaitReset;
        }
        return;
    }
    // The stall follows all the data, so it ends a short data-in phase before the CSW.
    if (outcome_.stallIn) {
        HaltBulkIn();
    }
    SendStatus();
}

void GadgetServer::SendStatus() {
    stage_ = Stage::SendStatus;
    if (!StartTransfer(parts_.files.bulkIn.Get(), false,
                       std::vector<std::uint8_t>(outcome_.csw.begin(), outcome_.csw.end()))) {
        stage_ = Stage::AwaitReset;
    }
}

void GadgetServer::FinishCommand() {
    // A removal heard during the command waits until the status is out, plus kLeaveAfterStatus.
    if (leaveRequested_) {
        stage_ = Stage::Leaving;
        leaveAt_ = Clock::now() + kLeaveAfterStatus;
        return;
    }
    AwaitCommand();
}

void GadgetServer::HaltBulkIn() {
    // FunctionFS halts an endpoint that is asked to move data the wrong way.
    std::uint8_t byte = 0;
    // Reading from the IN endpoint is the wrong direction, so FunctionFS halts it; the result is
    // not checked.
    [[maybe_unused]] const ssize_t ignored = ::read(parts_.files.bulkIn.Get(), &byte, 1);
}

void GadgetServer::HaltBothPipes() {
    HaltBulkIn();
    std::uint8_t byte = 0;
    // Writing to the OUT endpoint halts bulk-out the same way.
    [[maybe_unused]] const ssize_t ignored = ::write(parts_.files.bulkOut.Get(), &byte, 1);
}

// ---- leaving and joining the bus ----

void GadgetServer::FollowTime() {
    parts_.pacing.Follow();
    if (away_) {
        const auto due = parts_.device.ReturnTime();
        // Until gives zero once the device's return time has passed on the virtual clock;
        // ReturnWhenDue then reattaches it, and the listener sets joinRequested_.
        if (due && parts_.pacing.Until(*due) == std::chrono::microseconds{0}) {
            parts_.device.ReturnWhenDue();
        }
    }
    if (joinRequested_) {
        // JoinBus clears joinRequested_ even on failure, so a failed bind is not retried until the
        // next arrival.
        if (const int error = JoinBus(); error != 0) {
            Note(std::string("cannot bind again: ") + std::strerror(error));
        }
    }
}

void GadgetServer::LeaveBus() {
    leaveRequested_ = false;
    // away_ and Idle are set even if unbinding fails, so no new command starts and late
    // completions are ignored.
    away_ = true;
    stage_ = Stage::Idle;
    if (const int error = parts_.udc.Unbind(); error != 0) {
        Note(std::string("cannot unbind: ") + std::strerror(error));
        return;
    }
    Note("left the USB bus");
}

int GadgetServer::JoinBus() {
    joinRequested_ = false;
    // away_ clears even when the bind fails.
    away_ = false;
    const int error = parts_.udc.Bind();
    if (error == 0) {
        Note("joined the USB bus on " + parts_.udc.Controller());
    }
    return error;
}

// The poll timeout in milliseconds: the soonest of the hold's end, the leave time and the device's
// return, or -1 when nothing is timed.
int GadgetServer::PollTimeoutMs() const {
    std::optional<std::chrono::microseconds> wait;
    const auto until = [](Clock::time_point moment) {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::max(moment - Clock::now(), Clock::duration::zero()));
    };
    if (stage_ == Stage::Hold) {
        wait = until(holdUntil_);
    }
    // Hold and Leaving are distinct stages, so at most one of them sets wait before the return
    // time is compared.
    if (stage_ == Stage::Leaving) {
        wait = until(leaveAt_);
    }
    if (away_) {
        if (const auto due = parts_.device.ReturnTime()) {
            const auto back = parts_.pacing.Until(*due);
            wait = wait ? std::min(*wait, back) : back;
        }
    }
    if (!wait) {
        return -1;
    }
    // Rounded up, so the loop does not wake just before the moment.
    return static_cast<int>((wait->count() + 999) / 1000);
}

}  // namespace kxt::gadget
