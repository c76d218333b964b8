#pragma once

#include <cstddef>
#include <cstdint>

namespace kxt::device {

// The bridge models this program knows, by the number the rest of the program
// dispatches on (through the chip table, device/ChipTable.h).
enum class ChipClass : std::uint8_t {
    ChipUnknown = 0,
    ChipKX40712 = 1,
    ChipKX40714 = 2,
    ChipKX40716 = 3,
    ChipKX40719 = 4,
    ChipKX40708 = 5,
    ChipKXR741 = 6,
    ChipKXR743 = 7,
    ChipKXR745 = 8,
    ChipKXR746 = 9,
    ChipKXT861 = 10,
    ChipKXR827 = 11,
    ChipKXR825 = 12,
    ChipKXT850 = 13,
    ChipKX40716Reg = 14,
    ChipKX40718Reg = 15,
    ChipKX40719Reg = 16,
    ChipKX40712Reg = 17,
    ChipKX40714Usb = 18,
};

inline constexpr std::size_t kChipClassCount = 19;

// The chip behind a device: the class in the low byte, the revision in the high
// byte (0 when none was determined).
using ChipIdentity = std::uint16_t;

constexpr ChipIdentity MakeChipIdentity(ChipClass chipClass, std::uint8_t revision) {
    return static_cast<ChipIdentity>(static_cast<unsigned>(chipClass) | revision << 8U);
}
constexpr ChipClass ClassOf(ChipIdentity identity) {
    return static_cast<ChipClass>(identity & 0xFFU);
}
constexpr std::uint8_t RevisionOf(ChipIdentity identity) {
    return static_cast<std::uint8_t>(identity >> 8U);
}

}  // namespace kxt::device
