#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/ScsiPassThrough.h"

namespace kxt::emulator {

// How a request ended for the host.
enum class RequestEnd {
    Completed,  // came back from the device, possibly short or with CHECK CONDITION
    Failed,     // failed at the transport (the device stalled it, left the bus, ...)
    TimedOut,   // never answered; the kernel gave up at the request's timeout
    Reset,      // the device reset in the middle of it and left the bus
};

// One request as the emulated device received it.
struct LoggedCommand {
    std::string path;
    // The request's own name; for a request without one, what the emulator decoded
    // ("Unknown" when it knows no such command).
    std::string name;
    os::DataDirection direction = os::DataDirection::In;
    std::uint32_t length = 0;  // transfer length of the request
    std::array<std::uint8_t, 16> cdb{};
    std::size_t cdbLength = 0;
    std::uint32_t timeoutSeconds = 0;
    bool exclusive = false;
    RequestEnd end = RequestEnd::Failed;
    std::int32_t transferred = 0;        // bytes of the data phase that moved
    std::optional<os::SenseCode> sense;  // with a CHECK CONDITION
    std::chrono::milliseconds time{0};
    std::vector<std::uint8_t> dataOut;  // what a data-out request carried
};

using CommandLog = std::vector<LoggedCommand>;

// "12ms emu:kxt850 OUT WriteFlashBlock DF 82 00 10 00 ... len=4096 timeout=10s ok"; the
// last word tells how the request ended: "ok", "short 12/16" (bytes moved of those
// asked), "check 5/24/00" (CHECK CONDITION with its sense key/ASC/ASCQ), "failed",
// "timeout" or "reset".
std::string FormatLogLine(const LoggedCommand& command);

// The requests whose name is `name`, in order.
std::vector<LoggedCommand> CommandsNamed(const CommandLog& log, std::string_view name);

}  // namespace kxt::emulator
