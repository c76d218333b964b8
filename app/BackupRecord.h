#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "device/ChipClass.h"

// What a backup's JSON sidecar says about the flash file beside it.
namespace kxt::app {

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
    std::size_t length = 0;
    std::string sha256;
    std::string program;  // "kxtfw <version>"
};

// The sidecar of a flash file: the same name with ".json" for its extension.
std::filesystem::path SidecarOf(const std::filesystem::path& flashFile);

std::string ToJson(const BackupRecord& record);

// The record a sidecar holds; nothing when the text is not one (`error` says why).
std::optional<BackupRecord> RecordFromJson(const std::string& text, std::string& error);

}  // namespace kxt::app
