#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/CommandBlock.h"
#include "os/Result.h"
#include "os/ScsiPassThrough.h"

namespace kxt::device {

// The only place where a command block reaches a device. Each call opens the
// device, submits one request with the command's own timeout (from the command
// table, device/WireLayout.h), closes the device and hands back what the platform
// reported; Verdict judges it.
//
// Transfers of 0 to 3 bytes pass through a 4-byte staging buffer, and a one-byte
// transfer is sent as two bytes (bridges reject odd single-byte phases). When the
// open fails, nothing is sent and the buffer is not touched.

struct Exchange {
    bool opened = false;
    // What the platform reported; when the device could not be opened, only the
    // error code (why) is set.
    os::ScsiCompletion completion;
};

// The length of the data phase that goes to the platform for a caller's length.
std::size_t SentLength(std::size_t length);

// `name` goes with the request (os::ScsiCommand::name): the command table's name of
// the block, empty for a block that is none of the table's.

// Data from the device: shared open.
Exchange PassThroughIn(os::ScsiPassThrough& scsi, const os::DevicePath& path,
                       const CommandBlock& block, std::span<std::uint8_t> buffer,
                       std::uint32_t timeoutSeconds, std::string_view name = {});

// Data to the device, or no data: exclusive open.
Exchange PassThroughOut(os::ScsiPassThrough& scsi, const os::DevicePath& path,
                        const CommandBlock& block, std::span<const std::uint8_t> buffer,
                        std::uint32_t timeoutSeconds, std::string_view name = {});

// Whether the request did what was asked: the platform completed it, the device
// accepted it (SCSI status GOOD) and at least `required` bytes came back. A
// failure says which of these went wrong, with the errno text or the sense key,
// ASC and ASCQ, e.g. "the device rejected the command (sense 5/24/00)", and its
// kind says what a user can do (no permission, device gone ...).
os::Result Verdict(const Exchange& exchange, std::size_t required = 0);

}  // namespace kxt::device
