#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/EmulatedBus.h"
#include "emulator/VirtualClock.h"
#include "os/Platform.h"
#include "os/Result.h"
#include "os/linux/ElevatingScsiPassThrough.h"
#include "os/linux/HelperClient.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "os/linux/LinuxInterfaceListing.h"
#include "os/linux/LinuxScsiPassThrough.h"
#include "os/linux/SystemClock.h"
#include "recording/Recorder.h"
#include "recording/Replayer.h"
#include "resources/ImagesInUse.h"
#include "setup/RequestStack.h"

namespace kxt::setup {

// A file the program wrote at the end, for the front end to name.
struct WrittenFile {
    std::string role;  // "command log", "emulated flash"
    std::filesystem::path path;
};

struct ProgramOptions {
    std::string emulate;    // scenario file; empty: the kernel's devices
    std::string trace;      // command log of the emulated devices, written at the end
    std::string saveFlash;  // folder for the emulated flashes at the end
    // Folder of the emulated flashes that outlive a run: each device starts from its
    // <id>.bin there, when there is one, and is saved back at the end.
    std::string emulateState;
    // Firmware images that win over the built-in ones; empty: those of the
    // installed firmware folder, which win over built-in stand-ins only.
    std::string firmwareDir;
    // Where backups go; empty: the user's backup folder.
    std::string backupsDir;
    // Emulated devices take the time their timing model says on the wall clock.
    bool realTime = false;
    // Keeps every listing, request and notice of the session; null: nothing is kept.
    recording::Recorder* record = nullptr;
    std::string replay;  // a recording whose devices stand in for the kernel's
    // Where every request and how it ended go as lines (--verbose); empty: nowhere.
    RequestLog::LineSink requestLog;
    ScsiInterposer interpose;  // tests only: stands right in front of the devices
};

// What a front end works on: the kernel's USB storage devices, the emulated devices
// of a scenario, or the devices of a recording that is replayed (on the virtual
// clock, like emulated ones), with the parts of the platform that go with them. Every
// request of every command goes through the one request stack built here
// (setup/RequestStack.h). The kernel's devices are reached as the user: requests
// the kernel refuses go to the privileged helper, started at the first need (not
// for root, nor for a process with CAP_SYS_RAWIO). Destroy the window state
// first: its end releases vendor mode through the pass-through, and the helper
// ends with this object.
class ProgramSetup {
public:
    // Null, with `error` set, when the options do not fit or the scenario cannot be
    // loaded.
    static std::unique_ptr<ProgramSetup> Create(const ProgramOptions& options, std::string& error);

    // The platform with the front end's user-interface services, on top of the
    // request stack; it refers to this object.
    os::Platform MakePlatform(os::UiServices& ui);
    // The firmware images the program uses, and the folder files it refused.
    const resources::ImagesInUse& Firmware() const { return firmware_; }
    // The emulated bus, null for the kernel's devices.
    emulator::EmulatedBus* Bus() { return bus_.get(); }
    // The replayed devices, null unless a recording is replayed.
    recording::ReplayedDevices* Replay() { return replay_.get(); }
    // The first emulated device, for commands that need one path and got none.
    std::optional<os::DevicePath> DefaultPath();

    // Writes the command log and the flash files that were asked for, through the
    // file writer; a replay must have been asked for every recorded request by then.
    // Only once no device work runs.
    os::Result Finish();
    // The files Finish() wrote, in order, by their absolute paths.
    const std::vector<WrittenFile>& Written() const { return written_; }

private:
    explicit ProgramSetup(ProgramOptions options)
        : options_(std::move(options)), firmware_(resources::LoadImagesInUse(reader_, options_.firmwareDir)) {}
    os::ScsiPassThrough& Scsi() { return requests_->Top(); }
    os::Result LoadReplay();
    os::Result LoadEmulatedState();
    os::InterfaceListing& Listing();
    os::Clock& Clock();

    ProgramOptions options_;
    emulator::VirtualClock virtualClock_;
    os::linux_impl::SystemClock systemClock_;
    // In this order: the helper's client and the elevating pass-through use the
    // ones before them.
    os::linux_impl::LinuxScsiPassThrough linuxScsi_;
    os::linux_impl::HelperClient helper_;
    os::linux_impl::ElevatingScsiPassThrough userScsi_{linuxScsi_, helper_};
    os::linux_impl::LinuxInterfaceListing linuxInterfaces_;
    os::linux_impl::LinuxFileWriter files_;
    os::linux_impl::LinuxFileReader reader_;
    resources::ImagesInUse firmware_;
    std::unique_ptr<emulator::EmulatedBus> bus_;
    std::unique_ptr<recording::ReplayedDevices> replay_;
    std::optional<recording::RecordingListing> recordedListing_;
    std::vector<WrittenFile> written_;
    std::optional<RequestStack> requests_;  // on the bus, the replay or userScsi_
};

}  // namespace kxt::setup
