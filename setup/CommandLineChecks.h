#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "os/linux/FolderCheck.h"

// What both programs' option parsers share beyond CLI11's own checks.
namespace kxt::setup {

// An option's folder: refused with what the name is instead (a file, a FIFO, a
// device node, nothing), where CLI11 would call anything but a folder a file.
inline CLI::Validator ExistingFolder() {
    return CLI::Validator(
        [](std::string& path) { return os::linux_impl::NotAFolder(path); }, "DIR", "FOLDER");
}

// The parser's refusals as the program's other errors are: every line starts with
// "PROGRAM: ".
inline void PrefixParseErrors(CLI::App& app, std::string program) {
    app.failure_message([program](const CLI::App* refusing, const CLI::Error& error) {
        const std::string text = CLI::FailureMessage::simple(refusing, error);
        std::string prefixed;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::size_t next = end == std::string::npos ? text.size() : end + 1;
            prefixed += program + ": " + text.substr(start, next - start);
            start = next;
        }
        if (!prefixed.empty() && prefixed.back() != '\n') {
            prefixed += '\n';
        }
        return prefixed;
    });
}

}  // namespace kxt::setup
