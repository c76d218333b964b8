#include "cli/UpdateCommand.h"

#include <chrono>
#include <iostream>
#include <string>

#include "app/TK71xFwTool.h"
#include "cli/Confirmation.h"
#include "cli/TerminalView.h"
#include "cli/WindowReport.h"
#include "device/ChipTable.h"

namespace kxt::cli {
namespace {

// A reset KXT850 leaves the bus and returns within seconds; give up well after.
constexpr std::chrono::milliseconds kReattachPoll{500};
constexpr std::chrono::seconds kReattachLimit{30};

struct UpdateOptions {
    int device = 1;
    bool yes = false;
};

// After its reset the chip leaves the bus and comes back as a new device: scan
// until it is there again, so the last line says what the chip now reads as.
void AwaitReattach(app::TK71xFwTool& window, os::Platform& p) {
    const std::int32_t before = window.DeviceCount();
    for (auto waited = std::chrono::milliseconds(0); waited < kReattachLimit; waited += kReattachPoll) {
        p.Clock().Sleep(kReattachPoll);
        window.RefreshBtnClick();
        if (window.DeviceCount() >= before) {
            std::cout << WindowMessage(window) << '\n';
            return;
        }
    }
    std::cout << "The device has not come back after " << kReattachLimit.count()
              << " s; unplug it and plug it in again.\n";
}

int Update(Session& session, const UpdateOptions& options) {
    os::Platform& p = session.Platform();
    app::ProcessSettings settings;
    app::TK71xFwTool window(p, settings);
    // With devices left unexamined the numbers of --device are not the user's.
    if (window.ListedDevices() == 0 || !p.Scsi().AuthorisationRefusals().empty()) {
        PrintScanState(window, p);
        PrintScanWarnings(window, p);
        return 1;
    }
    if (options.device < 1 || static_cast<std::size_t>(options.device) > window.ListedDevices()) {
        std::cerr << "kxtfw: --device must be between 1 and " << window.ListedDevices() << '\n';
        return 2;
    }
    window.DeviceList.index = options.device - 1;
    window.UpdateBtnCheck();
    const std::string name = window.DeviceList.items[static_cast<std::size_t>(options.device - 1)];
    if (const auto declined = AskToProceed("Update the firmware of " + name + "?", options.yes)) {
        return *declined;
    }
    const os::Result updated =
        WithProgressOnTerminal(window, [&] { return window.EraseButtonClick(); });
    std::cout << WindowMessage(window) << '\n';
    // What a user can do about it the window has shown in its message box.
    if (!updated) {
        std::cerr << "kxtfw: " << updated.Reason() << '\n';
        return 1;
    }
    if (device::ChipRowOf(window.ChipId()).resetsAfterUpdate) {
        AwaitReattach(window, p);
    }
    return 0;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand("update", "Update the firmware of a bridge that needs it");
    auto updateOptions = std::make_shared<UpdateOptions>();
    command->add_option("--device", updateOptions->device,
                        "Which listed bridge to update (as numbered by `kxtfw scan`)")
        ->capture_default_str();
    command->add_flag("-y,--yes", updateOptions->yes, "Do not ask for confirmation");
    command->callback([&options, &exitStatus, updateOptions] {
        RunInSession(options, exitStatus,
                     [&updateOptions](Session& session) { return Update(session, *updateOptions); });
    });
}

}  // namespace kxt::cli
