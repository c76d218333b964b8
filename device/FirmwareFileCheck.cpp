/*
 * Judges whether a firmware file belongs to a chip by comparing a few header bytes against the
 * chip's identity. ChipRowOf gives the FileCheck rule for the identity and RevisionOf its
 * revision. ReadHeaders takes 10-byte headers from fixed offsets: 0x4000 for Tag827, and offset 0
 * then 0x1000 for the rules named by MarkedModelCode. It rejects early when a marked header's tag
 * names another model. Accepts then compares the tag, or the raw header, against what the rule
 * expects for that revision. CheckFirmwareFile reads the file under a size cap first, and only a
 * failed read is shown to the user.
 */
#include "device/FirmwareFileCheck.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/ChipTable.h"

namespace kxt::device {
namespace {

using enum FileCheck;

constexpr std::string_view kOpenErrorText = "Open Firmware File Error!!";
constexpr std::string_view kOpenErrorCaption = "Error";

using Header = std::array<std::uint8_t, 10>;

constexpr std::size_t kKXR827HeaderOffset = 0x4000;
constexpr std::size_t kSecondHeaderOffset = 0x1000;
constexpr std::array<std::uint8_t, 4> kMarker{0x55, 0xAA, 0xAA, 0x55};
// Only the first two marker bytes are compared for these files.
constexpr std::size_t kKXR827MarkerLength = 2;  // its files need only 55 AA
// The tag is header bytes 4 to 7, and byte 8 holds the revision.
constexpr std::size_t kTagOffset = 4;
constexpr std::size_t kTagLength = 4;
constexpr std::size_t kRevisionByte = 8;
constexpr std::array<std::uint8_t, 4> kKX40712FirstRevisionTag{0x5A, 0xA5, 0x0F, 0xF0};

// The rules whose files carry the marker at offset 0 or 0x1000, with the model
// code their tag begins with.
std::optional<std::string_view> MarkedModelCode(FileCheck rule) {
    // The rules left out get nullopt, so ReadHeaders takes their tag from offset 0 without looking
    // for a marker.
    switch (rule) {
        case Kxr741Revision: return "741";
        case Tag746: return "746";
        case Tag861: return "861";
        default: return std::nullopt;
    }
}

// The header at `offset`; bytes the file does not have read as zero.
Header ReadHeader(std::span<const std::uint8_t> file, std::size_t offset) {
    Header header{};
    if (offset < file.size()) {
        // A 4-byte file read at offset 0 fills header bytes 0 to 3, with the rest zero. An offset
        // at or past the end leaves the header all zero.
        const auto present = file.subspan(offset, std::min(header.size(), file.size() - offset));
        std::ranges::copy(present, header.begin());
    }
    return header;
}

bool HasMarker(const Header& header, std::size_t length = kMarker.size()) {
    // `length` must not exceed the marker's 4 bytes.
    return std::equal(kMarker.begin(), kMarker.begin() + static_cast<std::ptrdiff_t>(length),
                      header.begin());
}

// Four bytes as text; a zero byte ends it early.
std::string Text(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (byte == 0)
            break;
        text += static_cast<char>(byte);
    }
    return text;
}

std::string Tag(const Header& header) {
    return Text(std::span(header).subspan(kTagOffset, kTagLength));
}

// The character '0' + value, wrapped to a byte as the file's text would hold it.
std::uint8_t Digit(int value) {
    // A negative value goes below '0': Digit(-1) is '/'.
    return static_cast<std::uint8_t>('0' + value);
}

// The code fills at most three bytes and the digit goes in byte 3: ("712", 1) gives "7121". A
// shorter code leaves a zero byte, which cuts the text before the digit.
std::string ModelText(std::string_view code, int revisionDigit) {
    std::array<std::uint8_t, 4> bytes{};
    std::copy(code.begin(), code.end(), bytes.begin());
    bytes[3] = Digit(revisionDigit);
    return Text(bytes);
}

struct Headers {
    std::string tag;  // the tag that decides
    Header last{};    // the last header read
};

// Reads what the rule needs; nothing when the file's marker says it is for
// another chip.
std::optional<Headers> ReadHeaders(std::span<const std::uint8_t> file, FileCheck rule) {
    if (rule == Tag827) {
        const Header header = ReadHeader(file, kKXR827HeaderOffset);
        if (!HasMarker(header, kKXR827MarkerLength))
            return std::nullopt;
        return Headers{Tag(header), header};
    }
    const Header first = ReadHeader(file, 0);
    const auto code = MarkedModelCode(rule);
    if (!code)
        return Headers{Tag(first), first};
    if (HasMarker(first)) {
        // A marked header with a foreign tag rejects the file outright; the header at 0x1000 is
        // not consulted.
        if (!Tag(first).starts_with(*code))
            return std::nullopt;
        return Headers{Tag(first), first};
    }
    const Header second = ReadHeader(file, kSecondHeaderOffset);
    if (HasMarker(second)) {
        if (!Tag(second).starts_with(*code))
            return std::nullopt;
        return Headers{Tag(second), second};
    }
    // When neither header is marked, the tag comes from offset 0 but `last` is the 0x1000 header.
    // Of the marked rules, only Kxr741Revision reads `last`, so it takes its revision byte from
    // there.
    return Headers{Tag(first), second};
}

bool KXR743Accepts(const Header& header, int revision) {
    constexpr std::array<std::uint8_t, 8> kFirstRevision{0x55, 0xAA, 0xAA, 0x55,
                                                         'k',  '7',  '4',  '3'};
    constexpr std::array<std::uint8_t, 8> kSecondRevision{0x55, 0xAA, 0xAA, 0x55,
                                                          '7',  '4',  '3',  '1'};
    // The first eight bytes are the marker plus the tag. Revisions other than 1 and 2 are never
    // accepted.
    const auto start = std::span(header).first(8);
    if (revision == 1)
        return std::ranges::equal(start, kFirstRevision);
    if (revision == 2)
        return std::ranges::equal(start, kSecondRevision);
    return false;
}

bool KXR741Accepts(const Header& header, int revision) {
    // A zero byte, which is also what a missing header reads as, is left at 0 and so matches
    // revision 1. The text digit '1' becomes 1 and matches revision 2.
    int fileRevision = header[kRevisionByte];
    if (fileRevision != 0)
        fileRevision -= '0';
    return fileRevision == revision - 1;
}

bool Accepts(FileCheck rule, int revision, const Headers& headers) {
    const std::string& tag = headers.tag;
    switch (rule) {
        case Kx40712Tag:
            // Revision 1 has a fixed tag. Revision n otherwise expects "712" followed by digit
            // n-1, so revision 3 expects "7122".
            if (revision == 1)
                return tag == Text(kKX40712FirstRevisionTag);
            return tag == ModelText("712", revision - 1);
        // An empty tag, where byte 4 is zero, passes this rule.
        case NotTag71: return !tag.starts_with("71");
        case AnyFile: return true;
        case Kx40719Tag: return tag == ModelText("719", revision - 1);
        case Kxr741Revision: return KXR741Accepts(headers.last, revision);
        case Kxr743Header: return KXR743Accepts(headers.last, revision);
        case Tag746: return tag.starts_with("746");
        case Tag861: return tag.starts_with("861");
        case Tag827: return tag.starts_with("827");
        case NoFile: return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

}  // namespace

bool FirmwareFileFits(std::span<const std::uint8_t> file, std::uint16_t chipIdentity) {
    const FileCheck rule = ChipRowOf(chipIdentity).file;
    const std::optional<Headers> headers = ReadHeaders(file, rule);
    return headers && Accepts(rule, RevisionOf(chipIdentity), *headers);
}

bool CheckFirmwareFile(os::UiServices& ui, const os::FileReader& reader,
                       const std::filesystem::path& file, std::uint16_t chipIdentity) {
    // The reader is capped at kLargestFirmwareFile, so an oversized file fails here and gets the
    // error box.
    const os::FileBytes read = reader.Read(file, kLargestFirmwareFile);
    if (!read.result) {
        ui.ShowMessage(kOpenErrorText, kOpenErrorCaption, os::MessageIcon::Error);
        return false;
    }
    // Rejections past the read are silent and return false without a message.
    return FirmwareFileFits(read.bytes, chipIdentity);
}

}  // namespace kxt::device
