// kxtfw-gadget: one device as a USB mass-storage device with the bulk-only
// transport, through FunctionFS, so that a real kernel's usb-storage, sd/sr and sg
// drive it: a device of an emulator scenario, or the device of a recording.
//
//   kxtfw-gadget --scenario FILE [--device ID] --ffs DIR --udc-dir DIR [--udc NAME]
//                [--save-flash DIR] [--trace FILE] [--hold-status COMMAND:N]
//   kxtfw-gadget --recording FILE [--device PATH|N] --ffs DIR --udc-dir DIR [--udc NAME]
//                [--hold-status COMMAND:N]
//
// It binds the configfs gadget in --udc-dir to the controller, serves the host
// until SIGTERM or SIGINT, then leaves the bus. A scenario's device then has its
// flash and command log saved as kxtfw --emulate does.
//
// A recording's device (by a path its listings show, or its number from 1; the
// only one by default) takes the recorded USB vendor, product and serial number
// before it binds, and answers the commands of the host's program from the
// recording, in order, as kxtfw --replay does (RecordedDevice.h); the kernel's own
// commands are answered as for a scenario's device. A command that differs from
// the recorded one is logged as "replay diverged at request N (command): ..." and
// refused.
//
// Exit status: 0 served; 1 the gadget could not be set up or FunctionFS failed; 2
// the scenario, the recording or the device cannot be used; 3 the host's program
// diverged from the recording, or left recorded commands unsent.

#include <signal.h>
#include <sys/signalfd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "emulator/Scenario.h"
#include "gadget/DevicePresence.h"
#include "gadget/FunctionFsFiles.h"
#include "gadget/GadgetServer.h"
#include "gadget/HeldStatus.h"
#include "gadget/MassStorageUnit.h"
#include "gadget/RealTimePacing.h"
#include "gadget/RecordedDevice.h"
#include "gadget/SavedState.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "os/linux/UniqueFd.h"
#include "recording/Recording.h"

namespace {

constexpr int kDiverged = 3;

struct Options {
    std::string scenario;
    std::string recording;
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

// Binds the gadget and serves `unit` until a signal ends it: the server's status,
// or none when the gadget could not be set up (said why).
std::optional<int> ServeDevice(const Options& options, kxt::gadget::MassStorageUnit& unit,
                               kxt::gadget::DevicePresence& device,
                               kxt::emulator::VirtualClock& clock) {
    std::string controller = options.controller;
    if (controller.empty()) {
        controller = kxt::gadget::FirstDeviceController().value_or("");
    }
    if (controller.empty()) {
        std::cerr << "kxtfw-gadget: no USB device controller in /sys/class/udc (load dummy_hcd?)\n";
        return std::nullopt;
    }
    const kxt::os::linux_impl::UniqueFd signals = EndingSignals();
    kxt::gadget::FunctionFsFiles files;
    try {
        files = kxt::gadget::OpenFunctionFs(options.functionFs);
    } catch (const std::system_error& error) {
        std::cerr << "kxtfw-gadget: " << error.what() << '\n';
        return std::nullopt;
    }
    kxt::gadget::UdcBinding udc(options.gadgetDirectory, controller);
    kxt::gadget::RealTimePacing pacing(clock);
    kxt::gadget::GadgetServer server(
        kxt::gadget::GadgetParts{files, udc, device, unit, pacing, std::cerr});
    if (auto held = kxt::gadget::HeldStatus::Parse(options.holdStatus)) {
        server.HoldStatusOf(*std::move(held));
    }
    return server.Run(signals.Get());
}

int ServeScenario(const Options& options) {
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
    kxt::gadget::MassStorageUnit unit(
        kxt::gadget::BlankMedium(device->chip.GetPersonality().interface), *chip.handle);
    kxt::gadget::EmulatedPresence presence(bus, device->path);
    const std::optional<int> status = ServeDevice(options, unit, presence, clock);
    if (!status) {
        return 1;
    }
    return SaveState(bus, options) ? *status : 1;
}

kxt::recording::Recording ReadRecording(const std::string& file) {
    const kxt::os::FileBytes read =
        kxt::os::linux_impl::LinuxFileReader().Read(file, kxt::recording::kLargestRecording);
    if (!read.result) {
        throw std::runtime_error("cannot be read: " + read.result.Reason());
    }
    return kxt::recording::RecordingFromText(std::string(read.bytes.begin(), read.bytes.end()));
}

int ServeRecording(const Options& options) {
    kxt::recording::Recording recording;
    kxt::gadget::RecordedInterface chosen;
    try {
        recording = ReadRecording(options.recording);
        chosen = kxt::gadget::ChooseRecordedDevice(recording, options.device);
    } catch (const std::runtime_error& unfit) {
        std::cerr << "kxtfw-gadget: " << options.recording << ": " << unfit.what() << '\n';
        return 2;
    }
    if (const auto identity = kxt::gadget::UsbIdentityOf(chosen)) {
        try {
            kxt::gadget::WriteUsbIdentity(options.gadgetDirectory, *identity);
        } catch (const std::system_error& error) {
            std::cerr << "kxtfw-gadget: " << error.what() << '\n';
            return 1;
        }
    }
    kxt::emulator::VirtualClock clock;
    kxt::gadget::RecordedDevice device(
        std::move(recording), chosen, clock,
        [](const std::string& message) { std::cerr << "kxtfw-gadget: " << message << std::endl; });
    kxt::gadget::MassStorageUnit unit(kxt::gadget::BlankMedium(chosen.kind), device,
                                      kxt::gadget::ChipBlocks::AsSent);
    const std::optional<int> status = ServeDevice(options, unit, device, clock);
    if (!status) {
        return 1;
    }
    const bool diverged = device.Finish();
    return *status != 0 ? *status : (diverged ? kDiverged : 0);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "kxtfw-gadget: an emulated bridge or a recording's device as a USB mass-storage "
        "device (FunctionFS)"};
    Options options;
    CLI::App* source = app.add_option_group("device", "What the gadget is: exactly one of");
    source->add_option("--scenario", options.scenario, "Scenario file of the emulated devices")
        ->check(CLI::ExistingFile);
    CLI::Option* recording =
        source
            ->add_option("--recording", options.recording,
                         "A kxtfw recording, whose device's answers the gadget gives")
            ->check(CLI::ExistingFile);
    source->require_option(1);
    app.add_option("--device", options.device,
                   "The scenario device's id, or the recording's device by a path it lists or its "
                   "number from 1 (default: the only one)");
    app.add_option("--ffs", options.functionFs, "Mount point of the gadget's FunctionFS instance")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--udc-dir", options.gadgetDirectory, "The configfs gadget directory, e.g. /cfg/usb_gadget/g1")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--udc", options.controller, "USB device controller to bind to (default: the first)");
    app.add_option("--save-flash", options.saveFlash,
                   "Save the scenario device's flash into DIR at exit")
        ->excludes(recording);
    app.add_option("--trace", options.trace,
                   "Write the scenario device's command log to FILE at exit")
        ->excludes(recording);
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
    return options.recording.empty() ? ServeScenario(options) : ServeRecording(options);
}
