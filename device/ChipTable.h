#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "device/ChipClass.h"
#include "device/ImageLayout.h"
#include "device/KXT850Layout.h"
#include "device/KXT861Layout.h"

// What differs per chip class, as data, one row per class: how the chip makes
// itself known, what flash it has (and so which way "YES", the engineering "Run",
// a restore and the readiness check go: the flash-kind tables), and what the
// window shows for it. Every per-class decision of the program reads
// this table; tests/unit/ChipTableTest.cpp checks that its columns agree.
namespace kxt::device {

// What the chip keeps its firmware in, and so which commands reach it.
enum class FlashKind : std::uint8_t {
    NotProgrammable,  // recognised, but no way to program it is known
    BlockCommands,     // serial flash behind the DF block read and write (current chips)
    SerialFlash,       // external serial or parallel flash, FF 04 flash commands
    NvramFamily,       // external serial flash whose first 4 KB hold the device's settings
    InternalRom,      // boots from an internal ROM; a parallel flash reached through it
};

// Which scans list the chip: the window as users see it, or only the engineering one.
enum class Listing : std::uint8_t { Never, Engineering, Always };

// What identification asks after it has found the class.
enum class Refinement : std::uint8_t {
    NoRefinement,
    ChipInfo,          // the chip-information text may name the class and revision
    IdentityRevision,  // the revision digit of a 12-byte identity record (1 or 2)
    LateRevision,      // revision 9 for late silicon
};

// How a firmware file on disk is judged for the chip.
enum class FileCheck : std::uint8_t {
    NoFile,          // no file fits
    AnyFile,         // every file fits
    Kx40712Tag,      // tag "712" plus the revision digit (a fixed tag for revision 1)
    NotTag71,        // any tag not beginning "71"
    Kx40719Tag,      // tag "719" plus the revision digit
    Kxr741Revision,  // the revision byte of the header marked "741"
    Kxr743Header,    // the whole first header, by revision
    Tag746,          // marked header, tag beginning "746"
    Tag861,          // marked header, tag beginning "861"
    Tag827,          // the header at 0x4000, tag beginning "827"
};

struct UsbIds {
    std::uint16_t vendor;
    std::uint16_t product;
};

struct ChipRow {
    ChipClass chipClass;
    std::string_view name;  // the display name of the "Chip " field and the list

    // Identification.
    std::string_view model;     // three digits: INQUIRY code "k" + model, identity bytes 8-10
    std::string_view chipInfo;  // a chip-information text beginning with this names the class
    bool zeroChipInfoRevisionIsFirst;      // a zero revision byte there means revision 1
    std::optional<std::uint8_t> legacyId;  // bits 5-6 of the older chip id (no identity record)
    std::optional<UsbIds> usbIds;          // an identity record with these ids, whatever its model
    Refinement refinement;
    std::uint8_t revisionWithoutChipInfo;  // when the chip information cannot be read; 0: unchanged

    // Firmware and flash.
    const ImageLayout* image;  // the embedded image family and its layout, if any
    FlashKind flash;

    // The window.
    Listing listing;
    bool yesUpdates;         // "YES" takes the update path of the flash kind; others refuse
    bool resetsAfterUpdate;  // re-attaches by itself after "YES"; others are power-cycled
    std::string_view defaultVersion;  // the version field when the identity query fails
    bool offersFirmwareSize;          // the firmware-size list of erase-only and backup
    FileCheck file;
};

namespace chip_table_detail {

using enum ChipClass;
using enum FlashKind;
using enum Listing;
using enum Refinement;
using enum FileCheck;
constexpr std::optional<std::uint8_t> kNoLegacyId;
constexpr std::optional<UsbIds> kNoUsbIds;
constexpr UsbIds kKX40714UsbIds{0x4F7A, 0x6A14};

// clang-format off
inline constexpr std::array<ChipRow, kChipClassCount> kRows{{
//   class           name                 model  chip info zero   legacy       USB ids         refinement        rev image             flash            listing      yes    reset  version  size   file
    {ChipUnknown,    "Unknown Chip",      "",    "",       false, kNoLegacyId, kNoUsbIds,      ChipInfo,         0,  nullptr,          NotProgrammable, Never,       false, false, "00.00", false, NoFile},
    {ChipKX40712,    "KX40712 Series",    "712", "k712C",  false, kNoLegacyId, kNoUsbIds,      ChipInfo,         1,  nullptr,          SerialFlash,     Engineering, true,  false, "02.00", false, Kx40712Tag},
    {ChipKX40714,    "KX40714 Series",    "714", "",       false, kNoLegacyId, kNoUsbIds,      NoRefinement,     0,  nullptr,          InternalRom,     Engineering, false, false, "02.00", false, NotTag71},
    {ChipKX40716,    "KX40716 Series",    "716", "",       false, kNoLegacyId, kNoUsbIds,      ChipInfo,         0,  nullptr,          SerialFlash,     Engineering, false, false, "01.00", false, AnyFile},
    {ChipKX40719,    "KX40719 Series",    "719", "k719C",  false, kNoLegacyId, kNoUsbIds,      ChipInfo,         0,  nullptr,          SerialFlash,     Engineering, false, false, "02.00", true,  Kx40719Tag},
    {ChipKX40708,    "KX40708 Series",    "708", "",       false, kNoLegacyId, kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, NoFile},
    {ChipKXR741,     "KXR741 Series",     "741", "k741",   true,  kNoLegacyId, kNoUsbIds,      ChipInfo,         0,  nullptr,          NvramFamily,     Engineering, true,  false, "01.00", false, Kxr741Revision},
    {ChipKXR743,     "KXR743 Series",     "743", "",       false, kNoLegacyId, kNoUsbIds,      IdentityRevision, 0,  nullptr,          SerialFlash,     Engineering, true,  false, "01.00", false, Kxr743Header},
    {ChipKXR745,     "KXR745 Series",     "745", "",       false, kNoLegacyId, kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, Tag746},
    {ChipKXR746,     "KXR746 Series",     "746", "",       false, kNoLegacyId, kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, Tag746},
    {ChipKXT861,     "KXT861/850 Series", "861", "",       false, kNoLegacyId, kNoUsbIds,      LateRevision,     0,  &kxt861::kLayout, BlockCommands,   Always,      true,  false, "01.00", false, Tag861},
    {ChipKXR827,     "KXR827 Series",     "827", "k827A",  false, kNoLegacyId, kNoUsbIds,      ChipInfo,         0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, Tag827},
    {ChipKXR825,     "KXR825 Series",     "825", "",       false, kNoLegacyId, kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, NoFile},
    {ChipKXT850,     "KXT850 Series",     "850", "",       false, kNoLegacyId, kNoUsbIds,      NoRefinement,     0,  &kxt850::kLayout, BlockCommands,   Always,      true,  true,  "01.00", false, NoFile},
    {ChipKX40716Reg, "KX40716",           "",    "",       false, 0,           kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, AnyFile},
    {ChipKX40718Reg, "KX40718",           "",    "",       false, 1,           kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, AnyFile},
    {ChipKX40719Reg, "KX40719",           "",    "",       false, 2,           kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, AnyFile},
    {ChipKX40712Reg, "KX40712",           "",    "",       false, 3,           kNoUsbIds,      NoRefinement,     0,  nullptr,          NotProgrammable, Engineering, false, false, "01.00", false, AnyFile},
    {ChipKX40714Usb, "KX40714",           "",    "",       false, kNoLegacyId, kKX40714UsbIds, NoRefinement,     0,  nullptr,          InternalRom,     Engineering, false, false, "01.00", false, NotTag71},
}};
// clang-format on

}  // namespace chip_table_detail

inline constexpr const std::array<ChipRow, kChipClassCount>& ChipTable = chip_table_detail::kRows;

// The row of a class; an identity can come from elsewhere than identification, so
// a value outside the table reads as the unknown chip.
constexpr const ChipRow& ChipRowOf(ChipClass chipClass) {
    const auto index = static_cast<std::size_t>(chipClass);
    return index < ChipTable.size() ? ChipTable[index] : ChipTable[0];
}

constexpr const ChipRow& ChipRowOf(ChipIdentity identity) { return ChipRowOf(ClassOf(identity)); }

constexpr std::string_view ChipName(ChipClass chipClass) { return ChipRowOf(chipClass).name; }

// Bytes of flash that the block commands reach on the chip; nothing where the
// flash size is the user's choice (the older chips' firmware-size list) or the
// chip has no flash that they read.
constexpr std::optional<std::size_t> BlockFlashSize(const ChipRow& chip) {
    if (chip.flash != FlashKind::BlockCommands || chip.image == nullptr) {
        return std::nullopt;
    }
    return chip.image->flashImageSize;
}

// Class 0: nothing was recognised.
constexpr bool IsKnownChip(ChipClass chipClass) { return chipClass != ChipClass::ChipUnknown; }

}  // namespace kxt::device
