#include "cli/Session.h"

#include <iostream>

#include "app/FailureAdvice.h"

namespace kxt::cli {

Session::~Session() = default;

std::unique_ptr<Session> Session::Create(const SessionOptions& options, std::string& error) {
    std::unique_ptr<Session> session(new Session());
    session->ui_.verbose = options.verbose;
    session->setup_ = setup::ProgramSetup::Create(
        {.emulate = options.emulate,
         .trace = options.trace,
         .saveFlash = options.saveFlash,
         .interpose = options.interpose},
        error);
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
    return platform.Scsi().PermissionAdvice();
}

void PrintFailure(const os::Platform& platform, const std::string& subject, const os::Result& failure) {
    std::cerr << "kxtfw: " << subject << ": " << failure.Reason() << '\n';
    if (const auto advice = app::AdviceFor(failure, platform)) {
        std::cerr << "kxtfw: " << *advice << '\n';
    }
}

}  // namespace kxt::cli
