/*
 * Turns raw bulk-out packets into Cbw values, builds the 13-byte CSW replies, and decides how each
 * command ends by comparing the host's expected direction and length with what the device wants to
 * move. ParseCbw runs first on a received packet. The caller then runs the command to get a
 * DeviceIntent. DecideTransport gives the byte count to send, whether to stall bulk-in, and the
 * CSW status and residue, which BuildCsw encodes. The two little-endian helpers are the only
 * byte-order code, and each needs at least four bytes in its span.
 */
#include "gadget/BulkOnlyTransport.h"

#include <algorithm>

namespace kxt::gadget {
namespace {

constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr std::uint8_t kDataInFlag = 0x80;

// Reads bytes[0] as the lowest byte, so 10 00 00 00 gives 16; every caller passes a span of
// exactly four bytes.
std::uint32_t LittleEndian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Writes the lowest byte first, so 0x01020304 becomes 04 03 02 01; the span must hold at least
// four bytes.
void PutLittleEndian32(std::span<std::uint8_t> bytes, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::optional<Cbw> ParseCbw(std::span<const std::uint8_t> packet) {
    // The size is checked before any index, so packet[14] and the copy from byte 15 stay inside
    // the 31 bytes.
    if (packet.size() != kCbwLength || LittleEndian32(packet.first(4)) != kCbwSignature) {
        return std::nullopt;
    }
    const std::uint8_t flags = packet[12];
    const std::uint8_t lun = packet[13];
    const std::uint8_t length = packet[14];
    // Any flag bit other than the direction bit rejects the CBW; with the length capped at 16,
    // bytes 15..30 hold the longest command block, so the copy cannot overrun.
    if ((flags & ~kDataInFlag) != 0 || lun != 0 || length < 1 || length > kMaxCommandBlockLength) {
        return std::nullopt;
    }
    Cbw cbw;
    cbw.tag = LittleEndian32(packet.subspan(4, 4));
    cbw.dataTransferLength = LittleEndian32(packet.subspan(8, 4));
    // A zero length means no data phase whatever the direction bit says: flags 0x80 with length 0
    // yields None.
    cbw.phase = cbw.dataTransferLength == 0 ? DataPhase::None
                : (flags & kDataInFlag) != 0 ? DataPhase::In
                                             : DataPhase::Out;
    cbw.lun = lun;
    cbw.commandBlockLength = length;
    // Only `length` bytes are copied; the rest of commandBlock keeps its zero start value.
    std::copy_n(packet.begin() + 15, length, cbw.commandBlock.begin());
    return cbw;
}

std::array<std::uint8_t, kCswLength> BuildCsw(std::uint32_t tag, std::uint32_t residue,
                                               CswStatus status) {
    std::array<std::uint8_t, kCswLength> csw{};
    PutLittleEndian32(std::span(csw).subspan(0, 4), kCswSignature);
    PutLittleEndian32(std::span(csw).subspan(4, 4), tag);
    PutLittleEndian32(std::span(csw).subspan(8, 4), residue);
    csw[12] = static_cast<std::uint8_t>(status);
    return csw;
}

TransportOutcome DecideTransport(const Cbw& cbw, const DeviceIntent& device) {
    const std::uint32_t expected = cbw.dataTransferLength;
    const CswStatus verdict = device.passed ? CswStatus::Passed : CswStatus::Failed;
    // An In or Out intent with length 0 counts as moving nothing, the same case as None.
    const bool deviceMoves = device.phase != DataPhase::None && device.length > 0;
    // This reports the whole expected length as residue, for the cases where nothing has been
    // sent.
    const TransportOutcome phaseError{0, false, CswStatus::PhaseError, expected};

    switch (cbw.phase) {
        case DataPhase::None:
            // Hn: only a device that moves nothing agrees.
            return deviceMoves ? TransportOutcome{0, false, CswStatus::PhaseError, 0}
                               : TransportOutcome{0, false, verdict, 0};
        case DataPhase::In:
            if (!deviceMoves) {
                // Hi > Dn: nothing to send; the stall ends the host's data stage.
                return {0, true, verdict, expected};
            }
            if (device.phase == DataPhase::Out) {
                // Hi <> Do.
                return {0, true, CswStatus::PhaseError, expected};
            }
            // Host expects 512 bytes In and the device has 600: send 512, no stall, PhaseError,
            // residue 0.
            if (device.length > expected) {
                // Hi < Di: the host gets what it asked for, then learns of the excess.
                return {expected, false, CswStatus::PhaseError, 0};
            }
            // Hi = Di, or Hi > Di with the short transfer ended by a stall.
            return {device.length, device.length < expected, verdict, expected - device.length};
        case DataPhase::Out:
            if (!deviceMoves) {
                // Ho > Dn: the data was taken and dropped.
                return {0, false, verdict, expected};
            }
            if (device.phase == DataPhase::In || device.length > expected) {
                // Ho <> Di, Ho < Do.
                return phaseError;
            }
            // All data-out was received, so the residue counts bytes the device did not take: 512
            // sent and 500 taken gives 12.
            return {0, false, verdict, expected - device.length};
    }
    // Reached only when cbw.phase holds a value outside the three enumerators.
    return phaseError;
}

}  // namespace kxt::gadget
