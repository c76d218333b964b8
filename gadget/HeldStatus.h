#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gadget/BulkOnlyTransport.h"

namespace kxt::gadget {

// A command whose status the gadget never sends: the n-th command of a name (as
// the command log names it) runs on the chip, and the host is left waiting for
// its status, so that a test can take the device off the bus with that command
// in flight.
class HeldStatus {
public:
    // "NAME:N", N counted from 1; none when the text is not of that form or
    // names no command of the chip.
    static std::optional<HeldStatus> Parse(std::string_view text);

    // Counts the command; true for the one whose status is held.
    bool Holds(const Cbw& cbw);
    // "WriteFlashBlock #3"
    std::string Describe() const;

private:
    HeldStatus(std::string command, int occurrence)
        : command_(std::move(command)), occurrence_(occurrence) {}

    std::string command_;
    int occurrence_;
    int seen_ = 0;
};

}  // namespace kxt::gadget
