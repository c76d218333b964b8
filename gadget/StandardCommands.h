#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gadget/CommandReply.h"
#include "os/InterfaceListing.h"

namespace kxt::gadget {

// The blank, write-protected medium behind the bridge: enough for the kernel to
// attach a disk or a CD-ROM and read its first blocks.
struct Medium {
    os::InterfaceKind kind = os::InterfaceKind::Disk;
    std::uint32_t blockSize = 512;
    std::uint32_t blockCount = 2048;
};

Medium BlankMedium(os::InterfaceKind kind);

inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kInquiry = 0x12;

// INQUIRY of the standard data, not of a vital product data page.
bool IsStandardInquiry(std::span<const std::uint8_t> block);

// Fixed-format sense data for REQUEST SENSE, cut to the host's allocation length.
std::vector<std::uint8_t> FixedSenseData(const os::SenseCode& code, std::size_t allocationLength);

// The answer to a standard command that the kernel sends when it attaches a disk
// or a CD-ROM, answered from the medium; none for a command block that belongs to
// the chip (the standard INQUIRY among them: its texts and chip code are the
// chip's). REQUEST SENSE needs the unit's state and is not answered here.
std::optional<CommandReply> AnswerStandardCommand(std::span<const std::uint8_t> block,
                                                  const Medium& medium);

}  // namespace kxt::gadget
