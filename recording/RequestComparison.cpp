/*
 * Decides whether a live SCSI command is the recorded one, builds its recorded answer, and words
 * the divergence messages. CommandDifference checks fields in a fixed order and reports only the
 * first that differs.
 */
#include "recording/RequestComparison.h"

#include <algorithm>

#include "recording/ByteText.h"

namespace kxt::recording {
namespace {

const char* DirectionName(os::DataDirection direction) {
    return direction == os::DataDirection::In ? "in" : "out";
}

}  // namespace

// Checks run in order: command block, direction, length, then data sent only for outgoing commands
// whose lengths already match.
std::string CommandDifference(const os::ScsiCommand& command, const RecordedRequest& recorded) {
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
            // Offset of the first differing byte: sent 01 02 03 against recorded 01 05 03 gives
            // byte 1.
            const auto offset = static_cast<std::size_t>(sent - command.dataOut.begin());
            return "data sent differs from byte " + std::to_string(offset) + ": " +
                   HexText(std::span(&*sent, 1)) + ", recorded " + HexText(std::span(&*kept, 1));
        }
    }
    return {};
}

os::ScsiCompletion RecordedAnswer(const RecordedRequest& recorded, const os::ScsiCommand& command) {
    if (command.direction == os::DataDirection::In) {
        // Copies no more than either side holds: 512 recorded bytes into a 256-byte buffer copies
        // 256, and a larger buffer keeps its bytes past the recorded ones.
        std::copy_n(recorded.dataIn.begin(),
                    std::min(recorded.dataIn.size(), command.dataIn.size()),
                    command.dataIn.begin());
    }
    return recorded.completion;
}

std::string WhatWasRecorded(const RecordedRequest& request) {
    if (request.kind == RequestKind::Open) {
        return "an open of " + request.device;
    }
    // An unnamed recorded command is shown by its command block in hex.
    return "the command " + (request.name.empty() ? HexText(request.cdb) : request.name) + " to " +
           request.device;
}

std::string DivergenceMessage(std::size_t index, std::string_view name,
                              std::string_view difference) {
    return "replay diverged at request " + std::to_string(index + 1) + " (" +
           std::string(name.empty() ? "unnamed command" : name) + "): " + std::string(difference);
}

std::string EndedEarlyMessage(std::size_t index, const RecordedRequest& missed) {
    // Opens are named "open", as Open names them when it diverges.
    return DivergenceMessage(
        index, missed.kind == RequestKind::Open ? "open" : missed.name,
        "the run ended here; the recording goes on with " + WhatWasRecorded(missed));
}

}  // namespace kxt::recording
