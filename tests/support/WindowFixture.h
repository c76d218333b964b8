#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/TK71xFwTool.h"
#include "emulator/CommandLog.h"
#include "setup/RequestStack.h"
#include "tests/support/FirmwareImages.h"
#include "tests/support/TestPlatform.h"

namespace kxt::testing {

// The emulated platform with the test firmware images, and a window that is
// built (first scan included) when the test asks for it. The window's requests go
// through the program's request stack, as in either front end.
struct WindowFixture {
    EmulatedPlatform emulated;
    setup::RequestStack requests{emulated.bus};
    os::Platform platform{requests.Top(), emulated.clock,  emulated.firmware,
                          emulated.ui,    emulated.bus,    emulated.files,
                          emulated.reader, emulated.BackupFolder()};
    app::ProcessSettings settings;
    std::unique_ptr<app::TK71xFwTool> window;
    std::vector<std::uint8_t> kxt850Image = MakeKXT850Image(850);
    std::vector<std::uint8_t> kxt861Image = MakeKXT861Image(861);

    WindowFixture() { emulated.firmware.Add("KXT850", "FW6701", kxt850Image); }
    void CarryKXT861Image() { emulated.firmware.Add("KXT861", "FW1802", kxt861Image); }

    os::DevicePath Add(const std::string& deviceJson) { return emulated.AddDevice(deviceJson); }
    std::span<std::uint8_t> Flash(const os::DevicePath& path) {
        return emulated.Device(path).chip.Flash().Bytes();
    }
    app::TK71xFwTool& Open(app::WindowMode mode = app::WindowMode::Normal) {
        window = std::make_unique<app::TK71xFwTool>(platform, settings, nullptr, mode);
        return *window;
    }
    // The engineering window on one device of the given preset, its readiness
    // check done by the scan; the log starts after it.
    app::TK71xFwTool& OpenEngineeringOn(const std::string& chip) {
        Add(R"({"chip": ")" + chip + R"(", "flash": {"fill": 0}})");
        app::TK71xFwTool& opened = Open(app::WindowMode::Engineering);
        emulated.bus.ClearLog();
        return opened;
    }
    std::size_t Count(const std::string& name) {
        return emulator::CommandsNamed(emulated.bus.Log(), name).size();
    }
    // Commands that change a flash.
    std::size_t FlashChanges() {
        return Count("WriteFlashBlock") + Count("WriteFlash") + Count("EraseFlashSector") +
               Count("EraseFlashChip");
    }
};

}  // namespace kxt::testing
