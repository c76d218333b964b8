#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <optional>
#include <span>

#include "os/ScsiPassThrough.h"

namespace kxt::os::linux_impl {

// The SG_IO header for one command. Kept free of any system call so that what
// goes to the kernel can be checked in a test.
sg_io_hdr_t BuildSgIoHeader(const ScsiCommand& command, std::span<unsigned char> sense);

// Judges a finished SG_IO call: completed when the ioctl succeeded and neither the
// host adapter nor the driver reported a transport error; their statuses become
// errno values (DID_TIME_OUT ETIMEDOUT, DID_NO_CONNECT ENODEV ...). A device that
// rejects a command has still completed it: the SCSI status and the sense data
// say so, and the caller judges them.
ScsiCompletion InterpretSgIoResult(int ioctlResult, int ioctlErrno, const sg_io_hdr_t& header);

// Key, ASC and ASCQ of sense data in fixed (0x70, 0x71) or descriptor (0x72, 0x73)
// format; nothing for other formats or data too short to hold them.
std::optional<SenseCode> ParseSense(std::span<const std::uint8_t> sense);

}  // namespace kxt::os::linux_impl
