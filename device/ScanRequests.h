#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "device/ChipCapabilities.h"
#include "device/Comeback.h"
#include "device/EraseSelection.h"
#include "device/KXT850Layout.h"
#include "device/KXT861Layout.h"
#include "device/SpiIdentification.h"
#include "device/WireLayout.h"

// Every request a scan sends, with its addresses and lengths: identifying each
// chip, reading its name, switching its vendor mode on (and off when the program
// ends), the readiness check's flash maker and version, and the comparison of a
// KXT850's or KXT861's flash with its image. Listing and scanning need no more, so
// the privileged helper started to read only sends these and nothing else: it
// reaches every USB disk, and a scan's requests are all a stick or a disk of another
// make should ever get from it.
namespace kxt::device {

struct ScanRequest {
    const wire::CommandLayout* command;
    std::uint32_t dataLength;  // the data phase as sent
    // Where the command has an address field: the addresses from `firstAddress` to
    // `lastAddress` in steps of `addressStep` (a step of 0: the first alone).
    std::uint32_t firstAddress = 0;
    std::uint32_t lastAddress = 0;
    std::uint32_t addressStep = 0;
    // Where the command carries a one-byte parameter: its value.
    std::optional<std::uint8_t> parameter = std::nullopt;
};

// The comparison reads the whole flash image, one transfer chunk at a time.
static_assert(kxt850::kFlashImageSize == kxt861::kFlashImageSize);
inline constexpr std::uint32_t kComparedFlash = kxt850::kFlashImageSize;

// The chip information and identity record as identification reads them.
inline constexpr std::uint32_t kChipInfoReadLength = 40;
inline constexpr std::uint32_t kIdentityReadLength = 16;
inline constexpr std::uint32_t kShortIdentityReadLength = 12;  // a KXR743's revision
inline constexpr std::uint32_t kSpiResponseReadLength = 4;

// clang-format off
inline constexpr std::array<ScanRequest, 13> kScanRequests{{
    // command                        data                               addresses
    {&wire::kInquiry,               EnclosureIdentity::kInquiryLength},
    {&wire::kReadLegacyChipId,      2},
    {&wire::kReadFirmwareIdentity,  kIdentityReadLength},
    {&wire::kReadFirmwareIdentity,  kShortIdentityReadLength},
    {&wire::kReadChipInfo,          kChipInfoReadLength},
    {&wire::kReadXdata,             kRevisionReadLength,               kRevisionRegister, kRevisionRegister},
    {&wire::kEnableVendorMode,      0},
    {&wire::kDisableVendorMode,     0},
    {&wire::kReadFlashType,         4},
    {&wire::kSendSpiOpcode,         0,                                 0, 0, 0, spi::kJedecId},
    {&wire::kReadSpiResponse,       kSpiResponseReadLength},
    {&wire::kReadFlashStatus,       2},
    {&wire::kReadFlashBlock,        TransferChunk,                     0, kComparedFlash - TransferChunk, TransferChunk},
}};
// clang-format on

// Whether a request of `command` with this address (where it has one), data length
// and parameter (where it has one) is one a scan sends.
inline bool IsScanRequest(const wire::CommandLayout& command, std::uint32_t address,
                          std::uint32_t dataLength, std::uint8_t parameter) {
    return std::ranges::any_of(kScanRequests, [&](const ScanRequest& request) {
        if (request.command != &command || request.dataLength != dataLength) {
            return false;
        }
        if (request.parameter && *request.parameter != parameter) {
            return false;
        }
        if (command.address.width == 0) {
            return true;
        }
        if (address < request.firstAddress || address > request.lastAddress) {
            return false;
        }
        return request.addressStep == 0 ? address == request.firstAddress
                                        : (address - request.firstAddress) % request.addressStep == 0;
    });
}

}  // namespace kxt::device
