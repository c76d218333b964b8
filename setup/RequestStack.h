#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "os/Clock.h"
#include "os/ScsiPassThrough.h"
#include "setup/RequestLog.h"
#include "recording/Recorder.h"

namespace kxt::setup {

// A pass-through of a test's own in front of the devices' (emulated or not).
using ScsiInterposer =
    std::function<std::unique_ptr<os::ScsiPassThrough>(os::ScsiPassThrough& devices)>;

// The layers every request of every command goes through, from the devices up; the
// platform gets the top. Above the devices' pass-through (the kernel's, the
// privileged helper's or the emulator's) and a test's own layer stands the guard
// that keeps quiet a device that stopped answering (device/UnansweredDevices.h).
// A new operation reaches every layer through the top's BeginOperation(). A
// recorder, when there is one, stands in front of the devices and a test's layer, so
// it keeps what the program was answered, with each request's time on `clock`. A
// log, when asked for, stands on top: it sees every request the program makes.
class RequestStack {
public:
    explicit RequestStack(os::ScsiPassThrough& devices, const ScsiInterposer& interpose = {},
                          recording::Recorder* recorder = nullptr, os::Clock* clock = nullptr,
                          RequestLog::LineSink log = {});
    ~RequestStack();
    RequestStack(const RequestStack&) = delete;
    RequestStack& operator=(const RequestStack&) = delete;

    os::ScsiPassThrough& Top() { return *top_; }

private:
    // Puts `layer` on top; it stands in front of the one that was there.
    void Push(std::unique_ptr<os::ScsiPassThrough> layer);
    template <typename Layer, typename... Arguments>
    void Push(Arguments&&... arguments) {
        Push(std::make_unique<Layer>(*top_, std::forward<Arguments>(arguments)...));
    }

    os::ScsiPassThrough* top_;
    std::vector<std::unique_ptr<os::ScsiPassThrough>> layers_;  // bottom first
};

}  // namespace kxt::setup
