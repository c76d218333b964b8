/*
 * Writes what the gadget leaves at exit: the bus's command log as one text file, and each device's
 * flash as its own file in a folder, both returning the writer's failure unchanged.
 */
#include "gadget/SavedState.h"

#include <string>
#include <vector>

namespace kxt::gadget {

os::Result SaveTrace(const emulator::EmulatedBus& bus, os::FileWriter& files,
                     const std::filesystem::path& file) {
    std::string text;
    for (const emulator::LoggedCommand& command : bus.Log()) {
        text += emulator::FormatLogLine(command) + '\n';
    }
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return files.Write(file, bytes);
}

os::Result SaveFlashes(emulator::EmulatedBus& bus, os::FileWriter& files,
                       const std::filesystem::path& folder) {
    // No flash is written unless the folder step succeeds; the loop stops at the first device
    // whose file fails, and files already written stay.
    if (os::Result made = files.MakeFolder(folder); !made) {
        return made;
    }
    for (emulator::EmulatedDevice* device : bus.Devices()) {
        const std::filesystem::path file = folder / (device->id + ".bin");
        if (os::Result saved = files.Write(file, device->chip.Flash().Bytes()); !saved) {
            return saved;
        }
    }
    return os::Result::Success();
}

}  // namespace kxt::gadget
