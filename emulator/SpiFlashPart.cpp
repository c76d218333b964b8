/*
 * Builds an in-memory catalogue of emulated SPI flash parts and hands out copies of them. Each
 * part carries its size, maker code, erase block sizes, the canned replies it gives to particular
 * opcodes or signature bytes, and an optional sector map. The catalogue is rebuilt on every
 * lookup, so each caller gets its own copy and none is shared. SectorAt turns an address into the
 * sector an erase there would clear.
 */
#include "emulator/SpiFlashPart.h"

namespace kxt::emulator {
namespace {

constexpr std::uint8_t kJedecId = 0x9F;
constexpr std::uint8_t kManufacturerId = 0x90;
constexpr std::uint8_t kReleasePowerDown = 0xAB;
constexpr std::uint8_t kLegacyAtmelId = 0x15;

SpiFlashPart Part(std::string name, std::uint8_t maker, std::array<std::uint8_t, 4> jedec,
                  std::uint32_t large, std::uint32_t small, std::uint32_t size = 0x10000) {
    SpiFlashPart part;
    part.size = size;
    part.name = std::move(name);
    part.makerCode = maker;
    part.opcodeReplies[kJedecId] = jedec;
    part.largeEraseBlock = large;
    part.smallEraseBlock = small;
    // The sector-erase unit is the large block capped at 0x8000: a large block of 0x10000 gives
    // 0x8000, and one of 0x8000 stays 0x8000.
    part.sectorEraseUnit = large < 0x8000 ? large : 0x8000;
    return part;
}

// AMIC boot-sector parts: small sectors at the bottom, then 32 KB ones. The
// capacity code is log2 of the size where it is one (0x10 to 0x12).
SpiFlashPart AmicPart(std::string name, std::uint8_t capacity, std::vector<FlashSector> map,
                      std::uint32_t size = 0x10000) {
    SpiFlashPart part =
        Part(std::move(name), 7, {0x7F, 0x37, 0x20, capacity}, 0x10000, 0x1000, size);
    part.sectorMap = std::move(map);
    return part;
}

// Sectors of 4, 8, 16 and 32 KB end at 0xF000, and one final region runs from there to `size`
// (0x1000 long for 0x10000, 0x31000 for 0x40000). `size` must be at least 0xF000, or the
// subtraction wraps.
std::vector<FlashSector> BootSectorsBelow(std::uint32_t size) {
    return {{0x0000, 0x1000}, {0x1000, 0x2000}, {0x3000, 0x4000}, {0x7000, 0x8000},
            {0xF000, size - 0xF000}};
}

std::vector<SpiFlashPart> Catalogue() {
    std::vector<SpiFlashPart> parts;
    parts.push_back(Part("none", 0, {0, 0, 0, 0}, 0x8000, 0x1000));
    parts.push_back(Part("PMC", 1, {0x7F, 0x9D, 0x7B, 0x00}, 0x8000, 0x1000));
    // This part's replies to kJedecId are all zero, so it is told apart only by its
    // kManufacturerId reply.
    SpiFlashPart sst = Part("SST", 2, {0x00, 0x00, 0x00, 0x00}, 0x8000, 0x1000);
    sst.opcodeReplies[kManufacturerId] = {0x00, 0x00, 0x00, 0xBF};
    parts.push_back(sst);
    parts.push_back(Part("ST", 3, {0x20, 0x20, 0x10, 0x00}, 0x10000, 0x8000));
    // Identifiable only through its kReleasePowerDown reply, since its kJedecId reply is zeros.
    SpiFlashPart oldSt = Part("ST-RES", 3, {0x00, 0x00, 0x00, 0x00}, 0x10000, 0x8000);
    oldSt.opcodeReplies[kReleasePowerDown] = {0x00, 0x00, 0x00, 0x05};
    parts.push_back(oldSt);
    parts.push_back(Part("ATMEL", 4, {0x1F, 0x65, 0x00, 0x00}, 0x10000, 0x8000));
    // This part answers through signatureReplies keyed by kLegacyAtmelId, not through
    // opcodeReplies.
    SpiFlashPart oldAtmel = Part("ATMEL-15", 4, {0x00, 0x00, 0x00, 0x00}, 0x10000, 0x8000);
    oldAtmel.signatureReplies[kLegacyAtmelId] = {0x1F, 0x60, 0x00};
    parts.push_back(oldAtmel);
    parts.push_back(Part("MXIC", 5, {0xC2, 0x20, 0x10, 0x00}, 0x10000, 0x1000));
    parts.push_back(Part("WINBOND", 6, {0xEF, 0x30, 0x10, 0x00}, 0x10000, 0x1000));
    parts.push_back(Part("AMIC", 7, {0x37, 0x30, 0x10, 0x00}, 0x10000, 0x1000));
    parts.push_back(Part("EON", 8, {0x1C, 0x31, 0x10, 0x00}, 0x10000, 0x8000));
    parts.push_back(Part("ESMT", 9, {0x8C, 0x20, 0x10, 0x00}, 0x10000, 0x1000));
    parts.push_back(Part("SANYO", 10, {0x62, 0x06, 0x10, 0x00}, 0x10000, 0x1000));
    // Larger parts, whose identification names their size (capacity code 0x12: 256 KB,
    // 0x14: 1 MB), and one that names nothing and is larger than 64 KB.
    parts.push_back(Part("MXIC-256K", 5, {0xC2, 0x20, 0x12, 0x00}, 0x10000, 0x1000, 0x40000));
    parts.push_back(Part("WINBOND-1M", 6, {0xEF, 0x30, 0x14, 0x00}, 0x10000, 0x1000, 0x100000));
    parts.push_back(Part("none-128K", 0, {0, 0, 0, 0}, 0x8000, 0x1000, 0x20000));
    parts.push_back(AmicPart("AMIC-L1", 0x12, BootSectorsBelow(0x40000), 0x40000));
    parts.push_back(AmicPart("AMIC-L3", 0x11, BootSectorsBelow(0x20000), 0x20000));
    // With an empty map, SectorAt falls back to the 0x8000 erase unit derived from the 0x10000
    // large block.
    parts.push_back(AmicPart("AMIC-L4", 0x20, {}));
    parts.push_back(AmicPart("AMIC-L5", 0x10, BootSectorsBelow(0x10000)));
    parts.push_back(AmicPart("AMIC-UNSUPPORTED", 0x21, {}));
    return parts;
}

}  // namespace

// An explicit map wins. The test `address - start < size` avoids computing start + size, which
// could overflow. With the map from BootSectorsBelow(0x10000), address 0x5000 gives {0x3000,
// 0x4000}.
FlashSector SpiFlashPart::SectorAt(std::uint32_t address) const {
    for (const FlashSector& sector : sectorMap) {
        if (address >= sector.start && address - sector.start < sector.size) {
            return sector;
        }
    }
    // A zero unit is treated as 1 to avoid dividing by zero. With a unit of 0x8000, address 0x9123
    // rounds down to {0x8000, 0x8000}.
    const std::uint32_t unit = sectorEraseUnit == 0 ? 1 : sectorEraseUnit;
    return {address / unit * unit, unit};
}

// Matching is exact and case-sensitive, and the first match is returned. Every catalogue name is
// distinct, so at most one part can match.
std::optional<SpiFlashPart> FindSpiFlashPart(const std::string& name) {
    for (SpiFlashPart& part : Catalogue()) {
        if (part.name == name) {
            return std::move(part);
        }
    }
    return std::nullopt;
}

// Names come back in catalogue order.
std::vector<std::string> SpiFlashPartNames() {
    std::vector<std::string> names;
    for (const SpiFlashPart& part : Catalogue()) {
        names.push_back(part.name);
    }
    return names;
}

}  // namespace kxt::emulator
