/*
 * Builds the two blobs FunctionFS expects on ep0, the V2 descriptors block and the strings block,
 * as little-endian byte vectors. A small builder appends fields in order. It patches the total
 * length into the header only after everything is appended, so each header reserves a zero length
 * word at bytes 4..7 for it.
 */
#include "gadget/FunctionFsDescriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <string_view>

namespace kxt::gadget {
namespace {

constexpr std::uint8_t kMassStorageClass = 0x08;
constexpr std::uint8_t kScsiTransparentSubclass = 0x06;
constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
constexpr std::uint16_t kFullSpeedPacket = 64;
constexpr std::uint16_t kHighSpeedPacket = 512;
constexpr std::uint16_t kEnglishUs = 0x0409;
constexpr std::string_view kInterfaceName = "Bulk-only mass storage";

// Appends values little-endian: U16(0x0200) pushes 00 then 02, and U32 is two U16s, low half
// first.
class Bytes {
public:
    Bytes& U8(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    Bytes& U16(std::uint16_t value) { return U8(value & 0xFF).U8(value >> 8); }
    Bytes& U32(std::uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
    // Writes the string's bytes followed by a terminating zero byte.
    Bytes& Text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return U8(0);
    }
    // The header's length field (bytes 4..7) becomes the total length.
    std::vector<std::uint8_t> WithLength() && {
        // Needs at least eight bytes already appended; both callers write the magic and the zero
        // length word first.
        const auto length = static_cast<std::uint32_t>(bytes_.size());
        for (std::size_t i = 0; i < 4; ++i) {
            bytes_[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

void AddInterface(Bytes& bytes, std::uint16_t packetSize) {
    // Interface 0, alternate setting 0, two endpoints, the class triple, then string index 1, the
    // only string FunctionStrings supplies.
    bytes.U8(USB_DT_INTERFACE_SIZE).U8(USB_DT_INTERFACE).U8(0).U8(0).U8(2)
        .U8(kMassStorageClass).U8(kScsiTransparentSubclass).U8(kBulkOnlyProtocol).U8(1);
    // Endpoint 1 in, then endpoint 2 out, matching the files ep1 and ep2.
    for (const std::uint8_t address : {std::uint8_t{1 | USB_DIR_IN}, std::uint8_t{2 | USB_DIR_OUT}}) {
        bytes.U8(USB_DT_ENDPOINT_SIZE).U8(USB_DT_ENDPOINT).U8(address)
            .U8(USB_ENDPOINT_XFER_BULK).U16(packetSize).U8(0);
    }
}

}  // namespace

std::vector<std::uint8_t> FunctionDescriptors() {
    // One interface plus two endpoints per speed, exactly what AddInterface appends; these counts
    // must change with it.
    constexpr std::uint32_t kDescriptorsPerSpeed = 3;
    Bytes bytes;
    // The zero after the magic is the length word WithLength fills; the flags announce full-speed
    // then high-speed sets, the order in which they are appended.
    bytes.U32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2).U32(0)
        .U32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC)
        .U32(kDescriptorsPerSpeed).U32(kDescriptorsPerSpeed);
    AddInterface(bytes, kFullSpeedPacket);
    AddInterface(bytes, kHighSpeedPacket);
    return std::move(bytes).WithLength();
}

std::vector<std::uint8_t> FunctionStrings() {
    Bytes bytes;
    // Magic, length placeholder, one string, one language, then the language code and the string.
    bytes.U32(FUNCTIONFS_STRINGS_MAGIC).U32(0).U32(1).U32(1).U16(kEnglishUs).Text(kInterfaceName);
    return std::move(bytes).WithLength();
}

}  // namespace kxt::gadget
