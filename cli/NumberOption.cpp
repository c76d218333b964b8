#include "cli/NumberOption.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kxt::cli {

CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max) {
    const auto check = [min, max](std::string& text) -> std::string {
        const bool digitsFirst = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
        char* end = nullptr;
        errno = 0;
        // Decimal unless it starts with 0x: a leading zero does not make it octal.
        const bool hex = text.starts_with("0x") || text.starts_with("0X");
        const unsigned long long value =
            digitsFirst ? std::strtoull(text.c_str(), &end, hex ? 16 : 10) : 0;
        const bool negative = text.size() > 1 && text[0] == '-' &&
                              std::all_of(text.begin() + 1, text.end(), [](unsigned char c) {
                                  return std::isdigit(c) != 0;
                              });
        if (negative) {
            return text + " is too small: at least " + std::to_string(min);
        }
        if (!digitsFirst || end != text.c_str() + text.size()) {
            return text + " is not a whole number";
        }
        if (errno == ERANGE || value > max) {
            return text + " is too large: at most " + std::to_string(max);
        }
        if (value < min) {
            return text + " is too small: at least " + std::to_string(min);
        }
        // The parser reads what is left in its own way (a leading 0 as octal).
        text = std::to_string(value);
        return {};
    };
    return CLI::Validator(check, "", "WholeNumber");
}

}  // namespace kxt::cli
