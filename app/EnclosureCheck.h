#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/BackupRecord.h"
#include "device/ChipTable.h"
#include "device/ConfigBlockMerge.h"
#include "device/FlashKindTable.h"
#include "os/DevicePath.h"
#include "os/Platform.h"
#include "os/Result.h"

// Whether a backup was taken from the enclosure it is to go back to. An enclosure
// keeps its own settings (USB ids, serial, options) in its flash and shows its USB
// ids in the identity record; a backup of another enclosure would put that one's
// settings in place of these. What is compared, per kind of chip, is a row of
// EnclosureSettingsTable.
namespace kxt::app {

// How a stretch of flash shows that it holds an enclosure's settings at all.
enum class SettingsMark : std::uint8_t {
    None,       // the chip keeps no settings of its own in its flash
    Signature,  // a configuration block, ending in "KX"
    NotBlank,   // any byte that is not erased flash
};

struct EnclosureSettingsRow {
    device::FlashKind flash;
    std::optional<device::ImageFamily> family;  // the block chips differ by image layout
    std::string_view name;                      // as a refusal names the settings
    std::uint32_t offset;                       // flash address of the settings
    std::size_t length;
    // Bytes among the first 128 that an update takes from the new firmware: they are
    // the firmware's, not the enclosure's, and are not compared. Null: none.
    const device::MergeTable* fromFirmware;
    SettingsMark mark;
    device::FlashReader read;  // null where there is nothing to read
};

// A serial flash is read once it is ready, as every older path does.
os::Result ReadSerialFlashSettings(os::Platform& p, const os::DevicePath& path,
                                   std::uint32_t address, std::span<std::uint8_t> destination);

// The external-flash and internal-ROM chips hold firmware only: there the USB ids
// of the identity record are all that tells one enclosure from another.
// clang-format off
inline constexpr std::array<EnclosureSettingsRow, 6> EnclosureSettingsTable{{
    // flash                           family                        name                                   offset  length  from firmware              mark                     read
    {device::FlashKind::BlockCommands, device::ImageFamily::KXT850, "configuration block",                  0xC000, 256,    &device::KXT850MergeTable, SettingsMark::Signature, device::ReadFlashArea},
    {device::FlashKind::BlockCommands, device::ImageFamily::KXT861, "configuration block",                  0,      128,    &device::KXT861MergeTable, SettingsMark::Signature, device::ReadFlashArea},
    {device::FlashKind::NvramFamily,   std::nullopt,                "settings in the first 4 KB (NVRAM)",   0,      4096,   nullptr,                   SettingsMark::NotBlank,  ReadSerialFlashSettings},
    {device::FlashKind::SerialFlash,   std::nullopt,                "",                                     0,      0,      nullptr,                   SettingsMark::None,      nullptr},
    {device::FlashKind::InternalRom,   std::nullopt,                "",                                     0,      0,      nullptr,                   SettingsMark::None,      nullptr},
    {device::FlashKind::NotProgrammable, std::nullopt,              "",                                     0,      0,      nullptr,                   SettingsMark::None,      nullptr},
}};
// clang-format on

// The row of a chip's kind; a chip of no known kind reads as one without settings.
const EnclosureSettingsRow& EnclosureSettingsOf(device::ChipIdentity chip);

// What tells the settings held in a backup from the device's present ones; nothing
// when they agree, or when the device holds none (an erased block has nothing of
// an enclosure to lose). A backup without settings, blank or not, differs from a
// device that has them: writing it would wipe them.
std::optional<std::string> SettingsDifference(const EnclosureSettingsRow& row,
                                              std::span<const std::uint8_t> backup,
                                              std::span<const std::uint8_t> present);

struct EnclosureComparison {
    os::Result result;  // a failure: the device's settings could not be read alike twice
    std::optional<std::string> difference;  // nothing: the same enclosure, as far as can be told
};

// Compares the settings and USB ids a backup holds with the device's, reading the
// device's settings twice. Sends nothing that changes the device.
EnclosureComparison CompareEnclosure(os::Platform& p, const os::DevicePath& path,
                                     device::ChipIdentity chip, const BackupRecord& record,
                                     std::span<const std::uint8_t> flash);

}  // namespace kxt::app
