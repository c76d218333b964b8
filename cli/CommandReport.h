#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/ExitStatus.h"
#include "os/Result.h"
#include "os/UiServices.h"

// What every command shares in reporting its outcome: human text on the terminal,
// or with --json one document on standard output (docs/json.md), and the exit
// status of the table in ExitStatus.h. A command adds its own facts to the
// document and prints its own lines through Out(); the rest (message boxes,
// warnings, the failure and its advice, the files written) goes through here.
namespace kxt::cli {

// The version of the documents and progress lines; docs/kxtfw.schema.json
// describes it. Raised when a field changes meaning or goes away.
inline constexpr int kJsonSchemaVersion = 1;

enum class ProgressFormat { Text, Json, None };

// The output options of one command.
struct OutputOptions {
    bool json = false;
    std::string progress;  // "text", "json", "none"; empty: text, none with --json

    ProgressFormat Progress() const;
};

// Adds --json, and --progress to a command that shows progress.
void AddOutputOptions(CLI::App& command, OutputOptions& options, bool withProgress);

// --json and --progress given before the command ("kxtfw --json scan"): the
// program adds them to itself; every command's own, given after it, adds to them.
OutputOptions& ProgramOutputOptions();

class CommandReport {
public:
    CommandReport(std::string command, OutputOptions options);

    bool Json() const { return options_.json; }
    const OutputOptions& Options() const { return options_; }

    // Standard output for the human text; in JSON mode nothing printed there
    // reaches the terminal (the document carries the same facts).
    std::ostream& Out();
    // A message box of the window: its text as plain lines on standard error, or
    // an entry of "messages" (a "message" line with --progress=json).
    void Message(std::string_view text, std::string_view caption, os::MessageIcon icon);
    // "kxtfw: TEXT" on standard error, or an entry of "warnings" (a "warning"
    // line with --progress=json).
    void Warn(const std::string& text);
    // Why the command failed, and what the user can do about it: on standard
    // error (unless an error box has said it already), or as "error" (an "error"
    // line with --progress=json). The first failure is the one the document keeps.
    void Fail(const os::Result& failure, const std::optional<std::string>& advice = std::nullopt);
    // A file the command wrote, named by its absolute path: on standard error
    // ("kxtfw: wrote the ROLE to PATH"), or an entry of "files" (a "file" line
    // with --progress=json).
    void Wrote(std::string_view role, const std::filesystem::path& path);

    // The command's own fields of the document.
    nlohmann::ordered_json& Data() { return document_; }

    // Prints the document (JSON mode) and gives the status's code.
    int Finish(ExitStatus status);

private:
    // Without a document, --progress=json makes the notices on standard error
    // progress lines of their own ("message", "warning", "error", "file").
    bool ProgressLines() const { return !Json() && options_.Progress() == ProgressFormat::Json; }

    std::string command_;
    OutputOptions options_;
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
    nlohmann::ordered_json messages_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json warnings_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json files_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json error_ = nullptr;
    std::vector<std::string> errorBoxes_;  // shown on the terminal already
    std::ostream discarded_{nullptr};
};

// The path a file has for the user: absolute, without "." and "..".
std::filesystem::path AbsolutePath(const std::filesystem::path& path);

// A request the command cannot carry out as asked: reported as a usage failure.
ExitStatus Refuse(CommandReport& report, std::string reason);

// Sets the command's callback: runs `work` with a report for `name` and puts its
// exit status into `exitStatus`.
void OnRun(CLI::App& command, std::string name, std::shared_ptr<OutputOptions> output,
           int& exitStatus, std::function<ExitStatus(CommandReport&)> work);

}  // namespace kxt::cli
