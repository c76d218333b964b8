#include <CLI/CLI.hpp>

#include <algorithm>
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
#include "cli/UpdateCommand.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/SignalInterruptions.h"
#include "resources/VersionText.h"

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

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kxtfw: firmware update utility for Kavrix USB-to-SATA bridges"};
    app.require_subcommand(1);
    // The program's own options are taken after the command as well as before it:
    // every command is added after this and inherits it.
    app.fallthrough();
    kxt::cli::SessionOptions options;
    app.add_option("--emulate", options.emulate, "Use the emulated devices of a scenario file")
        ->check(CLI::ExistingFile)
        ->option_text("SCENARIO.json");
    app.add_option("--trace", options.trace, "Write the emulated devices' command log to FILE")
        ->option_text("FILE");
    app.add_option("--save-flash", options.saveFlash, "Save each emulated flash into DIR at exit")
        ->option_text("DIR");
    app.add_flag("--real-time", options.realTime,
                 "With --emulate: emulated devices take the time their timing model says, "
                 "so progress moves as on a real bridge");
    app.add_flag("-v,--verbose", options.verbose, "Show debug traces");
    kxt::cli::AddOutputOptions(app, kxt::cli::ProgramOutputOptions(), true);
    app.add_option("--firmware-dir", options.firmwareDir,
                   "Use the firmware images of DIR (laid out as TYPE/NAME.bin) before the "
                   "built-in ones")
        ->check(CLI::ExistingDirectory)
        ->option_text("DIR");
    // After --firmware-dir, whose value it names the images of: options take their
    // values in the order they were added.
    app.set_version_flag("--version", [&options] {
        const kxt::os::linux_impl::LinuxFileReader reader;
        return kxt::resources::VersionText(
            "kxtfw", kxt::resources::LoadImagesInUse(reader, options.firmwareDir));
    });
    // Signals end the program at once, except while a flash is being changed.
    kxt::os::linux_impl::SignalInterruptions interruptions;
    options.interruptions = &interruptions;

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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseEnded(app, error, argc, argv);
    }
    return exitStatus;
}
