#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/linux/HelperProtocol.h"

// Whole frames of the helper protocol read from and written to a file descriptor:
// a pipe or a socket, on either side.
namespace kxt::os::linux_impl::helper_protocol {

enum class ReadStatus {
    Frame,       // a whole frame arrived
    EndOfInput,  // the other side closed the stream between two frames
    Truncated,   // the stream ended inside a frame
    Malformed,   // the header is not one of ours
    Failed,      // the read itself failed
};

struct FrameRead {
    ReadStatus status = ReadStatus::Failed;
    FrameHeader header;
    std::vector<std::uint8_t> payload;
    std::string reason;  // what went wrong, when no frame arrived
};

FrameRead ReadFrame(int fd);

// Writes all of `frame`; 0, or the errno of the failed write. A closed socket
// does not raise SIGPIPE.
int WriteFrame(int fd, std::span<const std::uint8_t> frame);

}  // namespace kxt::os::linux_impl::helper_protocol
