#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace kxt::cli {

// A whole number between `min` and `max`, decimal or 0x hexadecimal (a leading 0
// does not make it octal); add it with transform(), which hands the option the
// number in decimal. One that does not fit is "too large" (or "too small") with
// the bound, whatever its width: the parser alone would call it a number it cannot
// convert.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max);

}  // namespace kxt::cli
