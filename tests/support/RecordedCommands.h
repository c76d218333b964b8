/*
 * Builds one recorded request in the form a recording keeps a finished command, so that tests can
 * put recordings together by hand without a device answering.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recording/Recording.h"

namespace kxt::testing {

// A command as a recording keeps it, completed with all its data sent (out) or
// received (in).
inline recording::RecordedRequest RecordedCommand(const std::string& device, std::string name,
                                                  std::vector<std::uint8_t> cdb,
                                                  os::DataDirection direction,
                                                  std::vector<std::uint8_t> data = {}) {
    recording::RecordedRequest command;
    command.device = device;
    command.name = std::move(name);
    command.cdb = std::move(cdb);
    command.direction = direction;
    // Length and transferred count both come from the data, so a command given no data has length
    // 0 and zero bytes transferred.
    command.length = data.size();
    command.timeoutSeconds = 20;
    command.completion.completed = true;
    command.completion.transferred = static_cast<std::int32_t>(data.size());
    (direction == os::DataDirection::In ? command.dataIn : command.dataOut) = std::move(data);
    return command;
}

}  // namespace kxt::testing
