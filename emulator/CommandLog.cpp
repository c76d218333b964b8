/*
 * Turns logged requests into one-line text and picks requests out of a log by name. FormatLogLine
 * writes the virtual time, path, direction, name, command-block bytes and request settings, then
 * asks EndText for the ending word. EndText hands requests that came back from the device to
 * CompletionText.
 */
#include "emulator/CommandLog.h"

#include <cstdio>

namespace kxt::emulator {
namespace {

// A CHECK CONDITION is checked before the byte count, so a rejected request shows its sense even
// though nothing moved.
std::string CompletionText(const LoggedCommand& command) {
    char text[32];
    if (command.sense) {
        std::snprintf(text, sizeof text, "check %X/%02X/%02X", command.sense->key,
                      command.sense->asc, command.sense->ascq);
        return text;
    }
    // A negative count also reads as short; transferred -1 against length 16 gives "short -1/16",
    // and 12 of 16 gives "short 12/16".
    if (command.transferred < 0 ||
        static_cast<std::uint32_t>(command.transferred) < command.length) {
        return "short " + std::to_string(command.transferred) + "/" +
               std::to_string(command.length);
    }
    return "ok";
}

std::string EndText(const LoggedCommand& command) {
    switch (command.end) {
        case RequestEnd::Completed: return CompletionText(command);
        case RequestEnd::Failed: return "failed";
        case RequestEnd::TimedOut: return "timeout";
        case RequestEnd::Reset: return "reset";
    }
    // Reached only with a value outside the four enumerators, which then reads as a transport
    // failure.
    return "failed";
}

}  // namespace

std::string FormatLogLine(const LoggedCommand& command) {
    std::string line = std::to_string(command.time.count()) + "ms " + command.path + " " +
                       (command.direction == os::DataDirection::In ? "IN " : "OUT ") +
                       command.name;
    for (std::size_t i = 0; i < command.cdbLength; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", command.cdb[i]);
        line += byte;
    }
    line += " len=" + std::to_string(command.length) +
            " timeout=" + std::to_string(command.timeoutSeconds) + "s" +
            (command.exclusive ? " exclusive" : "") + " " + EndText(command);
    return line;
}

std::vector<LoggedCommand> CommandsNamed(const CommandLog& log, std::string_view name) {
    std::vector<LoggedCommand> named;
    for (const LoggedCommand& command : log) {
        if (command.name == name) {
            named.push_back(command);
        }
    }
    return named;
}

}  // namespace kxt::emulator
