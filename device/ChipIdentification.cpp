#include "device/ChipIdentification.h"

#include <algorithm>
#include <optional>
#include <string>

#include "device/ChipCapabilities.h"
#include "device/FirmwareIdentity.h"

namespace kxt::device {
namespace {

using enum ChipClass;

constexpr char kInquiryCodePrefix = 'k';

constexpr std::size_t kInquiryLength = 40;
constexpr std::size_t kInquiryCodeOffset = 36;
constexpr std::size_t kInquiryCodeLength = 4;

// Chips without an identity record name their model in bits 5-6 of the older
// chip id.
constexpr unsigned kLegacyModelShift = 5;
constexpr unsigned kLegacyModelMask = 0x03;

constexpr std::uint8_t kDigitZero = '0';

// Chip information: a model text in bytes 0-4 and a revision character in byte 5,
// where '0' stands for revision 1.
constexpr std::size_t kChipInfoLength = 40;
constexpr std::size_t kChipInfoRevisionOffset = 5;
constexpr std::uint8_t kChipInfoRevisionBase = '0' - 1;

// A KXR743 tells its revision by the digit of its identity record.
constexpr std::size_t kKxr743IdentityLength = 12;
constexpr std::uint8_t kKxr743FirstRevision = '1';
constexpr std::uint8_t kKxr743SecondRevision = '2';
constexpr std::uint8_t kKxt861LateRevision = 9;

constexpr std::string_view kChipInfoFailureText = "Get chip information fail !";
constexpr std::string_view kErrorCaption = "Error";

struct Identification {
    ChipClass chipClass = ChipUnknown;
    std::uint8_t revision = 0;
};

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin(), [](char c, std::uint8_t byte) {
               return static_cast<std::uint8_t>(c) == byte;
           });
}

// The first row whose column matches, else the unknown chip.
template <typename Matches>
ChipClass ClassWhere(Matches matches) {
    const auto row = std::ranges::find_if(ChipTable, matches);
    return row == ChipTable.end() ? ChipUnknown : row->chipClass;
}

ChipClass ClassOfModel(std::string_view digits) {
    return ClassWhere([digits](const ChipRow& row) { return !row.model.empty() && row.model == digits; });
}

std::optional<ChipClass> ClassOfInquiryCode(std::string_view code) {
    if (code.size() != kInquiryCodeLength || code[0] != kInquiryCodePrefix) {
        return std::nullopt;
    }
    const ChipClass chipClass = ClassOfModel(code.substr(1));
    return IsKnownChip(chipClass) ? std::optional(chipClass) : std::nullopt;
}

ChipClass LegacyClass(std::uint8_t chipIdByte) {
    const auto model = static_cast<std::uint8_t>((chipIdByte >> kLegacyModelShift) & kLegacyModelMask);
    return ClassWhere([model](const ChipRow& row) { return row.legacyId == model; });
}

ChipClass ClassOfUsbIds(std::uint16_t vendor, std::uint16_t product) {
    return ClassWhere([vendor, product](const ChipRow& row) {
        return row.usbIds && row.usbIds->vendor == vendor && row.usbIds->product == product;
    });
}

// Stage 1: the INQUIRY chip code, else the identity record, else the older chip id.
Identification IdentifyClass(os::Platform& p, const DevicePath& path) {
    std::array<std::uint8_t, kInquiryLength> inquiry{};
    if (!Inquiry(p, path, inquiry).Succeeded()) {
        return {};
    }
    const auto codeStart = inquiry.begin() + kInquiryCodeOffset;
    const std::string code(codeStart, codeStart + kInquiryCodeLength);
    if (const auto chipClass = ClassOfInquiryCode(code)) {
        return {*chipClass, 0};
    }
    // A request that never reached the device ends the search; one that came back
    // without a chip id (a USB disk of another make completes it with a CHECK
    // CONDITION and no data) still lets the identity record name the chip.
    std::array<std::uint8_t, 2> legacyChipId{};
    const Reply legacy = ReadLegacyChipId(p, path, legacyChipId);
    if (!legacy.completed) {
        return {};
    }
    FirmwareIdentity record;
    if (!ReadFirmwareIdentity(p, path, record.bytes).completed) {
        return {};
    }
    if (!record.HasSignature()) {
        // Only a chip id that arrived names a chip without an identity record.
        return {legacy.result ? LegacyClass(legacyChipId[0]) : ChipUnknown, 0};
    }
    if (const ChipClass byIds = ClassOfUsbIds(record.VendorId(), record.ProductId());
        IsKnownChip(byIds)) {
        return {byIds, 0};
    }
    return {ClassOfModel(record.Model()),
            static_cast<std::uint8_t>(record.RevisionDigit() - kDigitZero)};
}

void RefineByChipInfo(os::Platform& p, const DevicePath& path, Identification& found) {
    std::array<std::uint8_t, kChipInfoLength> info{};
    if (!ReadChipInfo(p, path, info).Succeeded()) {
        if (const std::uint8_t revision = ChipRowOf(found.chipClass).revisionWithoutChipInfo) {
            found.revision = revision;
        }
        return;
    }
    const std::uint8_t revisionByte = info[kChipInfoRevisionOffset];
    const auto revision = static_cast<std::uint8_t>(revisionByte - kChipInfoRevisionBase);
    for (const ChipRow& row : ChipTable) {
        if (!row.chipInfo.empty() && StartsWith(info, row.chipInfo)) {
            const bool first = row.zeroChipInfoRevisionIsFirst && revisionByte == 0;
            found = {row.chipClass, first ? std::uint8_t{1} : revision};
            return;
        }
    }
}

void ReadKxr743Revision(os::Platform& p, const DevicePath& path, Identification& found) {
    FirmwareIdentity record;
    const bool read =
        ReadFirmwareIdentity(p, path, std::span(record.bytes).first(kKxr743IdentityLength))
            .result.Succeeded() &&
        record.HasSignature();
    if (read && record.RevisionDigit() == kKxr743FirstRevision) {
        found.revision = 1;
        return;
    }
    if (read && record.RevisionDigit() == kKxr743SecondRevision) {
        found.revision = 2;
        return;
    }
    p.Ui().ShowMessage(kChipInfoFailureText, kErrorCaption, os::MessageIcon::Error);
}

// Stage 2: what some classes need to know beyond stage 1.
void RefineIdentification(os::Platform& p, const DevicePath& path, Identification& found) {
    switch (ChipRowOf(found.chipClass).refinement) {
        case Refinement::ChipInfo: RefineByChipInfo(p, path, found); return;
        case Refinement::IdentityRevision: ReadKxr743Revision(p, path, found); return;
        case Refinement::LateRevision:
            if (IsLateRevision(p, path)) {
                found.revision = kKxt861LateRevision;
            }
            return;
        case Refinement::NoRefinement: return;
    }
}

}  // namespace

ChipIdentity IdentifyChip(os::Platform& p, const DevicePath& path) {
    Identification found = IdentifyClass(p, path);
    RefineIdentification(p, path, found);
    return MakeChipIdentity(found.chipClass, found.revision);
}

}  // namespace kxt::device
