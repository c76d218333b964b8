/*
 * Reports one command's outcome either as text on the terminal or as a single JSON document on
 * standard output. OnRun's callback merges the options given before the command with the command's
 * own, builds a CommandReport, runs the work with it, then calls Finish, which prints the document
 * in JSON mode and returns the exit code. In JSON mode, messages, warnings, the failure and
 * written files collect in arrays of the report. Otherwise each is printed at once as a "kxtfw: "
 * line on standard error, and a failure already shown by an error box is not repeated.
 */
#include "cli/CommandReport.h"

#include <algorithm>
#include <iostream>

#include "app/FailureKinds.h"
#include "os/DisplayText.h"

namespace kxt::cli {

// A named format wins. Anything else, in practice the empty default since --progress accepts only
// the three names, gives none with --json and text without it.
ProgressFormat OutputOptions::Progress() const {
    if (progress == "json")
        return ProgressFormat::Json;
    if (progress == "none")
        return ProgressFormat::None;
    if (progress == "text")
        return ProgressFormat::Text;
    return json ? ProgressFormat::None : ProgressFormat::Text;
}

void AddOutputOptions(CLI::App& command, OutputOptions& options, bool withProgress) {
    command.add_flag("--json", options.json,
                     "Print one JSON document on standard output instead of text (docs/json.md)");
    if (withProgress) {
        command
            .add_option("--progress", options.progress,
                        "How progress is shown on standard error: a bar or lines of text (the "
                        "default), JSON lines (docs/json.md), or nothing (the default with --json) "
                        "(FORMAT: text, json, none)")
            ->check(CLI::IsMember({"text", "json", "none"}))
            ->option_text("FORMAT");
    }
}

OutputOptions& ProgramOutputOptions() {
    static OutputOptions beforeTheCommand;
    return beforeTheCommand;
}

namespace {

// Merges the program's options into the command's own. Either --json turns JSON on, and the
// program's --progress is used only when the command gave none. For example, "kxtfw --progress
// json scan --json" ends with json on and progress "json".
OutputOptions WithProgramOptions(OutputOptions own) {
    const OutputOptions& program = ProgramOutputOptions();
    own.json = own.json || program.json;
    if (own.progress.empty()) own.progress = program.progress;
    return own;
}

}  // namespace

CommandReport::CommandReport(std::string command, OutputOptions options)
    : command_(std::move(command)), options_(std::move(options)) {}

std::ostream& CommandReport::Out() {
    // discarded_ has no stream buffer, so whatever a command prints there fails quietly and never
    // reaches the terminal.
    return Json() ? discarded_ : std::cout;
}

void CommandReport::Message(std::string_view text, std::string_view caption, os::MessageIcon icon) {
    if (Json()) {
        messages_.push_back(
            {{"caption", caption}, {"error", icon == os::MessageIcon::Error}, {"text", text}});
        return;
    }
    // Error boxes are remembered so that Fail can stay silent when a box has already said the same
    // reason.
    if (icon == os::MessageIcon::Error) {
        errorBoxes_.emplace_back(text);
    }
    // The box's own words, as a line of this program; the window's texts may end
    // their lines themselves.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::cerr << "kxtfw: " << os::DisplayText(text, os::LineBreaks::Kept) << '\n';
}

void CommandReport::Warn(const std::string& text) {
    if (Json()) {
        warnings_.push_back(text);
        return;
    }
    std::cerr << "kxtfw: " << os::DisplayText(text, os::LineBreaks::Kept) << '\n';
}

void CommandReport::Fail(const os::Result& failure, const std::optional<std::string>& advice) {
    if (Json()) {
        // When no advice is given, the "advice" field is null rather than absent.
        if (error_.is_null()) {
            error_ = {{"kind", app::RowOf(failure.Kind()).name},
                      {"reason", failure.Reason()},
                      {"advice",
                       advice ? nlohmann::ordered_json(*advice) : nlohmann::ordered_json(nullptr)}};
        }
        return;
    }
    // This is a substring test: a box "cannot open /dev/sg1: busy" suppresses a reason "busy",
    // along with its advice. An empty reason matches any error box.
    const bool said = std::ranges::any_of(errorBoxes_, [&failure](const std::string& box) {
        return box.find(failure.Reason()) != std::string::npos;
    });
    if (said) {
        return;
    }
    std::cerr << "kxtfw: " << os::DisplayText(failure.Reason(), os::LineBreaks::Kept) << '\n';
    if (advice) {
        std::cerr << "kxtfw: " << os::DisplayText(*advice, os::LineBreaks::Kept) << '\n';
    }
}

void CommandReport::Wrote(std::string_view role, const std::filesystem::path& path) {
    const std::filesystem::path absolute = AbsolutePath(path);
    if (Json()) {
        files_.push_back({{"role", role}, {"path", absolute.string()}});
        return;
    }
    std::cerr << "kxtfw: wrote the " << role << " to " << os::DisplayText(absolute.string())
              << '\n';
}

int CommandReport::Finish(ExitStatus status) {
    if (Json()) {
        // These four fields lead the document. update then adds the command's Data and overwrites
        // any of them that Data also names. The four arrays and "error" are assigned last, so the
        // report's own values win over Data's.
        nlohmann::ordered_json document = {
            {"schema", kJsonSchemaVersion},
            {"command",
             command_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(command_)},
            {"status", RowOf(status).name},
            {"exitStatus", Code(status)}};
        document.update(document_);
        document["error"] = error_;
        document["messages"] = messages_;
        document["warnings"] = warnings_;
        document["files"] = files_;
        // Names from devices and file systems need not be UTF-8: such a byte is
        // replaced, not taken for a reason to fail the whole document.
        std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n'
                  << std::flush;
    }
    // The code is returned in both modes, so the caller's exit status never depends on the output
    // format.
    return Code(status);
}

std::filesystem::path AbsolutePath(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the absolute path cannot be formed, the given path is kept, but it is still normalized
    // lexically.
    return (error ? path : absolute).lexically_normal();
}

ExitStatus Refuse(CommandReport& report, std::string reason) {
    report.Fail(os::Result::Failure(os::FailureKind::Usage, std::move(reason)));
    return ExitStatus::Usage;
}

void OnRun(CLI::App& command, std::string name, std::shared_ptr<OutputOptions> output,
           int& exitStatus, std::function<ExitStatus(CommandReport&)> work) {
    // The shared_ptr keeps the options alive after the adding function returns, and they are read
    // only when the callback runs, after parsing. exitStatus is captured by reference and must
    // outlive the App's run.
    command.callback([name = std::move(name), output, &exitStatus, work = std::move(work)] {
        CommandReport report(name, WithProgramOptions(*output));
        exitStatus = report.Finish(work(report));
    });
}

}  // namespace kxt::cli
