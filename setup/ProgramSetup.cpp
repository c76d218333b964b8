/*
 * Builds everything a front end works on from the options. Create first clears temporaries that
 * killed runs left, then checks that the options fit together. It then either loads a recording,
 * or loads a scenario onto an emulated bus (optionally restoring saved flashes and pacing by the
 * wall clock), or keeps the kernel's devices, and puts one request stack on whichever pass-through
 * that gives. MakePlatform hands the front end the stack's top, the matching clock and listing,
 * and a backup folder chosen by where the devices come from. Finish runs after all device work: it
 * ends a replay and writes the asked-for command log and flash files, noting each in written_.
 */
#include "setup/ProgramSetup.h"

#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <cstdlib>
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "emulator/CommandLog.h"
#include "emulator/Scenario.h"
#include "os/ExitStatus.h"
#include "os/linux/BackupFolder.h"

namespace kxt::setup {
namespace {

// Each logged command becomes one formatted line ending in a newline; an empty log gives an empty
// file.
std::vector<std::uint8_t> LogText(const emulator::CommandLog& log) {
    std::string text;
    for (const emulator::LoggedCommand& command : log) {
        text += emulator::FormatLogLine(command) + '\n';
    }
    return {text.begin(), text.end()};
}

// The path a user finds a file by: absolute, without "." and "..".
std::filesystem::path RealPath(const std::filesystem::path& path) {
    // The error_code overload does not throw: when no absolute path can be formed, the path as
    // given is normalized instead, so "out/./x/../log.txt" becomes "<working dir>/out/log.txt", or
    // "out/log.txt" on failure.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

// Stops at the first write that fails; the files written before it stay on disk and are already
// listed in `written`.
os::Result SaveFlashes(emulator::EmulatedBus& bus, os::FileWriter& files,
                       const std::filesystem::path& folder, std::vector<WrittenFile>& written) {
    if (os::Result made = files.MakeFolder(folder); !made) {
        return made;
    }
    for (emulator::EmulatedDevice* device : bus.Devices()) {
        const auto bytes = device->chip.Flash().Bytes();
        const std::filesystem::path file = folder / (device->id + ".bin");
        if (os::Result saved = files.Write(file, bytes); !saved) {
            return saved;
        }
        written.push_back({"emulated flash", RealPath(file)});
    }
    return os::Result::Success();
}

// An emulated flash kept by an earlier run, or nothing when that run left none.
os::Result LoadSavedFlash(emulator::EmulatedDevice& device, const os::FileReader& reader,
                          const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / (device.id + ".bin");
    std::error_code error;
    // Only a path that does not exist at all means no saved flash; symlink_status does not follow
    // links, so a dangling link, or a path whose status cannot be read, goes on to the reader
    // instead of counting as absent.
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found) {
        return os::Result::Success();
    }
    std::span<std::uint8_t> flash = device.chip.Flash().Bytes();
    // One byte more than the flash, so that a longer file is told by its size too.
    const os::FileBytes read = reader.Read(file, flash.size() + 1);
    if (!read.result) {
        return read.result;
    }
    // A flash of another size belongs to another scenario: using part of it would
    // start the device from a flash nobody saved.
    if (read.bytes.size() != flash.size()) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   file.string() + ": " + std::to_string(read.bytes.size()) +
                                       " bytes, but the emulated flash of " + device.id +
                                       " holds " + std::to_string(flash.size()));
    }
    // Reached only when the sizes are equal, so the whole emulated flash is replaced and no old
    // byte is left behind.
    std::copy(read.bytes.begin(), read.bytes.end(), flash.begin());
    return os::Result::Success();
}

// The folder the user named, or the user's backups folder; there, backups of devices
// that are not hardware have folders of their own. A named folder is the user's
// choice whatever the devices: their sidecars still say where they came from.
std::filesystem::path BackupFolderFor(const ProgramOptions& options, os::DeviceOrigin origin) {
    // A named folder serves every origin as it is, so hardware, emulated and replayed backups
    // share it.
    if (!options.backupsDir.empty()) {
        return RealPath(options.backupsDir);
    }
    const std::filesystem::path folder = os::linux_impl::UserBackupFolder();
    // An empty path, when no user folder is found, is returned as it is rather than becoming the
    // relative "emulated" or "replayed".
    if (folder.empty()) {
        return folder;
    }
    switch (origin) {
        case os::DeviceOrigin::Hardware:
            return folder;
        case os::DeviceOrigin::Emulated:
            return folder / "emulated";
        case os::DeviceOrigin::Replayed:
            return folder / "replayed";
    }
    // Reached only for a value outside the three origins.
    return folder;
}

// A run killed while it wrote leaves its temporaries; the next one clears them from
// the folders it writes to.

void RemoveTemporariesOfEarlierRuns(const ProgramOptions& options) {
    // The folders of all three origins are cleaned, whatever devices this run uses; with a named
    // backups folder that one folder is cleaned three times.
    for (const os::DeviceOrigin origin :
         {os::DeviceOrigin::Hardware, os::DeviceOrigin::Emulated, os::DeviceOrigin::Replayed}) {
        os::linux_impl::RemoveStaleTemporaries(BackupFolderFor(options, origin));
    }
    if (!options.trace.empty()) {
        const std::filesystem::path trace(options.trace);
        // A trace named without a folder, such as "log.txt", is written in the working directory,
        // so "." is cleaned.
        os::linux_impl::RemoveStaleTemporaries(trace.has_parent_path() ? trace.parent_path() : ".");
    }
    for (const std::string& folder : {options.saveFlash, options.emulateState}) {
        if (!folder.empty()) {
            os::linux_impl::RemoveStaleTemporaries(folder);
        }
    }
}

// A replay that diverged ends at once, as a failed run: the program's next step
// would act on answers the device never gave.
[[noreturn]] void EndDiverged(const std::string& message) {
    // Standard output is flushed first so that what was already printed comes before the message;
    // _Exit then ends the process at once, without destructors or atexit handlers.
    std::cout.flush();
    std::cerr << program_invocation_short_name << ": " << message << std::endl;
    std::_Exit(os::Code(os::ExitStatus::Failure));
}

}  // namespace

// At most kLargestRecording bytes are read. A read failure keeps its own kind inside the added
// context; a text that RecordingFromText or the ReplayedDevices constructor throws on becomes a
// Usage failure that starts with the recording's path.
os::Result ProgramSetup::LoadReplay() {
    const os::FileBytes read = reader_.Read(options_.replay, recording::kLargestRecording);
    if (!read.result) {
        return os::Result(read.result).Within("the recording cannot be read");
    }
    try {
        replay_ = std::make_unique<recording::ReplayedDevices>(
            recording::RecordingFromText(std::string(read.bytes.begin(), read.bytes.end())),
            virtualClock_, EndDiverged);
    } catch (const std::exception& unfit) {
        return os::Result::Failure(os::FailureKind::Usage, options_.replay + ": " + unfit.what());
    }
    return os::Result::Success();
}

os::Result ProgramSetup::LoadEmulatedState() {
    // Stops at the first device whose saved flash cannot be used; Create then refuses the whole
    // setup, even though earlier devices already took their flashes.
    for (emulator::EmulatedDevice* device : bus_->Devices()) {
        if (os::Result loaded = LoadSavedFlash(*device, reader_, options_.emulateState); !loaded) {
            return std::move(loaded).Within("the emulated state cannot be used");
        }
    }
    return os::Result::Success();
}

os::InterfaceListing& ProgramSetup::Listing() {
    // The bus is tried first, then the replay, then the kernel's listing; Create never makes both
    // a bus and a replay.
    os::InterfaceListing& devices = bus_      ? static_cast<os::InterfaceListing&>(*bus_)
                                    : replay_ ? static_cast<os::InterfaceListing&>(*replay_)
                                              : linuxInterfaces_;
    if (options_.record == nullptr) {
        return devices;
    }
    // The wrapper is made at the first call and the same one is returned after that, so every
    // listing goes through one RecordingListing.
    if (!recordedListing_) {
        recordedListing_.emplace(devices, *options_.record);
    }
    return *recordedListing_;
}

os::Clock& ProgramSetup::Clock() {
    // Emulated and replayed devices both run on the virtual clock; only the kernel's devices use
    // the system clock.
    return bus_ || replay_ ? static_cast<os::Clock&>(virtualClock_) : systemClock_;
}

std::unique_ptr<ProgramSetup> ProgramSetup::Create(const ProgramOptions& options, std::string& error) {
    // Runs before any option is checked, so even a refused set of options clears the folders it
    // names; the constructor has already loaded the firmware images by then.
    RemoveTemporariesOfEarlierRuns(options);
    std::unique_ptr<ProgramSetup> setup(new ProgramSetup(options));
    if (!options.replay.empty() && !options.emulate.empty()) {
        error = "--replay and --emulate cannot go together: the recording's devices answer";
        return nullptr;
    }
    if (options.emulate.empty()) {
        if (!options.trace.empty() || !options.saveFlash.empty() || !options.emulateState.empty()) {
            error = "--trace, --save-flash and --emulate-state need --emulate";
            return nullptr;
        }
        if (options.realTime) {
            error =
                "--real-time needs --emulate: it paces emulated devices; real ones take "
                "their own time";
            return nullptr;
        }
        if (!options.replay.empty()) {
            // The replay must exist before the stack is built, because the stack stands on the
            // replay's pass-through, and Clock() picks the virtual clock only once replay_ is set.
            if (const os::Result loaded = setup->LoadReplay(); !loaded) {
                error = loaded.Reason();
                return nullptr;
            }
        }
        // Without a replay, requests go to userScsi_, which sends what the kernel refuses to the
        // privileged helper.
        os::ScsiPassThrough& devices = setup->replay_ ? static_cast<os::ScsiPassThrough&>(*setup->replay_)
                                                      : setup->userScsi_;
        setup->requests_.emplace(devices, options.interpose, options.record, &setup->Clock(),
                                 options.requestLog);
        return setup;
    }
    // Made before the scenario is loaded into it, and from here on Clock() gives the virtual
    // clock.
    setup->bus_ = std::make_unique<emulator::EmulatedBus>(setup->virtualClock_);
    // A scenario error names the file and the field itself.
    const os::Result loaded = os::ResultOf("", [&] {
        // The lambda itself always succeeds, so a load failure reaches `loaded` only as what
        // ResultOf makes of an exception.
        emulator::LoadScenarioFile(setup->reader_, options.emulate,
                                   *setup->bus_);
        return os::Result::Success();
    });
    if (!loaded) {
        error = loaded.Reason();
        return nullptr;
    }
    if (!options.emulateState.empty()) {
        // Comes after the scenario, because each saved file is checked against the flash size that
        // the scenario gave the device.
        if (const os::Result state = setup->LoadEmulatedState(); !state) {
            error = state.Reason();
            return nullptr;
        }
    }
    if (options.realTime) {
        for (emulator::EmulatedDevice* device : setup->bus_->Devices()) {
            // Only devices with instant timing get the typical USB 2 bridge model; a timing the
            // scenario set is kept.
            if (device->timing.Instant()) {
                device->timing = emulator::TypicalUsb2Bridge();
            }
        }
        setup->virtualClock_.PaceByWallClock();
    }
    setup->requests_.emplace(*setup->bus_, options.interpose, options.record, &setup->Clock(),
                             options.requestLog);
    return setup;
}

os::Platform ProgramSetup::MakePlatform(os::UiServices& ui) {
    // Backups of emulated and replayed devices are the user's files too, but kept
    // apart from those of hardware, and marked so in their sidecars.
    const os::DeviceOrigin origin = replay_ ? os::DeviceOrigin::Replayed
                                    : bus_  ? os::DeviceOrigin::Emulated
                                            : os::DeviceOrigin::Hardware;
    // Scsi() is the request stack's top, so everything the platform sends passes every layer, log
    // and recorder included.
    return os::Platform{Scsi(),  Clock(), firmware_, ui, Listing(), files_,
                        reader_, BackupFolderFor(options_, origin), origin};
}

std::optional<os::DevicePath> ProgramSetup::DefaultPath() {
    // No default for the kernel's devices, for a replay, or for a scenario without devices.
    if (!bus_ || bus_->Devices().empty()) {
        return std::nullopt;
    }
    return bus_->Devices().front()->path;
}

os::Result ProgramSetup::Finish() {
    // A replay is finished before the bus check, since a replay never has a bus.
    if (replay_) {
        replay_->Finish();
    }
    if (!bus_) {
        return os::Result::Success();
    }
    // The outputs are written in this order: trace, saved flashes, emulated state. A failure stops
    // those after it, and written_ lists only what was written.
    if (!options_.trace.empty()) {
        if (os::Result written = files_.Write(options_.trace, LogText(bus_->Log())); !written) {
            return std::move(written).Within("saving the command log");
        }
        written_.push_back({"command log", RealPath(options_.trace)});
    }
    if (!options_.saveFlash.empty()) {
        if (os::Result saved = SaveFlashes(*bus_, files_, options_.saveFlash, written_); !saved) {
            return std::move(saved).Within("saving the emulated flashes");
        }
    }
    if (!options_.emulateState.empty()) {
        // When --save-flash and --emulate-state name the same folder, each flash is written twice
        // and listed twice in written_.
        if (os::Result saved = SaveFlashes(*bus_, files_, options_.emulateState, written_); !saved) {
            return std::move(saved).Within("saving the emulated state");
        }
    }
    return os::Result::Success();
}

}  // namespace kxt::setup
