/*
 * Sends one command block to a device through the platform's SCSI pass-through and judges the
 * outcome. PassThroughIn and PassThroughOut build the request, routing short transfers through a
 * staging array, and Submit opens, submits and closes. Verdict then checks the open, the
 * completion, the SCSI status and the byte count in that order, with SystemFailure naming errno
 * values and Rejected naming status and sense data.
 */
#include "device/PassThrough.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace kxt::device {
namespace {

// Transfers shorter than this go through a zero-initialised 4-byte array, which also has room for
// a one-byte transfer padded to two.
constexpr std::size_t kStagingThreshold = 4;

using Staging = std::array<std::uint8_t, kStagingThreshold>;

// Opens, submits and closes; the handle is gone before the caller looks at the result.
Exchange Submit(os::ScsiPassThrough& scsi, const os::DevicePath& path, os::ShareMode mode,
                const os::ScsiCommand& command) {
    Exchange exchange;
    os::OpenResult opened = scsi.Open(path, mode);
    if (!opened.handle) {
        // An open that fails without an error code still reports EIO, so the later failure always
        // names an errno.
        exchange.completion.errorCode = opened.errorCode != 0 ? opened.errorCode : EIO;
        return exchange;
    }
    exchange.opened = true;
    exchange.completion = opened.handle->Submit(command);
    opened.handle.reset();
    return exchange;
}

struct ErrorMeaning {
    int code;
    os::FailureKind kind;
    const char* words;
    bool withSystemText = true;  // the errno's own text adds to the words
};

// The errno values the pass-through gives a meaning of their own (see
// os/ScsiPassThrough.h); every other value is a failure of the device's request.
constexpr std::array<ErrorMeaning, 9> kErrorMeanings{{
    {EPERM, os::FailureKind::PermissionDenied, "the system refused the request"},
    {EACCES, os::FailureKind::PermissionDenied, "the system refused the request"},
    {ENODEV, os::FailureKind::DeviceGone, "the device is gone"},
    {ENOENT, os::FailureKind::DeviceGone, "the device is gone"},
    {ENXIO, os::FailureKind::DeviceGone, "the device is gone"},
    {ETIMEDOUT, os::FailureKind::Device, "the device did not answer in time"},
    {EBUSY, os::FailureKind::Device, "the device is in use"},
    {ENOTTY, os::FailureKind::Usage, "not a SCSI generic node"},
    // The errno's text ("Key was rejected by service") would only mislead here.
    {EKEYREJECTED, os::FailureKind::AuthorisationRefused,
     "authorisation refused: the privileged helper that sends vendor commands was not authorised",
     false},
}};

os::Result SystemFailure(int code) {
    const std::string text = std::generic_category().message(code);
    // The first entry with the code wins; the errno's text follows the words in parentheses unless
    // the entry turns it off.
    for (const ErrorMeaning& meaning : kErrorMeanings) {
        if (meaning.code == code) {
            const std::string system = meaning.withSystemText ? " (" + text + ")" : "";
            return os::Result::Failure(meaning.kind, meaning.words + system);
        }
    }
    // A code the table lacks becomes a Device failure carrying only the errno's own text.
    return os::Result::Failure(os::FailureKind::Device, text);
}

// Only the low byte is shown, as two upper-case digits: 0x24 gives "24", 0x1FF gives "FF".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFU);
    return text;
}

os::Result Rejected(const os::ScsiCompletion& completion) {
    // Any status other than CHECK CONDITION is reported by its status byte alone.
    if (completion.scsiStatus != os::kScsiStatusCheckCondition) {
        return os::Result::Failure("the device answered with SCSI status 0x" +
                                   Hex2(completion.scsiStatus));
    }
    if (!completion.sense) {
        return os::Result::Failure("the device rejected the command (no sense data)");
    }
    const os::SenseCode& sense = *completion.sense;
    // The sense key is shown in decimal and ASC and ASCQ in hex, e.g. key 5, ASC 0x20, ASCQ 0 read
    // "5/20/00".
    return os::Result::Failure("the device rejected the command (sense " +
                               std::to_string(sense.key) + "/" + Hex2(sense.asc) + "/" +
                               Hex2(sense.ascq) + ")");
}

}  // namespace

// A one-byte transfer goes out as two; other lengths as they are.
std::size_t SentLength(std::size_t length) { return length == 1 ? 2 : length; }

Exchange PassThroughIn(os::ScsiPassThrough& scsi, const os::DevicePath& path,
                       const CommandBlock& block, std::span<std::uint8_t> buffer,
                       std::uint32_t timeoutSeconds, std::string_view name) {
    const bool staged = buffer.size() < kStagingThreshold;
    Staging staging{};
    os::ScsiCommand command;
    command.cdb = block;
    command.name = name;
    command.direction = os::DataDirection::In;
    // A one-byte read asks for two bytes into the staging array; a zero-byte read sends an empty
    // data phase.
    command.dataIn = staged ? std::span(staging).first(SentLength(buffer.size())) : buffer;
    command.timeoutSeconds = timeoutSeconds;
    Exchange exchange = Submit(scsi, path, os::ShareMode::Shared, command);
    // Once the device was opened, the first buffer.size() staged bytes are copied back whatever
    // the completion says, so bytes that did not arrive read as zero.
    if (exchange.opened && staged) {
        std::copy_n(staging.begin(), buffer.size(), buffer.begin());
    }
    return exchange;
}

Exchange PassThroughOut(os::ScsiPassThrough& scsi, const os::DevicePath& path,
                        const CommandBlock& block, std::span<const std::uint8_t> buffer,
                        std::uint32_t timeoutSeconds, std::string_view name) {
    const bool staged = buffer.size() < kStagingThreshold;
    Staging staging{};
    if (staged) {
        // The caller's bytes are copied in first, so a one-byte write of 0xAB goes out as 0xAB
        // 0x00.
        std::copy(buffer.begin(), buffer.end(), staging.begin());
    }
    os::ScsiCommand command;
    command.cdb = block;
    command.name = name;
    command.direction = os::DataDirection::Out;
    command.dataOut = staged ? std::span<const std::uint8_t>(staging).first(SentLength(buffer.size()))
                             : buffer;
    command.timeoutSeconds = timeoutSeconds;
    return Submit(scsi, path, os::ShareMode::Exclusive, command);
}

os::Result Verdict(const Exchange& exchange, std::size_t required) {
    const os::ScsiCompletion& completion = exchange.completion;
    if (!exchange.opened) {
        return SystemFailure(completion.errorCode).Within("opening the device");
    }
    if (!completion.completed || completion.errorCode != 0) {
        // A request the platform left incomplete without reporting a code counts as EIO.
        return SystemFailure(completion.errorCode != 0 ? completion.errorCode : EIO);
    }
    if (completion.scsiStatus != os::kScsiStatusGood) {
        return Rejected(completion);
    }
    // A negative transferred count counts as nothing arrived. With the default `required` of 0
    // this check always passes; required 512 with 200 arrived gives "only 200 of 512 bytes
    // arrived".
    const auto arrived = static_cast<std::size_t>(std::max(completion.transferred, std::int32_t{0}));
    if (arrived < required) {
        return os::Result::Failure(arrived == 0 ? std::string("no data arrived")
                                                : "only " + std::to_string(arrived) + " of " +
                                                      std::to_string(required) + " bytes arrived");
    }
    return os::Result::Success();
}

}  // namespace kxt::device
