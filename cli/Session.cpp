/*
 * Builds the session a command runs in and closes it afterwards. Create turns the options into a
 * program setup, then a platform that talks through the console UI, and describes the run to the
 * recorder when one is kept. RunInSession creates the session, runs the command, then calls
 * Finish, which writes the asked-for files and reports each one. ChangeFlash holds signals while
 * flash work runs and returns any signal that came, which EndInterrupted turns into a report and
 * an exit status. CommandLine and ShellWord rebuild a command a user can type to go on with the
 * same options.
 */
#include "cli/Session.h"

#include <iostream>

#include "app/FailureAdvice.h"
#include "device/WireLayout.h"
#include "resources/VersionText.h"

namespace kxt::cli {

Session::~Session() = default;

namespace {

// -v: every request and how it ended, on standard error.
setup::RequestLog::LineSink RequestLogOf(const SessionOptions& options) {
    // Without -v the sink is empty, so no request log is kept.
    if (!options.verbose) {
        return {};
    }
    return [](const std::string& line) { std::cerr << "kxtfw: " << line << '\n'; };
}

}  // namespace

std::unique_ptr<Session> Session::Create(const SessionOptions& options, CommandReport& report,
                                         std::string& error) {
    // The constructor is private, so std::make_unique cannot reach it from here; the session is
    // built with new inside its own member instead.
    std::unique_ptr<Session> session(new Session(report));
    session->ui_.verbose = options.verbose;
    session->interruptions_ = options.interruptions;
    // A recorder is only passed on when --record named a file; a recorder given without one is
    // ignored.
    recording::Recorder* recorder = options.record.empty() ? nullptr : options.recorder;
    session->setup_ = setup::ProgramSetup::Create({.emulate = options.emulate,
                                                   .trace = options.trace,
                                                   .saveFlash = options.saveFlash,
                                                   .emulateState = options.emulateState,
                                                   .firmwareDir = options.firmwareDir,
                                                   .backupsDir = options.backupsDir,
                                                   .realTime = options.realTime,
                                                   .record = recorder,
                                                   .replay = options.replay,
                                                   .requestLog = RequestLogOf(options),
                                                   .interpose = options.interpose},
                                                  error);
    // ProgramSetup::Create has already filled `error`; the partly built session is dropped.
    if (!session->setup_) {
        return nullptr;
    }
    WarnRefusedImages(report, session->setup_->Firmware());
    // platform_ is declared after setup_ and ui_, so it is destroyed before the objects it was
    // made from.
    session->platform_ = std::make_unique<os::Platform>(session->setup_->MakePlatform(session->ui_));
    if (recorder != nullptr) {
        recorder->KeepSerials(options.recordSerials);
        recorder->Describe("kxtfw", resources::VersionText("kxtfw", session->setup_->Firmware()),
                           session->platform_->Firmware().StandInImages(),
                           session->platform_->Scsi().Emulated());
    }
    return session;
}

bool Session::Finish(CommandReport& report) {
    const os::Result finished = setup_->Finish();
    // The written files are reported before the failure check, so a user still learns which files
    // were written when a later one could not be.
    for (const setup::WrittenFile& file : setup_->Written()) {
        report.Wrote(file.role, file.path);
    }
    if (!finished) {
        report.Fail(finished);
        return false;
    }
    return true;
}

namespace {

// Shown once, from the signal handler, while the flash is being changed. It cannot
// know how far the work has come: the bound it gives is each command's own timeout.
std::string HeldNotice() {
    // The bound comes from the wire layout's chip-erase timeout, so the notice follows that
    // constant if it changes.
    return "\nkxtfw: asked to stop while the flash is being changed. Stopping now could leave "
           "the bridge unable to start, so the running write, its check and the bridge's reset "
           "are finished first (seconds on a bridge that answers; each command gives up after "
           "at most " +
           std::to_string(device::wire::kChipEraseTimeoutSeconds) +
           " s), then kxtfw stops and names the backup.\n";
}

}  // namespace

std::optional<StoppedFlashWork> ChangeFlash(Session& session, const std::function<void()>& work) {
    os::Interruptions* interruptions = session.Interruptions();
    {
        const os::HeldInterruptions held(interruptions, HeldNotice());
        // A signal that was already ending the program refuses the hold; with no signal to name,
        // the stop is reported as an interrupt.
        if (held.Refused()) {
            return StoppedFlashWork{.interruption = interruptions->Asked().value_or(
                                        os::Interruption::Interrupt),
                                    .begun = false};
        }
        // The work runs inside the hold's scope, so the signal is released only after it returns,
        // and the check below sees whatever came meanwhile.
        work();
    }
    // A null pointer means signals are not held, so no interruption can be reported.
    const auto asked = interruptions != nullptr ? interruptions->Asked() : std::nullopt;
    if (!asked) {
        return std::nullopt;
    }
    return StoppedFlashWork{.interruption = *asked, .begun = true};
}

ExitStatus EndInterrupted(CommandReport& report, StoppedFlashWork stopped) {
    const std::string signal = os::NameOf(stopped.interruption);
    report.Fail(os::Result::Failure(
        os::FailureKind::Interrupted,
        stopped.begun ? signal + " came while the flash was being changed; that work was "
                                 "finished first, then kxtfw stopped"
                      : signal + " came before the flash was changed; kxtfw stopped without "
                                 "sending anything to change it"));
    switch (stopped.interruption) {
        case os::Interruption::HangUp:
            return ExitStatus::HungUp;
        case os::Interruption::Interrupt:
            return ExitStatus::Interrupted;
        case os::Interruption::Terminate:
            return ExitStatus::Terminated;
    }
    // Reached only for a value outside the three enumerators; it ends as an interrupt.
    return ExitStatus::Interrupted;
}

ExitStatus RunInSession(const SessionOptions& options, CommandReport& report,
                        const std::function<ExitStatus(Session&)>& command) {
    std::string error;
    std::unique_ptr<Session> session = Session::Create(options, report, error);
    if (!session) {
        return Refuse(report, error);
    }
    ExitStatus status = command(*session);
    // Finish runs whatever the command returned; a failure to write the files only turns a success
    // into a failure and leaves any other status as it was.
    if (!session->Finish(report) && status == ExitStatus::Success) {
        status = ExitStatus::Failure;
    }
    return status;
}

std::string ShellWord(const std::string& word) {
    // An empty word is never plain, so it comes back as two quotes and the shell still sees an
    // argument.
    const bool plain =
        !word.empty() &&
        word.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:=+,@%") ==
            std::string::npos;
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string CommandLine(const SessionOptions& options, std::string_view command) {
    std::string line = "kxtfw";
    if (!options.emulate.empty()) {
        line += " --emulate " + ShellWord(options.emulate);
    }
    // The suggested command acts on the same emulated host, as it is after this run.
    if (!options.emulateState.empty()) {
        line += " --emulate-state " + ShellWord(options.emulateState);
    }
    // The same pace as the run that suggests the command.
    if (options.realTime) {
        line += " --real-time";
    }
    // The images decide whether a real device may be written, so they come along.
    if (!options.firmwareDir.empty()) {
        line += " --firmware-dir " + ShellWord(options.firmwareDir);
    }
    return line + ' ' + std::string(command);
}

void WarnRefusedImages(CommandReport& report, const resources::ImagesInUse& images) {
    for (const resources::RefusedImage& refused : images.Folder().refused) {
        report.Warn(refused.file.string() + ": not used: " + refused.reason);
    }
}

std::string PermissionHint(const os::Platform& platform) {
    return platform.Scsi().PermissionAdvice();
}

ExitStatus ReportFailure(CommandReport& report, const os::Platform& platform,
                         const os::Result& failure) {
    // app::AdviceFor picks the advice for this failure on this platform.
    report.Fail(failure, app::AdviceFor(failure, platform));
    return StatusOf(failure);
}

}  // namespace kxt::cli
