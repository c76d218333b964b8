/*
 * Answers two chip questions by reading internal memory with ReadXdata; a failed read counts as
 * no. Each read starts one byte below the first byte tested, so reply[1] holds that byte.
 */
#include "device/ChipCapabilities.h"

#include <array>

namespace kxt::device {
namespace {

constexpr std::uint8_t kLateRevisionMinimum = 0xB4;
constexpr std::uint16_t kCapabilityRegister = 0x505E;

}  // namespace

bool IsLateRevision(os::Platform& p, const DevicePath& path) {
    std::array<std::uint8_t, kRevisionReadLength> reply{};
    return ReadXdata(p, path, kRevisionRegister, reply) && reply[1] >= kLateRevisionMinimum;
}

bool SupportsBlockProgramming(os::Platform& p, const DevicePath& path) {
    std::array<std::uint8_t, 4> reply{};
    return ReadXdata(p, path, kCapabilityRegister, reply) && reply[1] == 0x00 && reply[2] == 0x01;
}

}  // namespace kxt::device
