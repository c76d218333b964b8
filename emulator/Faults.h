#pragma once

#include <cstdint>
#include <string>

namespace kxt::emulator {

// A fault planned for the n-th occurrence (1-based; 0 = every occurrence; with
// `onwards`, the n-th and every later one) of a command, named as the command set
// names it ("WriteFlashBlock", "ReadFlash" ...).
struct Fault {
    enum class Kind {
        FailCommand,  // the request fails at the transport (EIO)
        CorruptRead,  // the reply comes back with one byte inverted at `offset`
        Disappear,    // the device leaves the bus for good; this request fails (ENODEV)
        Ignore,       // the request completes, but the chip does nothing (a protected flash)
        Short,        // completes with only the first `bytes` of the data phase transferred
        Reject,       // completes with CHECK CONDITION, invalid field in CDB; the chip does nothing
        Hang,         // never completes: runs into the request's timeout (ETIMEDOUT)
        Reset,        // the chip resets in the middle of the request and leaves the bus (ENODEV)
        Deny,         // the system refuses the request for lack of permission (EPERM)
    };
    Kind kind = Kind::FailCommand;
    std::string command;
    int occurrence = 1;
    bool onwards = false;
    std::uint32_t offset = 0;  // CorruptRead
    std::uint32_t bytes = 0;   // Short
};

}  // namespace kxt::emulator
