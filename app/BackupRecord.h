#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/ChipClass.h"
#include "os/DeviceOrigin.h"

// What a backup's JSON sidecar says about the flash file beside it.
namespace kxt::app {

// How the size of the flash part was learnt before it was backed up whole.
enum class PartSizeSource {
    Kind,            // the flash kind has one size (the parallel flash)
    Identification,  // the serial flash's JEDEC identification names it
    Wrap,            // reads from the part's size on equalled those from address 0
    AddressSpace,    // no read wrapped: the whole 24-bit flash address space
};

// The part's size and how it was learnt; sidecars of earlier versions have none.
struct PartSize {
    std::size_t bytes = 0;
    PartSizeSource source = PartSizeSource::Kind;
};

struct BackupRecord {
    std::string time;                        // UTC, "2026-12-12T17:04:05Z"
    std::string device;                      // the device path at the time
    std::optional<std::uint16_t> usbVendor;  // from the identity record, when it had one
    std::optional<std::uint16_t> usbProduct;
    device::ChipIdentity chip = 0;
    std::string chipName;
    std::string identity;  // the identity record in hex, empty when the chip gave none
    std::string flashKind;
    std::string flashType;  // the flash part's maker, empty when unknown
    std::optional<PartSize> part;
    std::size_t length = 0;
    std::string sha256;
    std::string program;  // "kxtfw <version>"
    // What the flash was read from; sidecars of earlier versions say nothing and
    // are taken for hardware's.
    os::DeviceOrigin origin = os::DeviceOrigin::Hardware;
};

// The sidecar of a flash file: the same name with ".json" for its extension.
std::filesystem::path SidecarOf(const std::filesystem::path& flashFile);

std::string ToJson(const BackupRecord& record);

// The sidecar's name of where a flash was read from: "device", "emulated", "replayed".
std::string_view OriginName(os::DeviceOrigin origin);

// The sidecar's name of a way a part's size was learnt: "kind", "jedec", "wrap",
// "address-space".
std::string_view PartSizeSourceName(PartSizeSource source);

// The record a sidecar holds; nothing when the text is not one (`error` says why,
// naming the field). Numbers must be whole and in range: a length from 1 byte to
// the 24-bit flash address space, a chip class and revision below 256, USB ids
// below 65536.
std::optional<BackupRecord> RecordFromJson(const std::string& text, std::string& error);

}  // namespace kxt::app
