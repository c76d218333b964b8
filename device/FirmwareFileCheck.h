#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "os/FileReader.h"
#include "os/UiServices.h"

namespace kxt::device {

// The largest firmware the panel offers is 1 MB: a longer file is no firmware file.
inline constexpr std::size_t kLargestFirmwareFile = 1024 * 1024;

// Whether a firmware file's bytes belong to the identified chip, judged from at
// most two 10-byte headers; bytes the file does not have count as zero.
// `chipIdentity` holds the chip class in its low byte and the revision in its
// high byte.
bool FirmwareFileFits(std::span<const std::uint8_t> file, std::uint16_t chipIdentity);

// Reads the chosen firmware file through `reader` and judges it. A file that
// cannot be read as one (missing, not a regular file, longer than any firmware)
// is reported in an error box and rejected; every other rejection is silent.
bool CheckFirmwareFile(os::UiServices& ui, const os::FileReader& reader,
                       const std::filesystem::path& file, std::uint16_t chipIdentity);

}  // namespace kxt::device
