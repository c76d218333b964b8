// kxtfw-gui: the firmware update window.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QSocketNotifier>
#include <iostream>
#include <string>

#include "device/WireLayout.h"
#include "gui/ApplicationSetup.h"
#include "gui/DisplayCheck.h"
#include "gui/EmulatedDeviceNotices.h"
#include "gui/QtUiServices.h"
#include "gui/RuntimeFolder.h"
#include "gui/program/WindowController.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "os/linux/SignalInterruptions.h"
#include "os/linux/UdevDeviceMonitor.h"
#include "recording/Recorder.h"
#include "resources/VersionText.h"
#include "setup/CommandLineChecks.h"
#include "setup/EmulateStateOption.h"
#include "setup/ProgramSetup.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// The device-change notices that fit the devices; null when none can be had.
std::unique_ptr<kxt::os::DeviceChangeNotices> DeviceNotices(kxt::setup::ProgramSetup& setup) {
    if (kxt::recording::ReplayedDevices* replay = setup.Replay()) {
        return replay->Notices();
    }
    if (kxt::emulator::EmulatedBus* bus = setup.Bus()) {
        return kxt::gui::EmulatedDeviceNotices::Attach(*bus);
    }
    return kxt::os::linux_impl::UdevDeviceMonitor::Open();
}

// The same, recorded as the window takes them when the session is recorded.
std::unique_ptr<kxt::os::DeviceChangeNotices> OpenNotices(kxt::setup::ProgramSetup& setup,
                                                          kxt::recording::Recorder* recorder) {
    std::unique_ptr<kxt::os::DeviceChangeNotices> notices = DeviceNotices(setup);
    if (!notices || recorder == nullptr) {
        return notices;
    }
    return std::make_unique<kxt::recording::RecordingNotices>(std::move(notices), *recorder);
}

// Ends the recording with the exit status and the signal that ended the window, if
// one did, and writes it; a recording that cannot be written fails the run.
int WriteRecording(kxt::recording::Recorder& recorder, const std::string& file, int exitStatus,
                   std::string signal) {
    recorder.End({.exitStatus = exitStatus, .standardOutput = {}, .signal = std::move(signal)});
    kxt::os::linux_impl::LinuxFileWriter files;
    if (const kxt::os::Result written = recorder.WriteTo(files, file); !written) {
        std::cerr << "kxtfw-gui: " << written.Reason() << '\n';
        return exitStatus == 0 ? 1 : exitStatus;
    }
    std::cerr << "kxtfw-gui: wrote the recording to " << file << '\n';
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"kxtfw-gui: firmware update window for Kavrix USB-to-SATA bridges"};
    kxt::setup::PrefixParseErrors(cli, "kxtfw-gui");
    kxt::setup::ProgramOptions deviceOptions;
    bool engineering = false;
    cli.add_option("--emulate", deviceOptions.emulate,
                   "Use the emulated devices of a scenario file instead of the kernel's")
        ->type_name("SCENARIO.json");
    cli.add_option("--trace", deviceOptions.trace,
                   "Write the emulated devices' command log to FILE at exit")
        ->type_name("FILE");
    cli.add_option("--save-flash", deviceOptions.saveFlash,
                   "Save each emulated flash into DIR at exit")
        ->type_name("DIR");
    kxt::setup::AddEmulateStateOption(cli, deviceOptions.emulateState);
    cli.add_flag("--real-time", deviceOptions.realTime,
                 "With --emulate: emulated devices take the time their timing model says, so "
                 "progress moves as on a real bridge");
    cli.add_option("--firmware-dir", deviceOptions.firmwareDir,
                   "Use the firmware images of DIR (laid out as TYPE/NAME.bin) before the "
                   "built-in ones")
        ->check(kxt::setup::ExistingFolder())
        ->type_name("DIR");
    // After --firmware-dir, whose value it names the images of: options take their
    // values in the order they were added.
    cli.set_version_flag("--version", [&deviceOptions] {
        const kxt::os::linux_impl::LinuxFileReader reader;
        return kxt::resources::VersionText(
            "kxtfw-gui", kxt::resources::LoadImagesInUse(reader, deviceOptions.firmwareDir));
    });
    std::string recordFile;
    bool recordSerials = false;
    cli.add_option("--record", recordFile,
                   "Record the devices' listing, every request and its answer, and the "
                   "device-change notices into FILE at exit (docs/recording.md)")
        ->type_name("FILE");
    cli.add_flag("--record-serials", recordSerials,
                 "With --record: keep serial numbers as they are instead of hashing them");
    cli.add_option("--replay", deviceOptions.replay,
                   "Let the devices of a recording answer instead of the kernel's")
        ->type_name("RECORDING.json");
    cli.add_flag("--engineering", engineering,
                 "Show \"RD Version\", which opens the engineering panel");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return cli.exit(error) == 0 ? 0 : kUsageError;
    }

    kxt::recording::Recorder recorder;
    recorder.KeepSerials(recordSerials);
    kxt::recording::Recorder* recording = recordFile.empty() ? nullptr : &recorder;
    deviceOptions.record = recording;

    // Before any window: a scenario that cannot be used ends the program here.
    std::string error;
    std::unique_ptr<kxt::setup::ProgramSetup> devices =
        kxt::setup::ProgramSetup::Create(deviceOptions, error);
    if (!devices) {
        std::cerr << "kxtfw-gui: " << error << '\n';
        return kUsageError;
    }
    for (const kxt::resources::RefusedImage& refused : devices->Firmware().Folder().refused) {
        std::cerr << "kxtfw-gui: " << refused.file.string() << ": not used: " << refused.reason
                  << '\n';
    }

    // Without a display Qt would abort the program; one line says why instead.
    if (const auto missing = kxt::gui::MissingDisplay(kxt::gui::ProcessEnvironment)) {
        std::cerr << "kxtfw-gui: " << *missing << '\n';
        return kFailure;
    }
    const kxt::gui::PrivateRuntimeFolder runtimeFolder;
    QApplication application(argc, argv);
    kxt::gui::ConfigureApplication(application);
    // The program ends when the window has released the devices, not when the last
    // window closes: a message box shown before the window would otherwise end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // A signal (a logout's SIGTERM, Ctrl-C in the terminal that started the window)
    // closes the window as its close button does: after the work that runs, so a
    // write is never cut.
    kxt::os::linux_impl::SignalInterruptions interruptions;
    interruptions.Hold(
        "\nkxtfw-gui: asked to stop; the window closes once the work it is doing has ended "
        "(a firmware write, its check and the bridge's reset finish first; each command gives "
        "up after at most " +
        std::to_string(kxt::device::wire::kChipEraseTimeoutSeconds) + " s).\n");

    kxt::gui::QtUiServices ui;
    kxt::os::Platform platform = devices->MakePlatform(ui);
    recorder.Describe("kxtfw-gui", kxt::resources::VersionText("kxtfw-gui", devices->Firmware()),
                      platform.Firmware().StandInImages(), platform.Scsi().Emulated());
    {
        kxt::gui::WindowController controller(
            platform, ui, [&devices, recording] { return OpenNotices(*devices, recording); },
            {.engineering = engineering, .emulatedBus = devices->Bus()});
        QObject::connect(&controller, &kxt::gui::WindowController::finished, &application,
                         &QApplication::quit, Qt::QueuedConnection);
        QSocketNotifier signalled(interruptions.WakeFd(), QSocketNotifier::Read);
        QObject::connect(&signalled, &QSocketNotifier::activated, &controller, [&] {
            interruptions.DrainWake();
            controller.OnCloseRequested();
        });
        QApplication::exec();
    }
    const kxt::os::Result finished = devices->Finish();
    for (const kxt::setup::WrittenFile& file : devices->Written()) {
        std::cerr << "kxtfw-gui: wrote the " << file.role << " to " << file.path.string() << '\n';
    }
    int exitStatus = 0;
    const auto interrupted = interruptions.Asked();
    if (!finished) {
        std::cerr << "kxtfw-gui: " << finished.Reason() << '\n';
        exitStatus = kFailure;
    } else if (interrupted) {
        exitStatus = kxt::os::ExitStatusOf(*interrupted);
    }
    if (recording != nullptr) {
        return WriteRecording(recorder, recordFile, exitStatus,
                              interrupted ? kxt::os::NameOf(*interrupted) : "");
    }
    return exitStatus;
}
