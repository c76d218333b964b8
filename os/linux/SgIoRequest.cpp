#include "os/linux/SgIoRequest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kxt::os::linux_impl {
namespace {

// The driver byte sits in the low nibble; DRIVER_SENSE (8) only says that sense
// data is attached, the values 1 to 7 are transport failures.
constexpr unsigned kDriverErrorMask = 0x07;

struct StatusMeaning {
    unsigned code;
    int error;
};

// What the host adapter's status means for the caller, as an errno value; a code
// not listed is an I/O error.
constexpr std::array<StatusMeaning, 9> kHostStatuses{{
    {0x01, ENODEV},     // DID_NO_CONNECT: the device is gone
    {0x02, EBUSY},      // DID_BUS_BUSY
    {0x03, ETIMEDOUT},  // DID_TIME_OUT
    {0x04, ENODEV},     // DID_BAD_TARGET
    {0x05, ECANCELED},  // DID_ABORT
    {0x0E, EIO},        // DID_TRANSPORT_DISRUPTED
    {0x0F, ENODEV},     // DID_TRANSPORT_FAILFAST: the transport is gone
    {0x11, EIO},        // DID_NEXUS_FAILURE
    {0x12, ENOMEM},     // DID_ALLOC_FAILURE
}};

constexpr std::array<StatusMeaning, 3> kDriverStatuses{{
    {0x01, EBUSY},      // DRIVER_BUSY
    {0x05, EINVAL},     // DRIVER_INVALID
    {0x06, ETIMEDOUT},  // DRIVER_TIMEOUT
}};

template <std::size_t N>
int ErrorOf(const std::array<StatusMeaning, N>& meanings, unsigned code) {
    for (const StatusMeaning& meaning : meanings) {
        if (meaning.code == code) {
            return meaning.error;
        }
    }
    return EIO;
}

// Response codes of the two sense formats (SPC-4 4.5).
constexpr unsigned kFixedCurrent = 0x70;
constexpr unsigned kFixedDeferred = 0x71;
constexpr unsigned kDescriptorCurrent = 0x72;
constexpr unsigned kDescriptorDeferred = 0x73;

int DirectionOf(const ScsiCommand& command) {
    if (command.DataLength() == 0) {
        return SG_DXFER_NONE;
    }
    return command.direction == DataDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
}

}  // namespace

std::optional<SenseCode> ParseSense(std::span<const std::uint8_t> sense) {
    if (sense.empty()) {
        return std::nullopt;
    }
    const unsigned responseCode = sense[0] & 0x7FU;
    if ((responseCode == kFixedCurrent || responseCode == kFixedDeferred) && sense.size() >= 3) {
        SenseCode code;
        code.key = sense[2] & 0x0FU;
        code.asc = sense.size() > 12 ? sense[12] : 0;
        code.ascq = sense.size() > 13 ? sense[13] : 0;
        return code;
    }
    if ((responseCode == kDescriptorCurrent || responseCode == kDescriptorDeferred) &&
        sense.size() >= 4) {
        return SenseCode{static_cast<std::uint8_t>(sense[1] & 0x0FU), sense[2], sense[3]};
    }
    return std::nullopt;
}

sg_io_hdr_t BuildSgIoHeader(const ScsiCommand& command, std::span<unsigned char> sense) {
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.dxfer_direction = DirectionOf(command);
    // The kernel only reads the command block; the header type is not const-correct.
    header.cmdp = const_cast<unsigned char*>(command.cdb.data());
    header.cmd_len = static_cast<unsigned char>(command.cdb.size());
    // Likewise the kernel only reads a data-out buffer.
    void* data = command.direction == DataDirection::In
                     ? static_cast<void*>(command.dataIn.data())
                     : const_cast<std::uint8_t*>(command.dataOut.data());
    header.dxferp = command.DataLength() == 0 ? nullptr : data;
    header.dxfer_len = static_cast<unsigned int>(command.DataLength());
    header.sbp = sense.data();
    header.mx_sb_len = static_cast<unsigned char>(sense.size());
    header.timeout = command.timeoutSeconds * 1000U;
    return header;
}

ScsiCompletion InterpretSgIoResult(int ioctlResult, int ioctlErrno, const sg_io_hdr_t& header) {
    ScsiCompletion completion;
    if (ioctlResult != 0) {
        completion.errorCode = ioctlErrno != 0 ? ioctlErrno : EIO;
        return completion;
    }
    // A resid beyond the request (a confused driver) transfers nothing, never less.
    const int resid = std::clamp(header.resid, 0, static_cast<int>(header.dxfer_len));
    completion.transferred = static_cast<std::int32_t>(header.dxfer_len) - resid;
    completion.scsiStatus = header.status;
    if (header.sbp != nullptr) {
        const std::size_t written = std::min<std::size_t>(header.sb_len_wr, header.mx_sb_len);
        completion.sense = ParseSense(std::span<const std::uint8_t>(header.sbp, written));
    }
    if (header.host_status != 0) {
        completion.errorCode = ErrorOf(kHostStatuses, header.host_status);
        return completion;
    }
    if ((header.driver_status & kDriverErrorMask) != 0) {
        completion.errorCode = ErrorOf(kDriverStatuses, header.driver_status & kDriverErrorMask);
        return completion;
    }
    completion.completed = true;
    return completion;
}

}  // namespace kxt::os::linux_impl
