#pragma once

#include <cstdint>
#include <span>

#include "device/FlashArea.h"
#include "device/Progress.h"

// Programming an image into a bridge's flash by block commands, proved by reading it
// back.
namespace kxt::device {

// Programs the image at flash address 0 and reads it back; succeeds when the flash
// reads back identical. Up to three attempts, erasing by large blocks, then the whole
// flash, then small blocks; a failed command or a difference ends an attempt, and the
// failure after three says what ended the last one. Nothing restores the old content.
// Each attempt begins with the device answering an INQUIRY as itself; after a request
// that never came back or a reset, that is waited for (device/Comeback.h), and a
// device that does not come back ends the run as gone.
// With `detectionAllowed` a flash type the bridge does not know is probed from the
// host. An empty image is refused before anything is sent. Each attempt reports its
// write (the erase goes with each block) and its read-back, block by block.
os::Result ProgramAndVerify(os::Platform& p, const DevicePath& path,
                            std::span<const std::uint8_t> image, bool detectionAllowed,
                            ProgressSink& progress = NoProgress());

}  // namespace kxt::device
