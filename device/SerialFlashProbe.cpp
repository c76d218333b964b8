/*
 * Asks the serial flash behind a bridge who made it and how big it is. Each question is one SPI
 * opcode sent, then a four-byte reply read, through QuerySpi. ReadAmicLayout and
 * ReadSerialFlashSize each interpret the JEDEC identification reply. IdentifySerialFlash first
 * matches that reply against the FlashParts table. Failing that, it falls back through a fixed
 * chain of other identification opcodes and signature reads, stopping at the first that names a
 * type.
 */
#include "device/SerialFlashProbe.h"

#include <algorithm>
#include <array>
#include <optional>

#include "device/SpiIdentification.h"
#include "device/WireLayout.h"

namespace kxt::device {
namespace {

using spi::kJedecId;
using spi::kLegacyAtmelId;
using spi::kManufacturerId;
using spi::kReleasePowerDown;

using SpiReply = std::array<std::uint8_t, 4>;

// A JEDEC reply: continuation codes, the maker's code, the memory type, then the
// capacity code, log2 of the part's size. Codes beyond these name no part we handle.
constexpr std::uint8_t kJedecContinuation = 0x7F;
constexpr std::uint8_t kSmallestCapacityCode = 15;  // 32 KB
constexpr std::uint8_t kLargestCapacityCode = 24;   // the 24-bit flash address space
// The largest accepted capacity code covers exactly the wire's flash address space, so a size
// returned here never exceeds what the commands can address.
static_assert(std::size_t{1} << kLargestCapacityCode == wire::kFlashAddressSpace);

// No two parts share a JEDEC start (tests/unit/FlashPartsTest.cpp), so the order
// the parts are tried in does not matter.
std::optional<FlashType> MatchJedec(const SpiReply& reply) {
    for (const FlashPart& part : FlashParts) {
        for (const std::optional<JedecStart>& start : part.jedec) {
            if (start && start->Matches(reply)) {
                return part.type;
            }
        }
    }
    return std::nullopt;
}

std::optional<FlashType> ProbeManufacturerId(os::Platform& p, const DevicePath& path) {
    SpiReply reply{};
    if (QuerySpi(p, path, kManufacturerId, reply) && reply[3] == 0xBF) {
        return kSstFlashType;
    }
    return std::nullopt;
}

std::optional<FlashType> ProbeReleasePowerDown(os::Platform& p, const DevicePath& path) {
    SpiReply reply{};
    if (!QuerySpi(p, path, kReleasePowerDown, reply)) {
        return std::nullopt;
    }
    // Only the last reply byte is checked: two values name two different types, and anything else
    // falls through to the next probe in the chain.
    if (reply[3] == 0x9D) {
        return kPmcFlashType;
    }
    if (reply[3] == 0x05) {
        return kStEonMxicFlashType;
    }
    return std::nullopt;
}

std::optional<FlashType> ProbeLegacyAtmel(os::Platform& p, const DevicePath& path) {
    SpiReply reply{};
    // Unlike the other probes, this one checks the first byte of the reply rather than the last.
    if (QuerySpi(p, path, kLegacyAtmelId, reply) && reply[0] == 0x1F) {
        return kAtmelFlashType;
    }
    return std::nullopt;
}

std::optional<FlashType> ProbeSignature(os::Platform& p, const DevicePath& path,
                                        std::uint8_t opcode, bool flag, std::uint8_t expected,
                                        FlashType type) {
    std::array<std::uint8_t, 3> reply{};
    if (ReadSpiSignature(p, path, reply, opcode, flag) && reply[0] == expected) {
        return type;
    }
    return std::nullopt;
}

}  // namespace

bool QuerySpi(os::Platform& p, const DevicePath& path, std::uint8_t opcode,
              std::span<std::uint8_t> buffer) {
    return SendSpiOpcode(p, path, opcode) && ReadSpiResponse(p, path, buffer);
}

AmicLayout ReadAmicLayout(os::Platform& p, const DevicePath& path) {
    SpiReply reply{};
    if (!QuerySpi(p, path, kJedecId, reply)) {
        return kNotAmicLayout;
    }
    if (!std::equal(kAmicJedecPrefix.begin(), kAmicJedecPrefix.end(), reply.begin())) {
        return kNotAmicLayout;
    }
    for (const AmicPart& part : AmicParts) {
        if (reply[3] == part.capacity) {
            return part.layout;
        }
    }
    return kNotAmicLayout;
}

std::optional<std::size_t> ReadSerialFlashSize(os::Platform& p, const DevicePath& path) {
    SpiReply reply{};
    if (!QuerySpi(p, path, kJedecId, reply)) {
        return std::nullopt;
    }
    // Leading continuation codes are skipped. For a reply 7F, M, T, 0x10, the maker is at index 1,
    // three bytes remain, and capacity 0x10 gives 1 << 16 = 65536 bytes. With two continuation
    // codes, only two bytes remain and nothing is returned.
    const auto maker =
        std::ranges::find_if(reply, [](std::uint8_t byte) { return byte != kJedecContinuation; });
    // The maker, the memory type and the capacity must all be in the reply.
    if (reply.end() - maker < 3 || *maker == 0x00 || *maker == 0xFF) {
        return std::nullopt;
    }
    const std::uint8_t capacity = maker[2];
    if (capacity < kSmallestCapacityCode || capacity > kLargestCapacityCode) {
        return std::nullopt;
    }
    return std::size_t{1} << capacity;
}

bool IdentifySerialFlash(os::Platform& p, const DevicePath& path, FlashType& type) {
    // The type is set to 0 before anything is sent, so the early success after a failed JEDEC
    // query reports type 0.
    type = 0;
    SpiReply jedec{};
    if (!QuerySpi(p, path, kJedecId, jedec)) {
        return true;
    }
    // Each probe after MatchJedec sends another opcode to the device, so the chain stops at the
    // first that names a type, and this order decides which answer wins.
    std::optional<FlashType> found = MatchJedec(jedec);
    if (!found) found = ProbeManufacturerId(p, path);
    if (!found) found = ProbeReleasePowerDown(p, path);
    if (!found) found = ProbeLegacyAtmel(p, path);
    if (!found) found = ProbeSignature(p, path, kLegacyAtmelId, false, 0x1F, kAtmelFlashType);
    if (!found) found = ProbeSignature(p, path, kReleasePowerDown, true, 0x05, kStEonMxicFlashType);
    if (!found) {
        return false;
    }
    type = *found;
    return true;
}

}  // namespace kxt::device
