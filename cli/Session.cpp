#include "cli/Session.h"

#include <unistd.h>

#include <iostream>

namespace kxt::cli {

Session::~Session() = default;

std::unique_ptr<Session> Session::Create(const SessionOptions& options, std::string& error) {
    std::unique_ptr<Session> session(new Session());
    session->ui_.verbose = options.verbose;
    session->setup_ = setup::ProgramSetup::Create(
        {.emulate = options.emulate, .trace = options.trace, .saveFlash = options.saveFlash}, error);
    if (!session->setup_) {
        return nullptr;
    }
    session->platform_ = std::make_unique<os::Platform>(session->setup_->MakePlatform(session->ui_));
    return session;
}

bool Session::Finish() {
    if (const os::Result finished = setup_->Finish(); !finished) {
        std::cerr << "kxtfw: " << finished.Reason() << '\n';
        return false;
    }
    return true;
}

void RunInSession(const SessionOptions& options, int& exitStatus,
                  const std::function<int(Session&)>& command) {
    std::string error;
    std::unique_ptr<Session> session = Session::Create(options, error);
    if (!session) {
        std::cerr << "kxtfw: " << error << '\n';
        exitStatus = 2;
        return;
    }
    exitStatus = command(*session);
    if (!session->Finish() && exitStatus == 0) {
        exitStatus = 1;
    }
}

std::string PermissionHint(const os::Platform& platform) {
    // Emulated refusals play an ordinary user's view of real devices.
    if (geteuid() == 0 && !platform.Scsi().Emulated()) {
        return "the system refused access to the device even to root: a container or a "
               "security policy (device cgroup, SELinux, AppArmor) keeps it away";
    }
    return "the device refused access: run as root, or grant the program CAP_SYS_RAWIO and "
           "read-write access to the /dev/sg node (the kernel refuses vendor commands to "
           "ordinary users)";
}

}  // namespace kxt::cli
