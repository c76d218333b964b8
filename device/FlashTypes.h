#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The serial flash parts behind a bridge, one row each: the code the bridge
// firmware reports for the part (or the host-side probe finds), the name the
// readiness check shows, the erase blocks the block writes erase by, and the JEDEC
// replies the probe knows the part by. The AMIC parts the external-flash update
// erases by a layout of their own follow, by the capacity byte of their reply.
namespace kxt::device {

using FlashType = std::uint8_t;
inline constexpr FlashType kUnknownFlashType = 0;  // also what a code beyond the table counts as
inline constexpr FlashType kPmcFlashType = 1;
inline constexpr FlashType kSstFlashType = 2;
inline constexpr FlashType kStEonMxicFlashType = 3;
inline constexpr FlashType kAtmelFlashType = 4;
inline constexpr FlashType kMxicFlashType = 5;
inline constexpr FlashType kWinbondFlashType = 6;
inline constexpr FlashType kAmicFlashType = 7;
inline constexpr FlashType kEonFlashType = 8;
inline constexpr FlashType kEsmtFlashType = 9;
inline constexpr FlashType kSanyoFlashType = 10;

// The start of a JEDEC identification reply: the maker's code (or a continuation
// code), then, where it tells parts apart, the next byte; nothing there: any.
struct JedecStart {
    std::uint8_t byte0;
    std::optional<std::uint8_t> byte1;

    constexpr bool Matches(std::span<const std::uint8_t, 4> reply) const {
        return reply[0] == byte0 && (!byte1 || reply[1] == *byte1);
    }
};

struct FlashPart {
    FlashType type;
    std::string_view name;
    std::uint32_t largeEraseBlock;
    std::uint32_t smallEraseBlock;
    std::array<std::optional<JedecStart>, 2> jedec;  // none: found by the other probes only
};

namespace flash_part_detail {
constexpr std::optional<JedecStart> kNoJedec;
constexpr std::optional<JedecStart> Jedec(std::uint8_t byte0) { return JedecStart{byte0, {}}; }
constexpr std::optional<JedecStart> Jedec(std::uint8_t byte0, std::uint8_t byte1) {
    return JedecStart{byte0, byte1};
}
}  // namespace flash_part_detail

// clang-format off
inline constexpr std::array<FlashPart, 11> FlashParts = [] {
    using namespace flash_part_detail;
    return std::array<FlashPart, 11>{{
//       type                 name           large    small   JEDEC replies
        {kUnknownFlashType,   "Unknown",     0x8000,  0x1000, {kNoJedec,           kNoJedec}},
        {kPmcFlashType,       "PMC",         0x8000,  0x1000, {Jedec(0x7F, 0x9D),  kNoJedec}},
        {kSstFlashType,       "SST",         0x8000,  0x1000, {kNoJedec,           kNoJedec}},
        {kStEonMxicFlashType, "ST/EON/MXIC", 0x10000, 0x8000, {Jedec(0x20),        kNoJedec}},
        {kAtmelFlashType,     "ATMEL",       0x10000, 0x8000, {Jedec(0x1F),        kNoJedec}},
        {kMxicFlashType,      "MXIC",        0x10000, 0x1000, {Jedec(0xC2),        kNoJedec}},
        {kWinbondFlashType,   "WINBOND",     0x10000, 0x1000, {Jedec(0xEF),        kNoJedec}},
        {kAmicFlashType,      "AMIC",        0x10000, 0x1000, {Jedec(0x7F, 0x37),  Jedec(0x37, 0x30)}},
        {kEonFlashType,       "EON",         0x10000, 0x8000, {Jedec(0x1C),        kNoJedec}},
        {kEsmtFlashType,      "ESMT",        0x10000, 0x1000, {Jedec(0x8C),        kNoJedec}},
        {kSanyoFlashType,     "SANYO",       0x10000, 0x1000, {Jedec(0x62),        kNoJedec}},
    }};
}();
// clang-format on

static_assert(std::ranges::all_of(FlashParts, [](const FlashPart& part) {
    return &part == &FlashParts[part.type];
}), "one row per flash type, in the order of its code");

constexpr bool IsKnownFlashType(std::uint8_t code) { return code < FlashParts.size(); }

// The part of a code; a code beyond the table reads as the unknown part.
constexpr const FlashPart& FlashPartOf(std::uint8_t code) {
    return FlashParts[IsKnownFlashType(code) ? code : kUnknownFlashType];
}

// The erase layout of a recognised AMIC part, as the window records it, or
// kNotAmicLayout for every other flash.
using AmicLayout = std::int32_t;
inline constexpr AmicLayout kNotAmicLayout = -1;
inline constexpr AmicLayout kAmicLayoutCapacity12 = 1;
inline constexpr AmicLayout kAmicLayoutCapacity11 = 3;
inline constexpr AmicLayout kAmicLayoutCapacity20 = 4;
inline constexpr AmicLayout kAmicLayoutCapacity10 = 5;

// How the external-flash update erases the first 64 KB of a part.
enum class SectorErase : std::uint8_t {
    Halves,        // the two 32 KB halves, as any flash that is not AMIC's
    LowerSectors,  // the small sectors at 0x0000, 0x1000, 0x3000, 0x7000, then 0xF000
};

// An AMIC part: the bytes its JEDEC reply starts with (continuation code, maker,
// memory type), then the capacity byte that tells the layout.
inline constexpr std::array<std::uint8_t, 3> kAmicJedecPrefix{0x7F, 0x37, 0x20};

struct AmicPart {
    std::uint8_t capacity;
    AmicLayout layout;
    SectorErase erase;
};

inline constexpr std::array<AmicPart, 4> AmicParts{{
    {0x12, kAmicLayoutCapacity12, SectorErase::LowerSectors},
    {0x11, kAmicLayoutCapacity11, SectorErase::LowerSectors},
    {0x20, kAmicLayoutCapacity20, SectorErase::Halves},
    {0x10, kAmicLayoutCapacity10, SectorErase::LowerSectors},
}};

// The erase of a recorded layout: halves for a flash that is not AMIC's, nothing
// for a layout no AMIC part has.
constexpr std::optional<SectorErase> SectorEraseOf(AmicLayout layout) {
    if (layout == kNotAmicLayout) {
        return SectorErase::Halves;
    }
    const auto found = std::ranges::find(AmicParts, layout, &AmicPart::layout);
    return found != AmicParts.end() ? std::optional(found->erase) : std::nullopt;
}

}  // namespace kxt::device
