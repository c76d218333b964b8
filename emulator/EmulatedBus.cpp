/*
 * Emulates a USB bus of bridge devices behind the pass-through and interface-listing interfaces.
 * Open hands out Handles whose Submit calls come back to EmulatedBus::Submit. Submit logs the
 * request, decodes its command block, consults the device's planned faults, runs the BridgeChip
 * and advances the virtual clock by the timing model's cost. Each public method takes mutex_.
 * Arrivals and removals are gathered into a Changes list under the lock and passed to the listener
 * by Notify only after the lock is released, so a listener may call back into the bus.
 */
#include "emulator/EmulatedBus.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "emulator/SenseCodes.h"

namespace kxt::emulator {
namespace {

constexpr std::string_view kPathPrefix = "emu:";

// Returns the first due fault for this command name, in list order, so an earlier match hides
// later ones. Occurrence 0 matches every request; otherwise only the exact count matches, or with
// onwards also every later one. A fault at occurrence 3 with onwards fires on the 3rd, 4th and
// later requests of that command.
const Fault* PlannedFault(const EmulatedDevice& device, std::string_view name, int occurrence) {
    for (const Fault& fault : device.faults) {
        const bool due = fault.occurrence == 0 || fault.occurrence == occurrence ||
                         (fault.onwards && occurrence > fault.occurrence);
        if (fault.command == name && due) {
            return &fault;
        }
    }
    return nullptr;
}

// A transport failure: only the error code is set here, and completed is left unset.
os::ScsiCompletion Failure(int error) {
    os::ScsiCompletion completion;
    completion.errorCode = error;
    return completion;
}

// The device answers with CHECK CONDITION and the sense; transferred keeps its default.
os::ScsiCompletion Rejection(const os::SenseCode& sense) {
    os::ScsiCompletion completion;
    completion.completed = true;
    completion.scsiStatus = os::kScsiStatusCheckCondition;
    completion.sense = sense;
    return completion;
}

// Completed with no reply: a data-out phase was taken whole, a data-in one gave nothing.
os::ScsiCompletion Accepted(const os::ScsiCommand& request) {
    os::ScsiCompletion completion;
    completion.completed = true;
    completion.transferred = static_cast<std::int32_t>(request.dataOut.size());
    return completion;
}

// Maps a chip reply onto what the host sees. A transport failure becomes EIO, a refusal becomes a
// CHECK CONDITION with its sense, and anything else is a good completion with the chip's byte
// count.
os::ScsiCompletion CompletionOf(const ChipReply& reply) {
    if (!reply.completed) {
        return Failure(EIO);
    }
    if (reply.sense) {
        return Rejection(*reply.sense);
    }
    os::ScsiCompletion completion;
    completion.completed = true;
    completion.transferred = reply.transferred;
    return completion;
}

}  // namespace

// Keeps only a reference to the bus, the path and the share mode, so it must not outlive the bus.
// Each Submit goes through the bus's lock and the device's current state.
class EmulatedBus::Handle final : public os::ScsiHandle {
public:
    Handle(EmulatedBus& bus, os::DevicePath path, bool exclusive)
        : bus_(bus), path_(std::move(path)), exclusive_(exclusive) {}
    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        return bus_.Submit(path_, command, exclusive_);
    }

private:
    EmulatedBus& bus_;
    os::DevicePath path_;
    bool exclusive_;
};

EmulatedBus::EmulatedBus(VirtualClock& clock) : clock_(clock) {}
EmulatedBus::~EmulatedBus() = default;

// Devices are held by unique_ptr, so the returned reference and pointers from Find and Devices
// stay valid as more devices are added. A new device starts attached, with no faults and no
// counts. With two devices of one id, FindLocked finds the earlier one.
EmulatedDevice& EmulatedBus::AddDevice(std::string id, Personality personality, NorFlash flash) {
    std::lock_guard lock(mutex_);
    os::DevicePath path = std::string(kPathPrefix) + id;
    devices_.push_back(std::make_unique<EmulatedDevice>(
        EmulatedDevice{std::move(id), std::move(path),
                       BridgeChip(std::move(personality), std::move(flash)), {}, {}}));
    return *devices_.back();
}

// The caller must hold mutex_. It returns detached devices too, so callers test attached
// themselves.
EmulatedDevice* EmulatedBus::FindLocked(const os::DevicePath& path) {
    for (auto& device : devices_) {
        if (device->path == path) {
            return device.get();
        }
    }
    return nullptr;
}

EmulatedDevice* EmulatedBus::Find(const os::DevicePath& path) {
    std::lock_guard lock(mutex_);
    return FindLocked(path);
}

std::vector<EmulatedDevice*> EmulatedBus::Devices() {
    std::lock_guard lock(mutex_);
    std::vector<EmulatedDevice*> devices;
    for (auto& device : devices_) {
        devices.push_back(device.get());
    }
    return devices;
}

// Reattaches due devices first, so a reset device can be opened once the clock has passed its
// reattachAt. The share mode only sets the Handle's exclusive flag, which Submit records in the
// log.
os::OpenResult EmulatedBus::Open(const os::DevicePath& path, os::ShareMode mode) {
    Changes changes;
    os::OpenResult result;
    {
        std::lock_guard lock(mutex_);
        changes = UpdateAttachments();
        EmulatedDevice* device = FindLocked(path);
        if (device == nullptr || !device->attached) {
            result.errorCode = ENOENT;
        } else if (const auto& error = device->chip.GetPersonality().openError) {
            result.errorCode = *error;
            // These two codes also put the path on the list that PermissionDenials reports.
            if (*error == EACCES || *error == EPERM) {
                denied_.insert(path);
            }
        } else {
            result.handle =
                std::make_unique<Handle>(*this, path, mode == os::ShareMode::Exclusive);
        }
    }
    Notify(changes);
    return result;
}

std::vector<os::DevicePath> EmulatedBus::PermissionDenials() const {
    std::lock_guard lock(mutex_);
    return {denied_.begin(), denied_.end()};
}

// Also reattaches due devices first. A device is listed only while attached and only under its
// personality's interface kind.
std::vector<os::DevicePath> EmulatedBus::List(os::InterfaceKind kind) {
    Changes changes;
    std::vector<os::DevicePath> paths;
    {
        std::lock_guard lock(mutex_);
        changes = UpdateAttachments();
        for (const auto& device : devices_) {
            if (device->attached && device->chip.GetPersonality().interface == kind) {
                paths.push_back(device->path);
            }
        }
    }
    Notify(changes);
    return paths;
}

// What one request came to: what the host sees, how it ended for the log, and
// what the device did, for the timing model.
struct EmulatedBus::Result {
    // end follows completed, and moved is transferred clamped at zero; transferred -1 gives 0, and
    // a failure always gives 0. Callers override end for hangs and resets.
    explicit Result(const os::ScsiCompletion& answer, const FlashWork& done = {})
        : completion(answer),
          end(answer.completed ? RequestEnd::Completed : RequestEnd::Failed),
          work(done),
          moved(answer.completed
                    ? static_cast<std::uint64_t>(std::max<std::int32_t>(answer.transferred, 0))
                    : 0) {}

    os::ScsiCompletion completion;
    RequestEnd end;
    FlashWork work;
    std::uint64_t moved;  // bytes the data phase carried
};

// The entry is filled before the device is looked up, so a request to an unknown or detached path
// is still logged: it ends Failed with ENODEV and costs no clock time.
os::ScsiCompletion EmulatedBus::Submit(const os::DevicePath& path, const os::ScsiCommand& command,
                                       bool exclusive) {
    Changes changes;
    os::ScsiCompletion completion;
    {
        std::lock_guard lock(mutex_);
        const ChipCommand decoded = DecodeCommand(command.cdb);
        LoggedCommand entry;
        entry.path = path;
        // The sender's name for the command; the device acts on the bytes alone.
        entry.name = std::string(command.name.empty() ? CommandName(decoded) : command.name);
        entry.direction = command.direction;
        entry.length = static_cast<std::uint32_t>(command.DataLength());
        entry.cdbLength = std::min(command.cdb.size(), entry.cdb.size());
        std::copy_n(command.cdb.begin(), entry.cdbLength, entry.cdb.begin());
        entry.timeoutSeconds = command.timeoutSeconds;
        entry.exclusive = exclusive;
        entry.time = clock_.Now();
        if (command.direction == os::DataDirection::Out) {
            entry.dataOut.assign(command.dataOut.begin(), command.dataOut.end());
        }
        EmulatedDevice* device = FindLocked(path);
        Result result(Failure(ENODEV));
        if (device != nullptr && device->attached) {
            // Counted by the decoded command name, not the sender's name, and before faults are
            // consulted, so the first request of a command has occurrence 1.
            const int occurrence = ++device->occurrences[std::string(CommandName(decoded))];
            result = Execute(*device, decoded, command, occurrence, changes);
            // A hang costs its full timeout; any other request costs what the timing model charges
            // for the bytes moved and the flash work.
            clock_.Advance(result.end == RequestEnd::TimedOut
                               ? std::chrono::seconds(command.timeoutSeconds)
                               : device->timing.Cost(result.moved, result.work));
        }
        completion = result.completion;
        entry.end = result.end;
        entry.transferred = completion.transferred;
        entry.sense = completion.sense;
        log_.push_back(std::move(entry));
    }
    Notify(changes);
    return completion;
}

EmulatedBus::Result EmulatedBus::Execute(EmulatedDevice& device, ChipCommand command,
                                         const os::ScsiCommand& request, int occurrence,
                                         Changes& changes) {
    // With raw I/O denied only INQUIRY is answered. Every other command records the path and fails
    // with EPERM before faults are consulted.
    if (device.chip.GetPersonality().rawIoDenied && command != ChipCommand::Inquiry) {
        denied_.insert(device.path);
        return Result(Failure(EPERM));
    }
    const Fault* fault = PlannedFault(device, CommandName(command), occurrence);
    if (fault == nullptr) {
        return RunChip(device, command, request, request.DataLength(), changes);
    }
    // FailCommand, Disappear, Ignore, Reject, Hang and Deny answer without the chip. Short and
    // Reset run it on a cut-down copy of the request. CorruptRead runs it in full.
    switch (fault->kind) {
        case Fault::Kind::FailCommand: return Result(Failure(EIO));
        case Fault::Kind::Disappear:
            // Setting gone keeps UpdateAttachments from ever bringing the device back, unlike a
            // reset. The chip is not restarted.
            device.attached = false;
            device.gone = true;
            changes.emplace_back(device.path, DeviceChange::Removal);
            return Result(Failure(ENODEV));
        case Fault::Kind::Ignore: return Result(Accepted(request));
        case Fault::Kind::Reject: return Result(Rejection(kSenseInvalidFieldInCdb));
        case Fault::Kind::Hang: {
            // The TimedOut end is what makes Submit charge the request's whole timeout.
            Result result(Failure(ETIMEDOUT));
            result.end = RequestEnd::TimedOut;
            return result;
        }
        case Fault::Kind::Short:
            return ShortTransfer(device, command, request, fault->bytes, changes);
        case Fault::Kind::Reset: return ResetMidway(device, command, request, changes);
        case Fault::Kind::Deny:
            denied_.insert(device.path);
            return Result(Failure(EPERM));
        case Fault::Kind::CorruptRead: break;
    }
    // Whatever the chip answered, one byte of the host's read buffer at the fault's offset is then
    // inverted, for example 0x5A becomes 0xA5. An offset past the buffer leaves the data as it is.
    Result result = RunChip(device, command, request, request.DataLength(), changes);
    if (fault->offset < request.dataIn.size()) {
        request.dataIn[fault->offset] = static_cast<std::uint8_t>(~request.dataIn[fault->offset]);
    }
    return result;
}

EmulatedBus::Result EmulatedBus::RunChip(EmulatedDevice& device, ChipCommand command,
                                         const os::ScsiCommand& request,
                                         std::size_t announcedLength, Changes& changes) {
    // The device leaves the bus on a reset, yet the host still gets the completion the chip
    // reported.
    const ChipReply reply = device.chip.Execute(command, request, announcedLength);
    if (reply.reset) {
        LeaveAndReturn(device, changes);
    }
    return Result(CompletionOf(reply), reply.work);
}

EmulatedBus::Result EmulatedBus::ShortTransfer(EmulatedDevice& device, ChipCommand command,
                                               const os::ScsiCommand& request,
                                               std::uint32_t bytes, Changes& changes) {
    // The chip takes the whole request, but only the first `bytes` of the data phase
    // get through: into the host's buffer, or to the chip.
    const std::size_t length = request.DataLength();
    const std::size_t through = std::min<std::size_t>(bytes, length);
    // A data-in request has the chip write into a scratch buffer the size of the host's, so bytes
    // past the cut never reach the host.
    std::vector<std::uint8_t> reply(request.dataIn.size());
    os::ScsiCommand passed = request;
    if (request.direction == os::DataDirection::In) {
        passed.dataIn = reply;
    } else {
        // The chip still checks the full announced length. A 4096-byte write cut at 100 hands over
        // 100 bytes with announcedLength 4096.
        passed.dataOut = request.dataOut.first(through);
    }
    Result result = RunChip(device, command, passed, length, changes);
    // Failures and rejections pass through with the chip's own result.
    if (!result.completion.completed || result.completion.sense) {
        return result;
    }
    const auto answered = static_cast<std::size_t>(std::max(result.completion.transferred, 0));
    // A 16-byte read cut at 12, with the chip answering 16, reports 12 transferred and copies 12
    // bytes.
    const std::size_t moved = std::min(answered, through);
    if (request.direction == os::DataDirection::In) {
        std::copy_n(reply.begin(), moved, request.dataIn.begin());
    }
    result.completion.transferred = static_cast<std::int32_t>(moved);
    result.moved = moved;
    return result;
}

EmulatedBus::Result EmulatedBus::ResetMidway(EmulatedDevice& device, ChipCommand command,
                                             const os::ScsiCommand& request, Changes& changes) {
    // The reset strikes during the data phase. A data-out request has handed over the
    // first half of its data, in whole program pages, and the chip has done what that
    // part asks, an erase ahead of the programming included; a command without data
    // (an erase) has run. The reply of a data-in request is lost.
    Result result(Failure(ENODEV));
    result.end = RequestEnd::Reset;
    if (request.direction == os::DataDirection::Out) {
        // The half is rounded down to whole pages, and a page size of 0 counts as 1. For 10000
        // bytes with 4096-byte pages, 5000 / 4096 * 4096 = 4096 bytes go through.
        const std::size_t page = std::max<std::uint32_t>(device.timing.pageSize, 1);
        const std::size_t half = request.dataOut.size() / 2 / page * page;
        os::ScsiCommand passed = request;
        passed.dataOut = request.dataOut.first(half);
        // Only the flash work of this run is kept, for the timing model; the host sees ENODEV.
        result.work = device.chip.Execute(command, passed, request.DataLength()).work;
        result.moved = half;
    }
    LeaveAndReturn(device, changes);
    return result;
}

// Restart clears the chip's command state, and reattachAt counts from the current virtual time. A
// 500 ms delay at 1200 ms makes the device due at 1700 ms.
void EmulatedBus::LeaveAndReturn(EmulatedDevice& device, Changes& changes) {
    device.chip.Restart();
    device.attached = false;
    device.reattachAt =
        clock_.Now() + std::chrono::milliseconds(device.chip.GetPersonality().reattachDelayMs);
    changes.emplace_back(device.path, DeviceChange::Removal);
}

// The caller holds mutex_. This is the only place devices reattach, so a due device stays away
// until Open or List next runs.
EmulatedBus::Changes EmulatedBus::UpdateAttachments() {
    Changes changes;
    for (auto& device : devices_) {
        if (!device->attached && !device->gone && clock_.Now() >= device->reattachAt) {
            device->attached = true;
            changes.emplace_back(device->path, DeviceChange::Arrival);
        }
    }
    return changes;
}

// The listener is copied under the lock and called outside it, in the order the changes were
// gathered. With no listener set, the changes are dropped.
void EmulatedBus::Notify(const Changes& changes) {
    ChangeListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener) {
        return;
    }
    for (const auto& [path, change] : changes) {
        listener(path, change);
    }
}

// Returns a copy, so callers read it without holding the lock.
CommandLog EmulatedBus::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void EmulatedBus::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// The result is the stream state after the flush, so a file that cannot be opened or a failed
// write gives false.
bool EmulatedBus::WriteLog(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::trunc);
    for (const LoggedCommand& command : Log()) {
        out << FormatLogLine(command) << '\n';
    }
    out.flush();
    return static_cast<bool>(out);
}

// A directory that cannot be created shows up as the first file failing to open. The first failed
// file returns false and leaves the earlier files written. mutex_ is held across all the writes.
bool EmulatedBus::SaveFlashes(const std::filesystem::path& directory) const {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        const auto bytes = device->chip.Flash().Bytes();
        std::ofstream out(directory / (device->id + ".bin"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            return false;
        }
    }
    return true;
}

void EmulatedBus::SetChangeListener(ChangeListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// The earliest reattachAt among devices that are away but not gone. It may already be past, since
// devices only reattach in Open or List.
std::optional<std::chrono::milliseconds> EmulatedBus::NextReattachTime() const {
    std::lock_guard lock(mutex_);
    std::optional<std::chrono::milliseconds> next;
    for (const auto& device : devices_) {
        if (!device->attached && !device->gone && (!next || device->reattachAt < *next)) {
            next = device->reattachAt;
        }
    }
    return next;
}

}  // namespace kxt::emulator
