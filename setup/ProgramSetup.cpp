#include "setup/ProgramSetup.h"

#include <string>
#include <vector>

#include "emulator/CommandLog.h"
#include "emulator/Scenario.h"
#include "os/linux/BackupFolder.h"

namespace kxt::setup {
namespace {

std::vector<std::uint8_t> LogText(const emulator::CommandLog& log) {
    std::string text;
    for (const emulator::LoggedCommand& command : log) {
        text += emulator::FormatLogLine(command) + '\n';
    }
    return {text.begin(), text.end()};
}

// The path a user finds a file by: absolute, without "." and "..".
std::filesystem::path RealPath(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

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

// A run killed while it wrote leaves its temporaries; the next one clears them from
// the folders it writes to.
void RemoveTemporariesOfEarlierRuns(const ProgramOptions& options) {
    os::linux_impl::RemoveStaleTemporaries(os::linux_impl::UserBackupFolder());
    if (!options.trace.empty()) {
        const std::filesystem::path trace(options.trace);
        os::linux_impl::RemoveStaleTemporaries(trace.has_parent_path() ? trace.parent_path() : ".");
    }
    if (!options.saveFlash.empty()) {
        os::linux_impl::RemoveStaleTemporaries(options.saveFlash);
    }
}

}  // namespace

std::unique_ptr<ProgramSetup> ProgramSetup::Create(const ProgramOptions& options, std::string& error) {
    RemoveTemporariesOfEarlierRuns(options);
    std::unique_ptr<ProgramSetup> setup(new ProgramSetup(options));
    if (options.emulate.empty()) {
        if (!options.trace.empty() || !options.saveFlash.empty()) {
            error = "--trace and --save-flash need --emulate";
            return nullptr;
        }
        if (options.realTime) {
            error =
                "--real-time needs --emulate: it paces emulated devices; real ones take "
                "their own time";
            return nullptr;
        }
        setup->requests_.emplace(setup->userScsi_, options.interpose);
        return setup;
    }
    setup->bus_ = std::make_unique<emulator::EmulatedBus>(setup->virtualClock_);
    // A scenario error names the file and the field itself.
    const os::Result loaded = os::ResultOf("", [&] {
        emulator::LoadScenarioFile(setup->reader_, options.emulate,
                                   *setup->bus_);
        return os::Result::Success();
    });
    if (!loaded) {
        error = loaded.Reason();
        return nullptr;
    }
    if (options.realTime) {
        for (emulator::EmulatedDevice* device : setup->bus_->Devices()) {
            if (device->timing.Instant()) {
                device->timing = emulator::TypicalUsb2Bridge();
            }
        }
        setup->virtualClock_.PaceByWallClock();
    }
    setup->requests_.emplace(*setup->bus_, options.interpose);
    return setup;
}

os::Platform ProgramSetup::MakePlatform(os::UiServices& ui) {
    // Backups of emulated flashes go where real ones do: they are the user's files too.
    if (bus_) {
        return os::Platform{Scsi(),  virtualClock_, firmware_,
                            ui,      *bus_,         files_,
                            reader_, os::linux_impl::UserBackupFolder()};
    }
    return os::Platform{Scsi(), systemClock_, firmware_, ui, linuxInterfaces_, files_,
                        reader_, os::linux_impl::UserBackupFolder()};
}

std::optional<os::DevicePath> ProgramSetup::DefaultPath() {
    if (!bus_ || bus_->Devices().empty()) {
        return std::nullopt;
    }
    return bus_->Devices().front()->path;
}

os::Result ProgramSetup::Finish() {
    if (!bus_) {
        return os::Result::Success();
    }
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
    return os::Result::Success();
}

}  // namespace kxt::setup
