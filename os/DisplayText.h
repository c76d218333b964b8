#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Text that came from a file or a device (a backup's sidecar, an INQUIRY name, a
// file name), made safe to show: a terminal acts on control characters and escape
// sequences, so every one of them is written out as a visible escape instead.
// Printable text, UTF-8 included, stays as it is.
namespace kxt::os {

enum class LineBreaks {
    Escaped,  // one line of output: a line break is shown as \x0a
    Kept,     // a message of several lines: line breaks and tabs stay
};

namespace display_text {

inline void AppendEscape(std::string& out, const char* format, unsigned value) {
    std::array<char, 12> text{};
    std::snprintf(text.data(), text.size(), format, value);
    out += text.data();
}

// Code points that reorder or hide text around them, or act as controls.
inline bool IsInvisibleControl(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at `text`'s start and its code
// point; 0 when it is not one (a stray, overlong, surrogate or cut-off sequence).
inline std::size_t DecodeSequence(std::string_view text, std::uint32_t& code) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    struct Form {
        std::uint8_t firstLead, lastLead, payloadMask;
        std::size_t length;
        std::uint32_t smallest;
    };
    static constexpr std::array<Form, 3> kForms{{
        {0xC2, 0xDF, 0x1F, 2, 0x80},
        {0xE0, 0xEF, 0x0F, 3, 0x800},
        {0xF0, 0xF4, 0x07, 4, 0x10000},
    }};
    const Form* form = nullptr;
    for (const Form& candidate : kForms) {
        if (lead >= candidate.firstLead && lead <= candidate.lastLead) form = &candidate;
    }
    if (form == nullptr) {
        return 0;
    }
    const std::size_t length = form->length;
    const std::uint32_t smallest = form->smallest;
    code = lead & form->payloadMask;
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0U) != 0x80U) {
            return 0;
        }
        code = code << 6 | (next & 0x3FU);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < smallest || surrogate || code > 0x10FFFF ? 0 : length;
}

}  // namespace display_text

// `text` with every control character, invalid UTF-8 byte and invisible
// direction or line control replaced by a visible escape (\x1b, \u202e).
inline std::string DisplayText(std::string_view text, LineBreaks breaks = LineBreaks::Escaped) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<std::uint8_t>(text[0]);
        const bool keptBreak = breaks == LineBreaks::Kept && (byte == '\n' || byte == '\t');
        if ((byte >= 0x20 && byte < 0x7F) || keptBreak) {
            out += static_cast<char>(byte);
            text.remove_prefix(1);
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = byte >= 0x80 ? display_text::DecodeSequence(text, code) : 0;
        if (length == 0) {
            display_text::AppendEscape(out, "\\x%02x", byte);
            text.remove_prefix(1);
        } else if (display_text::IsInvisibleControl(code)) {
            display_text::AppendEscape(out, "\\u%04x", code);
            text.remove_prefix(length);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace kxt::os
