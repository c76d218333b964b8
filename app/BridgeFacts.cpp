/*
 * Gathers what the readiness check shows about a bridge whose chip is already known, and derives
 * the status text. ExamineBridge fills BridgeFacts from the chip table first, asks the flash maker
 * only when the chip's flash kind shows one, and then always reads the firmware identity.
 * ReadinessStatus uses only the stored facts and sends nothing to the device.
 */
#include "app/BridgeFacts.h"

#include <array>

#include "app/WindowTexts.h"
#include "device/ChipTable.h"
#include "device/FirmwareIdentity.h"
#include "device/FlashTypes.h"
#include "device/VendorCommands.h"

namespace kxt::app {
namespace {

// The AMIC layout query comes first; the flash type is asked only when no AMIC layout is reported,
// and a failed type read leaves the maker empty.
void ReadFlashMaker(os::Platform& p, const os::DevicePath& path, BridgeFacts& facts) {
    facts.amicLayout = device::ReadAmicLayout(p, path);
    if (facts.amicLayout != device::kNotAmicLayout) {
        facts.flashMaker = std::string(texts::kAmic);
        return;
    }
    std::array<std::uint8_t, 4> reply{};
    if (device::ReadFlashType(p, path, reply).Succeeded()) {
        facts.flashMaker = std::string(device::FlashPartOf(reply[0]).name);
    }
}

// There are three outcomes: no answer gives the chip's default version, an answer without the
// signature leaves the version empty, and a signed answer gives the long text when at least
// kLongVersionLength bytes arrived, else the short one.
void ReadFirmwareVersion(os::Platform& p, const os::DevicePath& path, BridgeFacts& facts) {
    device::FirmwareIdentity& identity = facts.identity;
    const device::Reply reply = device::ReadFirmwareIdentity(p, path, identity.bytes);
    facts.identityRead = reply.completed;
    if (!reply.completed) {
        facts.firmwareVersion = std::string(device::ChipRowOf(facts.chip).defaultVersion);
        return;
    }
    facts.kavrixSignature = identity.HasSignature();
    if (!facts.kavrixSignature) {
        return;
    }
    facts.firmwareVersion = reply.arrived >= device::FirmwareIdentity::kLongVersionLength
                                ? device::LongVersionText(identity)
                                : device::ShortVersionText(identity);
}

}  // namespace

BridgeFacts ExamineBridge(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip) {
    const device::ChipRow& row = device::ChipRowOf(chip);
    BridgeFacts facts;
    facts.path = path;
    facts.chip = chip;
    facts.chipName = std::string(row.name);
    facts.readiness = device::FlashKindRowOf(row.flash).readiness;
    if (facts.readiness == device::ReadinessFields::FlashMaker) {
        ReadFlashMaker(p, path, facts);
    }
    ReadFirmwareVersion(p, path, facts);
    return facts;
}

// The not-Kavrix text outranks not-supported, and a chip whose identity did not answer is never
// called not Kavrix.
std::string_view ReadinessStatus(const BridgeFacts& facts) {
    if (facts.identityRead && !facts.kavrixSignature) return texts::kNotKavrixChip;
    if (facts.readiness == device::ReadinessFields::NotSupported) return texts::kNotSupported;
    return {};
}

}  // namespace kxt::app
