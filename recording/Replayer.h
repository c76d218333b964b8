#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "emulator/VirtualClock.h"
#include "os/DeviceChangeNotices.h"
#include "os/InterfaceListing.h"
#include "os/ScsiPassThrough.h"
#include "os/linux/DeviceNoticeQueue.h"
#include "recording/Recording.h"

namespace kxt::recording {

// What the replay calls when the program asks for something other than what the
// recording holds next: the message says where and how ("replay diverged at request
// 7 (ReadFlashBlock): ..."). It does not return: nothing after a divergence means
// anything.
using Divergence = std::function<void(const std::string& message)>;

// The devices of a recording: the listing, the opens and commands, and the
// device-change notices answer as the recorded ones did, in their order. Every open
// and command must be the one recorded next (the device, the command block,
// direction, length and the data sent); the first that is not ends the run through
// `diverged`. Each command takes its recorded time on the clock.
class ReplayedDevices final : public os::ScsiPassThrough, public os::InterfaceListing {
public:
    ReplayedDevices(Recording recording, emulator::VirtualClock& clock, Divergence diverged);
    ~ReplayedDevices() override;

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override;
    std::vector<os::DevicePath> PermissionDenials() const override;
    bool Emulated() const override { return recording_.emulated; }

    // The recorded listings of the kind, in order; past the last, the last again.
    std::vector<os::DevicePath> List(os::InterfaceKind kind) override;
    std::vector<os::ListedInterface> Describe(os::InterfaceKind kind) override;

    // The recorded notices, each readable once the requests recorded before it have
    // been replayed; null when no notice queue can be had. They must not outlive this.
    std::unique_ptr<os::DeviceChangeNotices> Notices();

    // Ends the replay: requests the program did not make are a divergence too.
    void Finish();

private:
    class Handle;
    class ReplayedNotices;

    const RecordedRequest& Next(const os::DevicePath& device, RequestKind kind,
                                std::string_view name);
    os::ScsiCompletion Answer(const os::DevicePath& device, const os::ScsiCommand& command);
    void Diverge(std::size_t index, std::string_view name, const std::string& difference);
    void Stop(const std::string& message);
    void NoteDenial(const os::DevicePath& device, int errorCode);
    void PostNotices();

    Recording recording_;
    emulator::VirtualClock& clock_;
    Divergence diverged_;
    mutable std::mutex mutex_;
    std::size_t nextRequest_ = 0;
    std::map<os::InterfaceKind, std::size_t> nextListing_;
    std::set<os::DevicePath> denied_;
    std::size_t nextNotice_ = 0;
    std::unique_ptr<os::linux_impl::DeviceNoticeQueue> notices_;  // once asked for
};

}  // namespace kxt::recording
