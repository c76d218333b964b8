/*
 * Decides whether commands that change flash may be sent, and gives front ends the reason text
 * when they may not.
 */
#include "device/ProgrammingGuard.h"

namespace kxt::device {

std::optional<std::string> ProgrammingRefusal(const os::Platform& p) {
    if (ProgrammingAllowed(p)) {
        return std::nullopt;
    }
    return "the firmware images in use include generated stand-ins, not the vendor's, so only "
           "emulated devices are programmed (--emulate); to update a real enclosure, install "
           "the vendor's images (the kxtfw-firmware package), name their folder with "
           "--firmware-dir DIR, or build with -DKXT_FIRMWARE_DIR=<directory of the vendor's "
           "images>; --version names the images in use";
}

bool ProgrammingAllowed(const os::Platform& p) {
    return !p.Firmware().StandInImages() || p.Scsi().Emulated();
}

}  // namespace kxt::device
