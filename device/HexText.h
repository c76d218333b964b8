#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kxt::device {

// A flash address or offset as failures name it: "0xC000", at least four digits.
inline std::string HexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace kxt::device
