#pragma once

#include <cstddef>
#include <cstdint>

#include "device/ImageLayout.h"

// Where things sit in a KXT861 flash image: the device's 128-byte configuration
// block first, the code after it. The image carries no checksum.
namespace kxt::device::kxt861 {

inline constexpr std::size_t kFlashImageSize = 0x10000;

inline constexpr std::size_t kConfigBlockOffset = 0;
inline constexpr std::size_t kConfigBlockSize = 128;
inline constexpr std::size_t kCodeOffset = kConfigBlockSize;

// Byte 47 of the block holds options; bits 1 and 2 are set or cleared by an update.
inline constexpr std::size_t kOptionByte = 47;
inline constexpr std::uint8_t kOptionBit1 = 0x02;
inline constexpr std::uint8_t kOptionBit2 = 0x04;

// A chip is up to date when everything behind its own block equals the image.
inline constexpr ImageLayout kLayout{ImageFamily::KXT861, kFlashImageSize, kConfigBlockOffset,
                                     kConfigBlockSize,    kCodeOffset,     kToImageEnd};

}  // namespace kxt::device::kxt861
