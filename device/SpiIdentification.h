#pragma once

#include <array>
#include <cstdint>

// The serial flash opcodes that only identify the part. Header-only: the helper's
// command check allows exactly these without linking the device layer.
namespace kxt::device::spi {

inline constexpr std::uint8_t kJedecId = 0x9F;
inline constexpr std::uint8_t kManufacturerId = 0x90;
inline constexpr std::uint8_t kReleasePowerDown = 0xAB;  // release from power-down, with ID
inline constexpr std::uint8_t kLegacyAtmelId = 0x15;

// Any other opcode may enable writing, erase or program.
inline constexpr std::array<std::uint8_t, 4> kIdentificationOpcodes{
    kJedecId, kManufacturerId, kReleasePowerDown, kLegacyAtmelId};

}  // namespace kxt::device::spi
