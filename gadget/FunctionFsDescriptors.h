#pragma once

#include <cstdint>
#include <vector>

namespace kxt::gadget {

// What a FunctionFS function writes to ep0 before it can be bound: its
// descriptors for full and high speed (one bulk-only mass-storage interface with a
// bulk-in and a bulk-out endpoint, which become the files ep1 and ep2), then its
// strings.
std::vector<std::uint8_t> FunctionDescriptors();
std::vector<std::uint8_t> FunctionStrings();

inline constexpr const char* kBulkInFile = "ep1";
inline constexpr const char* kBulkOutFile = "ep2";

}  // namespace kxt::gadget
