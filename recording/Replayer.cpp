/*
 * Replays a recording as a SCSI pass-through and interface listing. Each Open, and each Submit on
 * a handle it returns, takes the next recorded request through Next under one mutex, checks that
 * it matches, and answers as recorded. A mismatch reports through the divergence callback and then
 * terminates the process. Listings keep their own cursor per kind, apart from the request cursor.
 * Notices go into a queue made on the first Notices call, each once enough requests have been
 * replayed. Finish must come last to catch recorded requests the run never made.
 */
#include "recording/Replayer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include "recording/RequestComparison.h"

namespace kxt::recording {
namespace {

// Hands callers an owning pointer while the queue itself stays owned by ReplayedDevices; every
// object Notices returns forwards to that same queue by reference.
class ForwardedNotices final : public os::DeviceChangeNotices {
public:
    explicit ForwardedNotices(os::DeviceChangeNotices& queue) : queue_(queue) {}
    int ReadyFd() const override { return queue_.ReadyFd(); }
    std::vector<std::uint32_t> Drain() override { return queue_.Drain(); }

private:
    os::DeviceChangeNotices& queue_;
};

}  // namespace

// Every successful open gets one; each Submit goes through Answer with the path it was opened on,
// so the recorded device is checked again for every command.
class ReplayedDevices::Handle final : public os::ScsiHandle {
public:
    Handle(ReplayedDevices& devices, os::DevicePath path)
        : devices_(devices), path_(std::move(path)) {}
    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        return devices_.Answer(path_, command);
    }

private:
    ReplayedDevices& devices_;
    os::DevicePath path_;
};

ReplayedDevices::ReplayedDevices(Recording recording, emulator::VirtualClock& clock,
                                 Divergence diverged)
    : recording_(std::move(recording)), clock_(clock), diverged_(std::move(diverged)) {}

ReplayedDevices::~ReplayedDevices() = default;

void ReplayedDevices::Diverge(std::size_t index, std::string_view name,
                              const std::string& difference) {
    Stop(DivergenceMessage(index, name, difference));
}

// Called with mutex_ held whenever it comes from Open, Answer or Finish, so the callback runs
// under the lock.
void ReplayedDevices::Stop(const std::string& message) {
    diverged_(message);
    // Nothing after a divergence may run on answers that were never given.
    std::terminate();
}

// Diverge never returns, so the indexing below runs only for an index in range, and the cursor
// moves only past a request of the right kind and device. With 3 recorded requests, a fourth call
// reports request 4 with "the recording ends before it".
const RecordedRequest& ReplayedDevices::Next(const os::DevicePath& device, RequestKind kind,
                                             std::string_view name) {
    const std::size_t index = nextRequest_;
    if (index >= recording_.requests.size()) {
        Diverge(index, name, "the recording ends before it");
    }
    const RecordedRequest& recorded = recording_.requests[index];
    if (recorded.kind != kind) {
        Diverge(index, name, "the recording has " + WhatWasRecorded(recorded) + " here");
    }
    if (recorded.device != device) {
        Diverge(index, name, "to " + device + ", recorded to " + recorded.device);
    }
    ++nextRequest_;
    return recorded;
}

os::OpenResult ReplayedDevices::Open(const os::DevicePath& path, os::ShareMode mode) {
    std::unique_lock lock(mutex_);
    // Taken before Next advances the cursor, so a share-mode mismatch is reported at the request
    // it belongs to.
    const std::size_t index = nextRequest_;
    const RecordedRequest& recorded = Next(path, RequestKind::Open, "open");
    if (recorded.mode != mode) {
        Diverge(index, "open", "recorded with the other share mode");
    }
    const int errorCode = recorded.completion.errorCode;
    // A failed open is still noted and still lets notices due after it through, since the cursor
    // has already moved past it.
    NoteDenial(path, errorCode);
    PostNotices();
    if (errorCode != 0) {
        return {nullptr, errorCode};
    }
    return {std::make_unique<Handle>(*this, path), 0};
}

os::ScsiCompletion ReplayedDevices::Answer(const os::DevicePath& device,
                                           const os::ScsiCommand& command) {
    std::unique_lock lock(mutex_);
    const std::size_t index = nextRequest_;
    const std::string_view given = command.name;
    const bool named = !given.empty();
    const RecordedRequest& recorded =
        Next(device, RequestKind::Command, named ? given : "unnamed command");
    // An unnamed command reports "unnamed command" if Next diverges; once matched, later messages
    // use the recorded name instead.
    const std::string_view name = named ? given : std::string_view(recorded.name);
    if (const std::string difference = CommandDifference(command, recorded); !difference.empty()) {
        Diverge(index, name, difference);
    }
    const os::ScsiCompletion answer = RecordedAnswer(recorded, command);
    // Virtual time follows the recording: a request recorded as taking 12 ms moves the clock 12
    // ms, however long the replay really took.
    clock_.Advance(std::chrono::milliseconds(recorded.milliseconds));
    NoteDenial(device, recorded.completion.errorCode);
    PostNotices();
    return answer;
}

// Only EPERM and EACCES count, and the set lists a device denied several times once.
void ReplayedDevices::NoteDenial(const os::DevicePath& device, int errorCode) {
    if (errorCode == EPERM || errorCode == EACCES) {
        denied_.insert(device);
    }
}

std::vector<os::DevicePath> ReplayedDevices::PermissionDenials() const {
    const std::scoped_lock lock(mutex_);
    return {denied_.begin(), denied_.end()};
}

// Goes through Describe, so it advances the same per-kind listing cursor.
std::vector<os::DevicePath> ReplayedDevices::List(os::InterfaceKind kind) {
    std::vector<os::DevicePath> paths;
    for (os::ListedInterface& interface : Describe(kind)) {
        paths.push_back(std::move(interface.path));
    }
    return paths;
}

std::vector<os::ListedInterface> ReplayedDevices::Describe(os::InterfaceKind kind) {
    const std::scoped_lock lock(mutex_);
    std::vector<const RecordedListing*> ofKind;
    for (const RecordedListing& listing : recording_.listings) {
        if (listing.kind == kind) {
            ofKind.push_back(&listing);
        }
    }
    if (ofKind.empty()) {
        return {};
    }
    std::size_t& next = nextListing_[kind];
    // Clamped to the last listing: with 2 listings of a kind, calls 1, 2 and 3 get listings 0, 1
    // and 1.
    const RecordedListing& listing = *ofKind[std::min(next, ofKind.size() - 1)];
    ++next;
    return listing.interfaces;
}

std::unique_ptr<os::DeviceChangeNotices> ReplayedDevices::Notices() {
    const std::scoped_lock lock(mutex_);
    // Made once; if Create fails, notices_ stays null and a later call tries again. On success
    // PostNotices catches up on notices already due.
    if (!notices_) {
        notices_ = os::linux_impl::DeviceNoticeQueue::Create();
        if (!notices_) {
            return nullptr;
        }
        PostNotices();
    }
    return std::make_unique<ForwardedNotices>(*notices_);
}

void ReplayedDevices::PostNotices() {
    if (!notices_) {
        return;
    }
    // Stops at the first notice not yet due: with afterRequests 0, 2 and 5 and nextRequest_ at 2,
    // the first two are posted.
    while (nextNotice_ < recording_.notices.size() &&
           recording_.notices[nextNotice_].afterRequests <= nextRequest_) {
        notices_->Post(recording_.notices[nextNotice_].code);
        ++nextNotice_;
    }
}

void ReplayedDevices::Finish() {
    const std::scoped_lock lock(mutex_);
    // A cursor short of the recording's end is a divergence naming the first request the run never
    // made.
    if (nextRequest_ < recording_.requests.size()) {
        Stop(EndedEarlyMessage(nextRequest_, recording_.requests[nextRequest_]));
    }
}

}  // namespace kxt::recording
