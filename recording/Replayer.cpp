#include "recording/Replayer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include "recording/ByteText.h"

namespace kxt::recording {
namespace {

const char* DirectionName(os::DataDirection direction) {
    return direction == os::DataDirection::In ? "in" : "out";
}

std::string WhatWasRecorded(const RecordedRequest& request) {
    if (request.kind == RequestKind::Open) {
        return "an open of " + request.device;
    }
    return "the command " + (request.name.empty() ? HexText(request.cdb) : request.name) + " to " +
           request.device;
}

// How the command differs from the recorded one; empty when it does not.
std::string Difference(const os::ScsiCommand& command, const RecordedRequest& recorded) {
    if (!std::ranges::equal(command.cdb, recorded.cdb)) {
        return "command block " + HexText(command.cdb) + ", recorded " + HexText(recorded.cdb);
    }
    if (command.direction != recorded.direction) {
        return std::string("direction ") + DirectionName(command.direction) + ", recorded " +
               DirectionName(recorded.direction);
    }
    if (command.DataLength() != recorded.length) {
        return "data length " + std::to_string(command.DataLength()) + ", recorded " +
               std::to_string(recorded.length);
    }
    if (command.direction == os::DataDirection::Out) {
        const auto [sent, kept] = std::ranges::mismatch(command.dataOut, recorded.dataOut);
        if (sent != command.dataOut.end()) {
            const auto offset = static_cast<std::size_t>(sent - command.dataOut.begin());
            return "data sent differs from byte " + std::to_string(offset) + ": " +
                   HexText(std::span(&*sent, 1)) + ", recorded " + HexText(std::span(&*kept, 1));
        }
    }
    return {};
}

class ForwardedNotices final : public os::DeviceChangeNotices {
public:
    explicit ForwardedNotices(os::DeviceChangeNotices& queue) : queue_(queue) {}
    int ReadyFd() const override { return queue_.ReadyFd(); }
    std::vector<std::uint32_t> Drain() override { return queue_.Drain(); }

private:
    os::DeviceChangeNotices& queue_;
};

}  // namespace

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
    diverged_("replay diverged at request " + std::to_string(index + 1) + " (" + std::string(name) +
              "): " + difference);
    // Nothing after a divergence may run on answers that were never given.
    std::terminate();
}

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
    const std::size_t index = nextRequest_;
    const RecordedRequest& recorded = Next(path, RequestKind::Open, "open");
    if (recorded.mode != mode) {
        Diverge(index, "open", "recorded with the other share mode");
    }
    const int errorCode = recorded.completion.errorCode;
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
    const std::string_view name = named ? given : std::string_view(recorded.name);
    if (const std::string difference = Difference(command, recorded); !difference.empty()) {
        Diverge(index, name.empty() ? "unnamed command" : name, difference);
    }
    if (command.direction == os::DataDirection::In) {
        // Equal lengths were checked; the bound keeps a hand-made recording harmless too.
        std::copy_n(recorded.dataIn.begin(),
                    std::min(recorded.dataIn.size(), command.dataIn.size()),
                    command.dataIn.begin());
    }
    clock_.Advance(std::chrono::milliseconds(recorded.milliseconds));
    NoteDenial(device, recorded.completion.errorCode);
    PostNotices();
    return recorded.completion;
}

void ReplayedDevices::NoteDenial(const os::DevicePath& device, int errorCode) {
    if (errorCode == EPERM || errorCode == EACCES) {
        denied_.insert(device);
    }
}

std::vector<os::DevicePath> ReplayedDevices::PermissionDenials() const {
    const std::scoped_lock lock(mutex_);
    return {denied_.begin(), denied_.end()};
}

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
    const RecordedListing& listing = *ofKind[std::min(next, ofKind.size() - 1)];
    ++next;
    return listing.interfaces;
}

std::unique_ptr<os::DeviceChangeNotices> ReplayedDevices::Notices() {
    const std::scoped_lock lock(mutex_);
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
    while (nextNotice_ < recording_.notices.size() &&
           recording_.notices[nextNotice_].afterRequests <= nextRequest_) {
        notices_->Post(recording_.notices[nextNotice_].code);
        ++nextNotice_;
    }
}

void ReplayedDevices::Finish() {
    const std::scoped_lock lock(mutex_);
    if (nextRequest_ < recording_.requests.size()) {
        const RecordedRequest& missed = recording_.requests[nextRequest_];
        Diverge(nextRequest_, missed.kind == RequestKind::Open ? "open" : missed.name,
                "the run ended here; the recording goes on with " + WhatWasRecorded(missed));
    }
}

}  // namespace kxt::recording
