#pragma once

#include <cstdint>
#include <span>

#include "device/KXT850Layout.h"
#include "device/KXT861Layout.h"
#include "device/Progress.h"
#include "os/Platform.h"
#include "os/Result.h"

// Building the whole flash image of a current chip and writing it with proof.
namespace kxt::device {

// Assembles the KXT850 image (embedded code, the given configuration block, a
// fresh checksum), programs it and reads it back. A failure, with its reason, when
// there is nothing sound to write (no embedded image, a device read that fails) or
// when programming fails after every attempt. The programming reports to `progress`.
os::Result ProgramKXT850Image(os::Platform& p, const os::DevicePath& path, bool blockFromCaller,
                        bool codeFromEmbedded,
                        std::span<const std::uint8_t, kxt850::kConfigBlockSize> block,
                        ProgressSink& progress = NoProgress());

// Builds the KXT861 image over the device's own flash: the given configuration
// block at 0, the embedded code from 0x80 (what lies beyond it stays as read), and
// programs it with proof. The device's flash is the base, so that switch must be
// on; without embedded code the device's own code is written back. A missing
// embedded image, or a first read that fails, writes nothing. When `earlierRead`
// holds the flash as read before, the device's flash must read the same again, so
// that a read gone wrong is never carried into the image. The programming reports
// to `progress`.
os::Result ProgramKXT861Image(os::Platform& p, const os::DevicePath& path, bool blockFromCaller,
                              bool codeFromEmbedded,
                              std::span<const std::uint8_t, kxt861::kConfigBlockSize> block,
                              std::span<const std::uint8_t> earlierRead = {},
                              ProgressSink& progress = NoProgress());

}  // namespace kxt::device
