/*
 * Turns bytes into text and back for recordings. Data of up to 256 bytes becomes upper-case hex
 * pairs separated by spaces; longer data is PackBits-compressed, Base64-encoded and written after
 * the "packbits:" prefix. On reading, that prefix picks the decoder, and a limit caps how many
 * bytes decoding may produce: going past it gives nothing rather than a longer vector.
 * DecodedLength walks the same rules as decoding to count the result without building it, and
 * applies no limit.
 */
#include "recording/ByteText.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kxt::recording {
namespace {

// Up to this many bytes the data stays hex.
constexpr std::size_t kLongestHex = 256;
constexpr std::string_view kPackedPrefix = "packbits:";
constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// PackBits: a header byte n, then n+1 literal bytes (n 0..127), or one byte
// repeated 257-n times (n 129..255); 128 is never written and skipped on reading.
constexpr std::size_t kLongestRun = 128;
// A run of two costs two bytes as a run or inside a literal, and ending a literal for it costs
// another header, so three is the first run length that saves space.
constexpr std::size_t kShortestRunWorthIt = 3;

// Counts the copies of bytes[start] from start on, at least 1. The cap of 128 keeps the run header
// 257-run within 129..255.
std::size_t RunLength(std::span<const std::uint8_t> bytes, std::size_t start) {
    std::size_t length = 1;
    while (start + length < bytes.size() && length < kLongestRun &&
           bytes[start + length] == bytes[start]) {
        ++length;
    }
    return length;
}

std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> packed;
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t run = RunLength(bytes, position);
        if (run >= kShortestRunWorthIt) {
            // For example, a run of 3 gives header 254 and a run of 128 gives header 129.
            packed.push_back(static_cast<std::uint8_t>(257 - run));
            packed.push_back(bytes[position]);
            position += run;
            continue;
        }
        // The literal grows until a run worth packing begins or it reaches 128 bytes. It always
        // holds at least one byte, because the run at position is shorter than 3. For AA BB BB BB
        // the literal is just AA (header 0), then BB packs as a run (header 254).
        std::size_t literal = 0;
        while (position + literal < bytes.size() && literal < kLongestRun &&
               RunLength(bytes, position + literal) < kShortestRunWorthIt) {
            ++literal;
        }
        packed.push_back(static_cast<std::uint8_t>(literal - 1));
        packed.insert(packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position),
                      bytes.begin() + static_cast<std::ptrdiff_t>(position + literal));
        position += literal;
    }
    return packed;
}

std::optional<std::vector<std::uint8_t>> Unpack(std::span<const std::uint8_t> packed,
                                                std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    while (position < packed.size()) {
        const std::uint8_t header = packed[position++];
        if (header == 128) {
            continue;
        }
        if (header < 128) {
            const std::size_t literal = std::size_t{header} + 1;
            // Comparing with the bytes left after position, rather than adding to position, cannot
            // overflow. Both checks come before the insert, so the result never grows past limit.
            if (literal > packed.size() - position || bytes.size() + literal > limit) {
                return std::nullopt;
            }
            bytes.insert(bytes.end(), packed.begin() + static_cast<std::ptrdiff_t>(position),
                         packed.begin() + static_cast<std::ptrdiff_t>(position + literal));
            position += literal;
            continue;
        }
        const std::size_t run = 257 - std::size_t{header};
        // A run header needs one value byte after it.
        if (position >= packed.size() || bytes.size() + run > limit) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), run, packed[position++]);
    }
    return bytes;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Every group of up to 3 bytes becomes 4 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16U;
        if (count > 1)
            group |= std::uint32_t{bytes[i + 1]} << 8U;
        if (count > 2)
            group |= bytes[i + 2];
        for (std::size_t digit = 0; digit < 4; ++digit) {
            // A group of count bytes fills count+1 digits; the rest are "=". For example, 1 byte
            // gives 2 digits and "==", and 2 bytes give 3 digits and "=".
            text += digit <= count ? kBase64Digits[(group >> (18 - 6 * digit)) & 0x3FU] : '=';
        }
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Only the last group may end in "=" or "==".
        std::size_t padding = 0;
        // An "=" in any other place fails the digit lookup below, since "=" is not a Base64 digit.
        if (i + 4 == text.size() && text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (std::size_t digit = 0; digit < 4 - padding; ++digit) {
            const std::size_t value = kBase64Digits.find(text[i + digit]);
            if (value == std::string_view::npos) {
                return std::nullopt;
            }
            group = group << 6U | static_cast<std::uint32_t>(value);
        }
        // Moves the decoded digits to the top of the 24-bit group. With padding 2, the 2 digits
        // (12 bits) shift up by 12 and yield only the top byte.
        group <<= 6U * padding;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16U));
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8U));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// Spaces are skipped anywhere, but the two digits of a byte must be adjacent: "A B" fails. The
// limit is checked before each byte is added.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == ' ') {
            ++position;
            continue;
        }
        // A digit with no partner at the end fails, as does a byte beyond limit.
        if (position + 1 >= text.size() || bytes.size() >= limit) {
            return std::nullopt;
        }
        const auto high = HexDigit(text[position]);
        const auto low = HexDigit(text[position + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(*high << 4U | *low));
        position += 2;
    }
    return bytes;
}

// What Unpack would give, counted without giving it.
std::optional<std::size_t> UnpackedLength(std::span<const std::uint8_t> packed) {
    std::size_t length = 0;
    std::size_t position = 0;
    while (position < packed.size()) {
        const std::uint8_t header = packed[position++];
        if (header == 128) {
            continue;
        }
        if (header < 128) {
            const std::size_t literal = std::size_t{header} + 1;
            if (literal > packed.size() - position) {
                return std::nullopt;
            }
            length += literal;
            position += literal;
            continue;
        }
        if (position >= packed.size()) {
            return std::nullopt;
        }
        // Counts a run without expanding it, so a huge declared length costs nothing to measure.
        length += 257 - std::size_t{header};
        ++position;
    }
    return length;
}

// Accepts exactly the text FromHex accepts when FromHex is given no limit.
std::optional<std::size_t> HexLength(std::string_view text) {
    std::size_t length = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == ' ') {
            ++position;
            continue;
        }
        if (position + 1 >= text.size() || !HexDigit(text[position]) ||
            !HexDigit(text[position + 1])) {
            return std::nullopt;
        }
        ++length;
        position += 2;
    }
    return length;
}

}  // namespace

std::optional<std::size_t> DecodedLength(std::string_view text) {
    if (!text.starts_with(kPackedPrefix)) {
        return HexLength(text);
    }
    const auto packed = FromBase64(text.substr(kPackedPrefix.size()));
    if (!packed) {
        return std::nullopt;
    }
    return UnpackedLength(*packed);
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        std::array<char, 4> digits{};
        // Four characters hold the two digits and the terminating NUL. For example, bytes 0A FF
        // give "0A FF" and no bytes give "".
        std::snprintf(digits.data(), digits.size(), "%02X", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += digits.data();
    }
    return text;
}

std::string BytesToText(std::span<const std::uint8_t> bytes) {
    // Exactly 256 bytes still stay hex.
    if (bytes.size() <= kLongestHex) {
        return HexText(bytes);
    }
    return std::string(kPackedPrefix) + Base64(Pack(bytes));
}

// Text without the prefix is read as hex, so empty text gives an empty vector. The limit bounds
// the unpacked bytes, not the Base64 text, which is decoded in full first.
std::optional<std::vector<std::uint8_t>> BytesFromText(std::string_view text, std::size_t limit) {
    if (!text.starts_with(kPackedPrefix)) {
        return FromHex(text, limit);
    }
    const auto packed = FromBase64(text.substr(kPackedPrefix.size()));
    if (!packed) {
        return std::nullopt;
    }
    return Unpack(*packed, limit);
}

}  // namespace kxt::recording
