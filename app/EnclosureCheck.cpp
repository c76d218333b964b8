/*
 * Decides whether a backup's flash image belongs to the enclosure it is to go back to, without
 * writing to the device. CompareEnclosure takes the chip's settings row, reads the device's
 * settings twice and compares them byte by byte with the same stretch of the backup, skipping the
 * bytes the firmware supplies. Only when the settings show no difference does it compare the USB
 * ids saved in the backup record with those of the device's identity record. A failed or unequal
 * double read ends the comparison before any difference is sought.
 */
#include "app/EnclosureCheck.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "device/FirmwareCatalogue.h"
#include "device/FirmwareIdentity.h"
#include "device/FlashProof.h"
#include "device/FlashReadiness.h"
#include "device/HexText.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

// A row marked None never holds settings, so SettingsDifference finds nothing for it.
bool HoldsSettings(SettingsMark mark, std::span<const std::uint8_t> settings) {
    switch (mark) {
        case SettingsMark::None:
            return false;
        case SettingsMark::Signature:
            return device::HasConfigSignature(settings);
        case SettingsMark::NotBlank:
            return !device::AllErased(settings);
    }
    return false;
}

// A byte is compared when the row has no merge table, when it lies past the table's end, or when
// the table marks it as one the device keeps.
bool Compared(const EnclosureSettingsRow& row, std::size_t byte) {
    return row.fromFirmware == nullptr || byte >= row.fromFirmware->size() ||
           (*row.fromFirmware)[byte] == device::kDeviceKeeps;
}

struct UsbIds {
    std::uint16_t vendor;
    std::uint16_t product;
    bool operator==(const UsbIds&) const = default;
};

std::string IdsText(const UsbIds& ids) {
    std::array<char, 16> text{};
    // "%04x:%04x" takes 9 characters and the terminator, well inside 16; vendor 0x1234 with
    // product 0x5 gives "1234:0005".
    std::snprintf(text.data(), text.size(), "%04x:%04x", ids.vendor, ids.product);
    return text.data();
}

// The USB ids of the device's identity record; nothing when it gives none (a chip
// without one, or one running from its boot ROM after a failed write).
std::optional<UsbIds> DeviceIds(os::Platform& p, const os::DevicePath& path) {
    device::FirmwareIdentity identity;
    if (!device::ReadFirmwareIdentity(p, path, identity.bytes).result || !identity.HasSignature()) {
        return std::nullopt;
    }
    return UsbIds{identity.VendorId(), identity.ProductId()};
}

std::optional<std::string> IdsDifference(os::Platform& p, const os::DevicePath& path,
                                         const BackupRecord& record) {
    // A record that saved only one of the two ids, or neither, leaves nothing to compare.
    if (!record.usbVendor || !record.usbProduct) {
        return std::nullopt;
    }
    const UsbIds saved{*record.usbVendor, *record.usbProduct};
    const auto present = DeviceIds(p, path);
    // A device that reports no ids is not counted as a different enclosure.
    if (!present || *present == saved) {
        return std::nullopt;
    }
    return "it was taken from an enclosure with USB ids " + IdsText(saved) + ", the device has " +
           IdsText(*present);
}

// The device's settings, read twice: a read that came back wrong must not pass
// for another enclosure's settings, nor hide them.
os::Result ReadSettingsTwice(os::Platform& p, const os::DevicePath& path,
                             const EnclosureSettingsRow& row, std::vector<std::uint8_t>& settings) {
    const std::string what = "reading the device's " + std::string(row.name);
    // Sized like `settings`, so both reads cover the same length; the caller sizes `settings` to
    // the row's length.
    std::vector<std::uint8_t> again(settings.size(), 0);
    if (os::Result read = row.read(p, path, row.offset, settings); !read) {
        return std::move(read).Within(what);
    }
    if (os::Result read = row.read(p, path, row.offset, again); !read) {
        return std::move(read).Within(what);
    }
    // Any byte that differs between the two reads fails the comparison.
    if (settings != again) {
        return os::Result::Failure("two reads came back different (nothing was written)")
            .Within(what);
    }
    return os::Result::Success();
}

}  // namespace

os::Result ReadSerialFlashSettings(os::Platform& p, const os::DevicePath& path,
                                   std::uint32_t address, std::span<std::uint8_t> destination) {
    device::WaitFlashReady(p, path);
    return device::ReadFlash(p, path, address, destination);
}

const EnclosureSettingsRow& EnclosureSettingsOf(device::ChipIdentity chip) {
    const device::ChipRow& row = device::ChipRowOf(chip);
    // Rows with a family match only chips whose image is of that family; a chip without an image
    // matches only rows without a family; the flash kind must match as well.
    const auto found = std::ranges::find_if(EnclosureSettingsTable, [&row](const auto& settings) {
        const bool sameFamily = row.image != nullptr ? settings.family == row.image->family
                                                     : !settings.family.has_value();
        return settings.flash == row.flash && sameFamily;
    });
    // A chip matching no row gets the last row, whose mark is None.
    return found != EnclosureSettingsTable.end() ? *found : EnclosureSettingsTable.back();
}

std::optional<std::string> SettingsDifference(const EnclosureSettingsRow& row,
                                              std::span<const std::uint8_t> backup,
                                              std::span<const std::uint8_t> present) {
    // Unequal lengths, or a device holding no settings, give no difference.
    if (!HoldsSettings(row.mark, present) || backup.size() != present.size()) {
        return std::nullopt;
    }
    // A backup without settings would leave the device with none: that is no more
    // this enclosure's than another enclosure's settings would be.
    if (!HoldsSettings(row.mark, backup)) {
        return "it holds no " + std::string(row.name) + " (" +
               (device::AllErased(backup) ? "erased" : "no signature") +
               ") where the device holds them";
    }
    // The first compared byte that differs is reported at its flash address; byte 5 of the KXT850
    // row reads as 0xC005.
    for (std::size_t byte = 0; byte < backup.size(); ++byte) {
        if (Compared(row, byte) && backup[byte] != present[byte]) {
            return "its " + std::string(row.name) + " differs from the device's at " +
                   device::HexAddress(row.offset + byte);
        }
    }
    return std::nullopt;
}

EnclosureComparison CompareEnclosure(os::Platform& p, const os::DevicePath& path,
                                     device::ChipIdentity chip, const BackupRecord& record,
                                     std::span<const std::uint8_t> flash) {
    EnclosureComparison comparison;
    const EnclosureSettingsRow& row = EnclosureSettingsOf(chip);
    // Rows marked None, and backups too short to reach the settings, go straight to the USB ids.
    if (row.mark != SettingsMark::None && row.offset + row.length <= flash.size()) {
        std::vector<std::uint8_t> present(row.length, 0);
        comparison.result = ReadSettingsTwice(p, path, row, present);
        if (!comparison.result) {
            return comparison;
        }
        comparison.difference =
            SettingsDifference(row, flash.subspan(row.offset, row.length), present);
    }
    // The ids are looked at only when the settings showed no difference, so a single refusal text
    // comes from the settings first.
    if (!comparison.difference) {
        comparison.difference = IdsDifference(p, path, record);
    }
    return comparison;
}

}  // namespace kxt::app
