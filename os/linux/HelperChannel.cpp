/*
 * Moves whole helper-protocol frames over a descriptor shared with the helper. ReadFrame reads the
 * fixed-length header, has DecodeHeader check it, then reads exactly the payload length it
 * announces; each way the stream can stop becomes its own ReadStatus. WriteFrame loops until every
 * byte is out. Both retry calls that were interrupted by a signal.
 */
#include "os/linux/HelperChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kxt::os::linux_impl::helper_protocol {
namespace {

enum class Fill { Full, Empty, Partial, Failed };

// Reads exactly `buffer.size()` bytes unless the stream ends or fails first.
Fill ReadFully(int fd, std::span<std::uint8_t> buffer, int& error) {
    // Returns Full at once for an empty buffer, so a frame whose header announces a payload of 0
    // bytes reads nothing more.
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            return Fill::Failed;
        }
        // End of stream: Empty only if no byte of this buffer had come, which is how a clean close
        // between frames differs from one inside a frame.
        if (got == 0) {
            return done == 0 ? Fill::Empty : Fill::Partial;
        }
        done += static_cast<std::size_t>(got);
    }
    return Fill::Full;
}

FrameRead Unread(ReadStatus status, std::string reason) {
    FrameRead read;
    read.status = status;
    read.reason = std::move(reason);
    return read;
}

ssize_t WriteSome(int fd, std::span<const std::uint8_t> bytes) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // send needs a socket; on a pipe it fails with ENOTSOCK and the same bytes go out through
    // write instead.
    if (sent < 0 && errno == ENOTSOCK) {
        return ::write(fd, bytes.data(), bytes.size());
    }
    return sent;
}

}  // namespace

FrameRead ReadFrame(int fd) {
    std::array<std::uint8_t, kHeaderLength> headerBytes{};
    int error = 0;
    switch (ReadFully(fd, headerBytes, error)) {
        case Fill::Empty:
            return Unread(ReadStatus::EndOfInput, "the stream ended");
        case Fill::Partial:
            return Unread(ReadStatus::Truncated, "the stream ended inside a frame header");
        case Fill::Failed:
            return Unread(ReadStatus::Failed, std::string("reading a frame: ") + std::strerror(error));
        case Fill::Full:
            break;
    }
    Decoded<FrameHeader> header = DecodeHeader(headerBytes);
    if (!header.value) {
        return Unread(ReadStatus::Malformed, std::move(header.error));
    }
    FrameRead read;
    read.header = *header.value;
    read.payload.resize(read.header.payloadLength);
    // The payload buffer was sized from the header, whose length DecodeHeader has already bounded
    // by kMaxPayloadLength.
    switch (ReadFully(fd, read.payload, error)) {
        // The header has arrived, so even an end before the first payload byte leaves a frame cut
        // short.
        case Fill::Empty:
        case Fill::Partial:
            return Unread(ReadStatus::Truncated, "the stream ended inside a frame of " +
                                                     std::to_string(read.header.payloadLength) +
                                                     " bytes");
        case Fill::Failed:
            return Unread(ReadStatus::Failed, std::string("reading a frame: ") + std::strerror(error));
        case Fill::Full:
            break;
    }
    read.status = ReadStatus::Frame;
    return read;
}

int WriteFrame(int fd, std::span<const std::uint8_t> frame) {
    while (!frame.empty()) {
        const ssize_t sent = WriteSome(fd, frame);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A write that sends nothing without an error would loop forever, so it ends the frame
        // with EIO.
        if (sent <= 0) {
            return sent < 0 ? errno : EIO;
        }
        // A partial write keeps the rest: 100 bytes with 60 sent leaves the last 40 for the next
        // round.
        frame = frame.subspan(static_cast<std::size_t>(sent));
    }
    return 0;
}

}  // namespace kxt::os::linux_impl::helper_protocol
