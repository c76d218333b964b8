#pragma once

#include <filesystem>

#include "emulator/EmulatedBus.h"
#include "os/FileWriter.h"
#include "os/Result.h"

// What the gadget leaves at exit, written through the program's file writer: the
// gadget runs as root, so a file is replaced whole and never written through a
// link, a FIFO or a device node someone left at its name.
namespace kxt::gadget {

// The command log, one line per command.
os::Result SaveTrace(const emulator::EmulatedBus& bus, os::FileWriter& files,
                     const std::filesystem::path& file);

// Every device's flash as <device id>.bin in `folder`, made where missing.
os::Result SaveFlashes(emulator::EmulatedBus& bus, os::FileWriter& files,
                       const std::filesystem::path& folder);

}  // namespace kxt::gadget
