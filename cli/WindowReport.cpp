#include "cli/WindowReport.h"

#include <iostream>

#include "app/FailureAdvice.h"
#include "cli/Session.h"
#include "cli/TerminalView.h"

namespace kxt::cli {

void PrintListedDevices(app::TK71xFwTool& window) {
    for (std::size_t i = 0; i < window.ListedDevices(); ++i) {
        window.DeviceList.index = static_cast<int>(i);
        window.UpdateBtnCheck();
        std::cout << "  " << i + 1 << ". " << window.DeviceList.items[i] << "  "
                  << window.ChipLabelEdit.text << "  " << window.FwVerLableEdit.text << "  ("
                  << window.DeviceTable()[i].path << ")\n";
    }
    if (window.ListedDevices() > 1) {
        window.DeviceList.index = 0;
        window.UpdateBtnCheck();
    }
}

bool PrintScanWarnings(const app::TK71xFwTool& window, const os::Platform& platform) {
    if (window.DevicesLeftOut() > 0) {
        std::cerr << "kxtfw: " << window.DevicesLeftOut()
                  << " more USB storage device(s) left out: at most 16 are handled at a time\n";
    }
    if (!platform.Scsi().PermissionDenials().empty()) {
        std::cerr << "kxtfw: some devices could not be examined: " << PermissionHint(platform) << '\n';
    }
    return PrintUnexamined(platform);
}

void PrintScanState(const app::TK71xFwTool& window, const os::Platform& platform) {
    // Devices left unexamined are no proof that there is none.
    if (window.ListedDevices() == 0 && !platform.Scsi().AuthorisationRefusals().empty()) {
        return;
    }
    std::cout << WindowMessage(window) << '\n';
}

bool PrintUnexamined(const os::Platform& platform) {
    const std::vector<os::RefusedPath> refused = platform.Scsi().AuthorisationRefusals();
    if (refused.empty()) {
        return false;
    }
    std::cerr << "kxtfw: " << app::UnexaminedMessage(refused, platform) << '\n';
    return true;
}

}  // namespace kxt::cli
