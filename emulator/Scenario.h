#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "emulator/EmulatedBus.h"
#include "os/FileReader.h"

namespace kxt::emulator {

// A scenario file that cannot be used; the message names the file and the field.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most a scenario file may hold: room for the largest flash written out in hex,
// twice over.
inline constexpr std::size_t kLargestScenario = 64 * 1024 * 1024;

// Adds the devices that a scenario describes to the bus (format: docs/emulator.md),
// reading the file through `reader` (a regular file of at most kLargestScenario bytes).
// Throws ScenarioError for unreadable files, malformed JSON, unknown keys and bad values.
void LoadScenarioFile(const os::FileReader& reader, const std::filesystem::path& file,
                      EmulatedBus& bus);

// The same from text; `source` names it in messages. Flash files are read through
// `flashFiles`, relative to `baseDirectory`; without a reader the text may name none.
void LoadScenarioText(const std::string& text, const std::string& source,
                      const std::filesystem::path& baseDirectory, EmulatedBus& bus,
                      const os::FileReader* flashFiles = nullptr);

}  // namespace kxt::emulator
