#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "device/HexText.h"
#include "os/Result.h"

// What a read-back proves: the flash holds what was written, or it is erased.
namespace kxt::device {

inline constexpr std::uint8_t kErasedByte = 0xFF;

inline bool AllErased(std::span<const std::uint8_t> bytes) {
    return std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == kErasedByte; });
}

// A failure naming the first offset where the read-back differs from what was written.
inline os::Result ReadsBackAs(std::span<const std::uint8_t> written,
                              std::span<const std::uint8_t> readBack) {
    const auto [differs, ignored] = std::ranges::mismatch(written, readBack);
    if (differs == written.end()) {
        return os::Result::Success();
    }
    return os::Result::Failure("the flash reads back differently at " +
                               HexAddress(static_cast<std::uint64_t>(differs - written.begin())));
}

// A failure naming the first offset that does not read as erased flash.
inline os::Result ReadsBackErased(std::span<const std::uint8_t> readBack) {
    const auto first = std::ranges::find_if(readBack, [](std::uint8_t byte) { return byte != kErasedByte; });
    if (first == readBack.end()) {
        return os::Result::Success();
    }
    return os::Result::Failure("the flash is not blank after erasing, at " +
                               HexAddress(static_cast<std::uint64_t>(first - readBack.begin())));
}

}  // namespace kxt::device
