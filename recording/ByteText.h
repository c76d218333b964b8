#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxt::recording {

// How a recording writes bytes. Short data (command blocks, sense, identify
// replies) is hex, two digits a byte with blanks between, so a person reads it as a
// bus analyser shows it. Longer data (flash images, flash reads) is "packbits:"
// followed by base64 of the bytes run-length encoded as PackBits does: erased flash
// and an image's padding shrink to a few bytes, other data grows by 1/128 and then by
// the 4/3 of base64, and no compression library is needed to read it.
std::string BytesToText(std::span<const std::uint8_t> bytes);

// The bytes of either form; nullopt for text that is neither, or that unpacks to
// more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> BytesFromText(std::string_view text, std::size_t limit);

// How many bytes the text of either form stands for, learnt without unpacking them;
// nullopt for text that is neither form.
std::optional<std::size_t> DecodedLength(std::string_view text);

// The same bytes as hex alone, for messages: "12 00 00 00 24 00".
std::string HexText(std::span<const std::uint8_t> bytes);

}  // namespace kxt::recording
