#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandReport.h"
#include "cli/ConsoleUi.h"
#include "os/Interruptions.h"
#include "os/Platform.h"
#include "resources/ImagesInUse.h"
#include "setup/ProgramSetup.h"

namespace kxt::cli {

struct SessionOptions {
    std::string emulate;    // scenario file; empty: the real devices
    std::string trace;      // command log of the emulated devices
    std::string saveFlash;  // directory for the emulated flashes at exit
    std::string emulateState;  // directory the emulated flashes start from and are kept in
    std::string backupsDir;  // where backups go; empty: the user's backup folder
    std::string firmwareDir;  // images that win over the built-in ones; empty: the installed folder's
    bool verbose = false;
    bool realTime = false;  // emulated devices take their timing model's time on the wall clock
    // Signals as requests to stop; null: none are held (a signal ends the program).
    os::Interruptions* interruptions = nullptr;
    std::string record;          // the recording of the session, written when the program ends
    bool recordSerials = false;  // the recording keeps serial numbers, not their hashes
    // Where the session is recorded to with --record; owned by the front end, which
    // writes it out when the program ends.
    recording::Recorder* recorder = nullptr;
    std::string replay;  // a recording whose devices answer instead of the kernel's
    setup::ScsiInterposer interpose;  // tests only: a pass-through in front of the devices'
};

// The platform a command runs on: the kernel's devices or an emulated scenario.
class Session {
public:
    // Null, with `error` set, when the scenario cannot be loaded.
    static std::unique_ptr<Session> Create(const SessionOptions& options, CommandReport& report,
                                           std::string& error);
    ~Session();

    os::Platform& Platform() { return *platform_; }
    ConsoleUi& Ui() { return ui_; }
    // What reads the files a user names or the program finds (backups, sidecars).
    const os::FileReader& Reader() const { return platform_->Reader(); }
    os::Interruptions* Interruptions() const { return interruptions_; }

    // The first emulated device, for commands that need one path and got none.
    std::optional<os::DevicePath> DefaultPath() { return setup_->DefaultPath(); }

    // Writes the trace and the flash files that were asked for and reports them;
    // false (with the reason reported) when one cannot be written.
    bool Finish(CommandReport& report);

private:
    explicit Session(CommandReport& report) : ui_(report) {}
    std::unique_ptr<setup::ProgramSetup> setup_;
    ConsoleUi ui_;
    std::unique_ptr<os::Platform> platform_;
    os::Interruptions* interruptions_ = nullptr;
};

// A signal that stopped flash-changing work, or kept it from beginning.
struct StoppedFlashWork {
    os::Interruption interruption;
    bool begun = true;  // false: the program was ending already; nothing was sent
};

// Work that changes a bridge's flash (the backup read before it, the erase, the
// writes, their check, the reset after them): a signal does not cut it. The signal
// is held until `work` returns, the user is told once why the program goes on, and
// the interruption (if one came) is given back for the caller to end with. When a
// signal has already begun to end the program, `work` does not run at all.
std::optional<StoppedFlashWork> ChangeFlash(Session& session, const std::function<void()>& work);

// Ends a command that a signal interrupted during flash-changing work, or before
// it: says so, and gives the status for the signal. The caller has named the
// backup already, if there is one.
ExitStatus EndInterrupted(CommandReport& report, StoppedFlashWork stopped);

// What to tell a user whose requests were refused for lack of permission.
std::string PermissionHint(const os::Platform& platform);

// Reports a failure with what the user can do about it, if anything, and gives
// the exit status it calls for.
ExitStatus ReportFailure(CommandReport& report, const os::Platform& platform,
                         const os::Result& failure);

// Names each firmware folder file that is not used, with why, as a warning.
void WarnRefusedImages(CommandReport& report, const resources::ImagesInUse& images);

// How to run another command with the same options before it, as a user types
// it: "kxtfw --emulate examples/kxt850.json update".
std::string CommandLine(const SessionOptions& options, std::string_view command);

// A word as a shell reads it back: quoted when it holds anything but plain characters.
std::string ShellWord(const std::string& word);

// Runs one command on a fresh session: a usage status when the session cannot be
// set up, else the command's status, made a failure when the trace or flash
// files it asked for cannot be written.
ExitStatus RunInSession(const SessionOptions& options, CommandReport& report,
                        const std::function<ExitStatus(Session&)>& command);

}  // namespace kxt::cli
