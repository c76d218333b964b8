#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "os/ForwardingPassThrough.h"

namespace kxt::setup {

// Every open and every request with how it ended, one line each, for `--verbose`:
// "request 7: emu:kxt850 ReadFlashBlock in 8192 bytes: done, 8192 moved".
class RequestLog final : public os::ForwardingPassThrough {
public:
    using LineSink = std::function<void(const std::string&)>;

    RequestLog(os::ScsiPassThrough& below, LineSink line)
        : ForwardingPassThrough(below), line_(std::move(line)) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override;

private:
    class Handle;
    LineSink line_;
    std::size_t requests_ = 0;
};

// How a request ended, as the log line words it.
std::string CompletionText(const os::ScsiCompletion& completion);

}  // namespace kxt::setup
