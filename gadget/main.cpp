// kxtfw-gadget: one device of an emulator scenario as a USB mass-storage device
// with the bulk-only transport, through FunctionFS, so that a real kernel's
// usb-storage, sd/sr and sg drive the emulated bridge.
//
//   kxtfw-gadget --scenario FILE [--device ID] --ffs DIR --udc-dir DIR [--udc NAME]
//                [--save-flash DIR] [--trace FILE] [--hold-status COMMAND:N]
//
// It binds the configfs gadget in --udc-dir to the controller, serves the host
// until SIGTERM or SIGINT, then leaves the bus and saves the flash and the
// command log as kxtfw --emulate does.

#include <signal.h>
#include <sys/signalfd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <system_error>

#include "emulator/Scenario.h"
#include "gadget/FunctionFsFiles.h"
#include "gadget/GadgetServer.h"
#include "gadget/HeldStatus.h"
#include "gadget/MassStorageUnit.h"
#include "gadget/RealTimePacing.h"
#include "gadget/SavedState.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "os/linux/UniqueFd.h"

namespace {

struct Options {
    std::string scenario;
    std::string device;
    std::string functionFs;
    std::string gadgetDirectory;
    std::string controller;
    std::string saveFlash;
    std::string trace;
    std::string holdStatus;
};

kxt::emulator::EmulatedDevice* ChosenDevice(kxt::emulator::EmulatedBus& bus, const std::string& id) {
    const auto devices = bus.Devices();
    if (id.empty()) {
        return devices.size() == 1 ? devices.front() : nullptr;
    }
    return bus.Find("emu:" + id);
}

// SIGTERM and SIGINT become readable on the returned descriptor instead of
// ending the process, so the gadget can leave the bus and save its state.
kxt::os::linux_impl::UniqueFd EndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return kxt::os::linux_impl::UniqueFd(::signalfd(-1, &signals, SFD_CLOEXEC));
}

bool SaveState(kxt::emulator::EmulatedBus& bus, const Options& options) {
    kxt::os::linux_impl::LinuxFileWriter files;
    bool saved = true;
    if (!options.trace.empty()) {
        if (const kxt::os::Result written = kxt::gadget::SaveTrace(bus, files, options.trace);
            !written) {
            std::cerr << "kxtfw-gadget: cannot write the command log to " << options.trace << ": "
                      << written.Reason() << '\n';
            saved = false;
        }
    }
    if (!options.saveFlash.empty()) {
        if (const kxt::os::Result written = kxt::gadget::SaveFlashes(bus, files, options.saveFlash);
            !written) {
            std::cerr << "kxtfw-gadget: cannot save the flash into " << options.saveFlash << ": "
                      << written.Reason() << '\n';
            saved = false;
        }
    }
    return saved;
}

int Serve(const Options& options) {
    kxt::emulator::VirtualClock clock;
    kxt::emulator::EmulatedBus bus(clock);
    try {
        kxt::emulator::LoadScenarioFile(kxt::os::linux_impl::LinuxFileReader(), options.scenario,
                                        bus);
    } catch (const kxt::emulator::ScenarioError& error) {
        std::cerr << "kxtfw-gadget: " << error.what() << '\n';
        return 2;
    }
    kxt::emulator::EmulatedDevice* device = ChosenDevice(bus, options.device);
    if (device == nullptr) {
        std::cerr << "kxtfw-gadget: " << options.scenario
                  << (options.device.empty() ? ": name the device with --device"
                                             : ": no device \"" + options.device + "\"")
                  << '\n';
        return 2;
    }
    kxt::os::OpenResult chip = bus.Open(device->path, kxt::os::ShareMode::Shared);
    if (!chip.handle) {
        std::cerr << "kxtfw-gadget: " << device->path << " cannot be opened: "
                  << std::generic_category().message(chip.errorCode) << '\n';
        return 2;
    }
    std::string controller = options.controller;
    if (controller.empty()) {
        controller = kxt::gadget::FirstDeviceController().value_or("");
    }
    if (controller.empty()) {
        std::cerr << "kxtfw-gadget: no USB device controller in /sys/class/udc (load dummy_hcd?)\n";
        return 1;
    }
    const kxt::os::linux_impl::UniqueFd signals = EndingSignals();
    kxt::gadget::FunctionFsFiles files;
    try {
        files = kxt::gadget::OpenFunctionFs(options.functionFs);
    } catch (const std::system_error& error) {
        std::cerr << "kxtfw-gadget: " << error.what() << '\n';
        return 1;
    }
    kxt::gadget::UdcBinding udc(options.gadgetDirectory, controller);
    kxt::gadget::MassStorageUnit unit(
        kxt::gadget::BlankMedium(device->chip.GetPersonality().interface), *chip.handle);
    kxt::gadget::RealTimePacing pacing(clock);
    kxt::gadget::GadgetServer server(
        kxt::gadget::GadgetParts{files, udc, bus, device->path, unit, pacing, std::cerr});
    if (auto held = kxt::gadget::HeldStatus::Parse(options.holdStatus)) {
        server.HoldStatusOf(*std::move(held));
    }
    const int status = server.Run(signals.Get());
    return SaveState(bus, options) ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kxtfw-gadget: an emulated bridge as a USB mass-storage device (FunctionFS)"};
    Options options;
    app.add_option("--scenario", options.scenario, "Scenario file of the emulated devices")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--device", options.device, "Id of the scenario device to be (default: the only one)");
    app.add_option("--ffs", options.functionFs, "Mount point of the gadget's FunctionFS instance")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--udc-dir", options.gadgetDirectory, "The configfs gadget directory, e.g. /cfg/usb_gadget/g1")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--udc", options.controller, "USB device controller to bind to (default: the first)");
    app.add_option("--save-flash", options.saveFlash, "Save the device's flash into DIR at exit");
    app.add_option("--trace", options.trace, "Write the command log to FILE at exit");
    app.add_option("--hold-status", options.holdStatus,
                   "Never send the status of the N-th COMMAND (as the command log names it), "
                   "so a test can unplug the device with it in flight")
        ->type_name("COMMAND:N")
        ->check([](const std::string& text) {
            return kxt::gadget::HeldStatus::Parse(text)
                       ? std::string()
                       : "expected COMMAND:N, a command of the chip and N from 1";
        });
    CLI11_PARSE(app, argc, argv);
    return Serve(options);
}
