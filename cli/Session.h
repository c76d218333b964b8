#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/ConsoleUi.h"
#include "os/Platform.h"
#include "setup/ProgramSetup.h"

namespace kxt::cli {

struct SessionOptions {
    std::string emulate;    // scenario file; empty: the real devices
    std::string trace;      // command log of the emulated devices
    std::string saveFlash;  // directory for the emulated flashes at exit
    bool verbose = false;
    setup::ScsiInterposer interpose;  // tests only: a pass-through in front of the devices'
};

// The platform a command runs on: the kernel's devices or an emulated scenario.
class Session {
public:
    // Null, with `error` set, when the scenario cannot be loaded.
    static std::unique_ptr<Session> Create(const SessionOptions& options, std::string& error);
    ~Session();

    os::Platform& Platform() { return *platform_; }
    ConsoleUi& Ui() { return ui_; }

    // The first emulated device, for commands that need one path and got none.
    std::optional<os::DevicePath> DefaultPath() { return setup_->DefaultPath(); }

    // Writes the trace and the flash files that were asked for; false (with the
    // reason on standard error) when one cannot be written.
    bool Finish();

private:
    Session() = default;
    std::unique_ptr<setup::ProgramSetup> setup_;
    ConsoleUi ui_;
    std::unique_ptr<os::Platform> platform_;
};

// What to tell a user whose requests were refused for lack of permission.
std::string PermissionHint(const os::Platform& platform);

// "kxtfw: SUBJECT: reason" on standard error, then what the user can do about it,
// if anything.
void PrintFailure(const os::Platform& platform, const std::string& subject, const os::Result& failure);

// Runs one command on a fresh session and sets its exit status: 2 when the
// session cannot be set up, else the command's status, made 1 when the trace or
// flash files it asked for cannot be written.
void RunInSession(const SessionOptions& options, int& exitStatus,
                  const std::function<int(Session&)>& command);

}  // namespace kxt::cli
