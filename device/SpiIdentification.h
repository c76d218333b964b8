#pragma once

#include <cstdint>

// The serial flash opcodes that only identify the part. Header-only: the helper's
// table of a scan's requests names the one a scan sends without linking the device
// layer.
namespace kxt::device::spi {

inline constexpr std::uint8_t kJedecId = 0x9F;
inline constexpr std::uint8_t kManufacturerId = 0x90;
inline constexpr std::uint8_t kReleasePowerDown = 0xAB;  // release from power-down, with ID
inline constexpr std::uint8_t kLegacyAtmelId = 0x15;

}  // namespace kxt::device::spi
