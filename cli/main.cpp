#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/BackupsCommand.h"
#include "cli/CommandReport.h"
#include "cli/DumpCommand.h"
#include "cli/ExitStatus.h"
#include "cli/IdentifyCommand.h"
#include "cli/InspectCommand.h"
#include "cli/ListCommand.h"
#include "cli/RdCommand.h"
#include "cli/ScanCommand.h"
#include "cli/Session.h"
#include "cli/StandardOutputCopy.h"
#include "cli/UpdateCommand.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "os/linux/SignalInterruptions.h"
#include "recording/Recorder.h"
#include "resources/VersionText.h"
#include "setup/CommandLineChecks.h"
#include "setup/EmulateStateOption.h"

namespace {

// The command the parser had reached: "rd" for "kxtfw rd backup ...".
std::string CommandReached(const CLI::App& app) {
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->parsed())
            return command->get_name();
    }
    return {};
}

// A word where a command belongs that names none: said with the commands there are.
std::optional<std::string> UnknownCommand(const CLI::App& app) {
    const std::vector<std::string> left = app.remaining();
    if (!CommandReached(app).empty() || left.empty() || left.front().starts_with('-')) {
        return std::nullopt;
    }
    std::string commands;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands += (commands.empty() ? "" : ", ") + command->get_name();
    }
    return "unknown command \"" + left.front() + "\"; the commands: " + commands;
}

// A command line the parser refused: its message (or the help and version, which
// end the parse too) and our status for it; with --json one document that says why.
int ParseRefused(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const kxt::cli::ExitStatus status = kxt::cli::StatusOfParse(error.get_exit_code());
    const bool json = std::any_of(
        argv + 1, argv + argc, [](const char* arg) { return std::string_view(arg) == "--json"; });
    if (status == kxt::cli::ExitStatus::Success || !json) {
        app.exit(error);
        return kxt::cli::Code(status);
    }
    kxt::cli::CommandReport report(CommandReached(app),
                                   kxt::cli::OutputOptions{.json = true, .progress = {}});
    report.Fail(kxt::os::Result::Failure(kxt::os::FailureKind::Usage, error.what()));
    return report.Finish(status);
}

int ParseEnded(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    if (const auto unknown = UnknownCommand(app)) {
        return ParseRefused(app, CLI::ValidationError(*unknown), argc, argv);
    }
    return ParseRefused(app, error, argc, argv);
}

// The command and its arguments as the user typed them ("update --yes"): from the
// first word that names a command.
std::vector<std::string> CommandWords(const CLI::App& app, int argc, char** argv) {
    const std::vector<const CLI::App*> commands = app.get_subcommands({});
    char** first = std::find_if(argv + 1, argv + argc, [&](const char* arg) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const CLI::App* command) { return command->get_name() == arg; });
    });
    return {first, argv + argc};
}

// Ends the recording with how the run ended and writes it; a recording that cannot be
// written makes a successful run a failed one, as a trace does.
int WriteRecording(kxt::recording::Recorder& recorder, const std::string& file, int exitStatus,
                   std::string output, std::string signal) {
    recorder.End({.exitStatus = exitStatus,
                  .standardOutput = std::move(output),
                  .signal = std::move(signal)});
    kxt::os::linux_impl::LinuxFileWriter files;
    if (const kxt::os::Result written = recorder.WriteTo(files, file); !written) {
        std::cerr << "kxtfw: " << written.Reason() << '\n';
        return exitStatus == 0 ? kxt::cli::Code(kxt::cli::ExitStatus::Failure) : exitStatus;
    }
    std::cerr << "kxtfw: wrote the recording to " << file << '\n';
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kxtfw: firmware update utility for Kavrix USB-to-SATA bridges"};
    kxt::setup::PrefixParseErrors(app, "kxtfw");
    app.require_subcommand(1);
    // The program's own options are taken after the command as well as before it:
    // every command is added after this and inherits it.
    app.fallthrough();
    kxt::cli::SessionOptions options;
    kxt::recording::Recorder recorder;
    options.recorder = &recorder;
    const kxt::cli::StandardOutputCopy output;
    // Signals end the program at once, except while a flash is being changed.
    kxt::os::linux_impl::SignalInterruptions interruptions;
    options.interruptions = &interruptions;
    app.add_option("--emulate", options.emulate, "Use the emulated devices of a scenario file")
        ->check(CLI::ExistingFile)
        ->option_text("SCENARIO.json");
    app.add_option("--trace", options.trace, "Write the emulated devices' command log to FILE")
        ->option_text("FILE");
    app.add_option("--save-flash", options.saveFlash, "Save each emulated flash into DIR at exit")
        ->option_text("DIR");
    kxt::setup::AddEmulateStateOption(app, options.emulateState);
    app.add_flag("--real-time", options.realTime,
                 "With --emulate: emulated devices take the time their timing model says, "
                 "so progress moves as on a real bridge");
    app.add_option_function<std::string>(
           "--record",
           [&](const std::string& file) {
               options.record = file;
               // A signal that ends the program outside flash work leaves the recording too.
               interruptions.SetLastWords([&recorder, &output, file](kxt::os::Interruption why) {
                   static_cast<void>(WriteRecording(recorder, file, kxt::os::ExitStatusOf(why),
                                                    output.Text(), kxt::os::NameOf(why)));
               });
           },
           "Record the devices' listing, every request and its answer, and how the run "
           "ended into FILE (docs/recording.md)")
        ->option_text("FILE");
    app.add_flag("--record-serials", options.recordSerials,
                 "With --record: keep serial numbers as they are instead of hashing them");
    app.add_option("--replay", options.replay,
                   "Let the devices of a recording answer instead of the kernel's")
        ->check(CLI::ExistingFile)
        ->option_text("RECORDING.json");
    app.add_flag("-v,--verbose", options.verbose,
                 "Show every request to the devices and how it ended, and debug traces, on "
                 "standard error");
    kxt::cli::AddOutputOptions(app, kxt::cli::ProgramOutputOptions(), true);
    app.add_option("--firmware-dir", options.firmwareDir,
                   "Use the firmware images of DIR (laid out as TYPE/NAME.bin) before the "
                   "built-in ones")
        ->check(kxt::setup::ExistingFolder())
        ->option_text("DIR");
    app.add_option("--backups-dir", options.backupsDir,
                   "Keep the backups taken before each write in DIR (yours alone) instead of "
                   "the user's backup folder; backups and restore look there too")
        ->option_text("DIR");
    // After --firmware-dir, whose value it names the images of: options take their
    // values in the order they were added.
    app.set_version_flag("--version", [&options] {
        const kxt::os::linux_impl::LinuxFileReader reader;
        return kxt::resources::VersionText(
            "kxtfw", kxt::resources::LoadImagesInUse(reader, options.firmwareDir));
    });

    int exitStatus = 0;
    kxt::cli::AddIdentifyCommand(app, options, exitStatus);
    kxt::cli::AddListCommand(app, options, exitStatus);
    kxt::cli::AddInspectCommand(app, options, exitStatus);
    kxt::cli::AddDumpCommand(app, options, exitStatus);
    kxt::cli::AddScanCommand(app, options, exitStatus);
    kxt::cli::AddUpdateCommand(app, options, exitStatus);
    kxt::cli::AddRdCommand(app, options, exitStatus);
    kxt::cli::AddBackupsCommand(app, options, exitStatus);
    kxt::cli::AddRestoreCommand(app, options, exitStatus);
    // Only the program's own help, not each command's: set after the commands.
    app.footer(kxt::cli::ExitStatusHelp());
    recorder.SetCommand(CommandWords(app, argc, argv));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseEnded(app, error, argc, argv);
    }
    if (!options.record.empty()) {
        // Last words that have begun write the recording themselves and end the
        // program; otherwise a signal that comes now waits for this write.
        const kxt::os::HeldInterruptions held(&interruptions, {});
        if (held.Refused()) {
            return exitStatus;
        }
        return WriteRecording(recorder, options.record, exitStatus, output.Text(), {});
    }
    return exitStatus;
}
