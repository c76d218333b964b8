/*
 * Turns a --device value or a command argument into a device node. Text whose first character
 * after an optional '-' is a digit is a list number, and anything else is a path. Numbers are
 * checked by the validator at parse time and against the listed USB storage devices at run time.
 * Paths must exist, unless the SCSI layer is emulated. Paths compare without regard to case.
 */
#include "cli/DeviceChoice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

#include "cli/ListCommand.h"
#include "cli/NumberOption.h"

namespace kxt::cli {
namespace {

// A number, or what a user meant as one ("-1", "0x2"); anything else is a path.
bool MeantAsNumber(const std::string& text) {
    // "-1" and "0x2" count as numbers, so the number check rejects them instead of looking them up
    // as paths. A lone "-" has no digit after it and stays a path.
    const std::size_t first = text.starts_with('-') ? 1 : 0;
    return text.size() > first && std::isdigit(static_cast<unsigned char>(text[first])) != 0;
}

// Paths compare as the scan keeps them: in lower case.
os::DevicePath Lower(os::DevicePath path) {
    // Each char goes through unsigned char because tolower requires a value representable as
    // unsigned char.
    std::ranges::transform(path, path.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path;
}

}  // namespace

std::optional<ChoiceRefusal> MissingNode(const os::Platform& platform, const std::string& given) {
    // Under emulation no file is looked up, so any path passes here.
    if (given.empty() || MeantAsNumber(given) || platform.Scsi().Emulated()) {
        return std::nullopt;
    }
    std::error_code error;
    // symlink_status counts a dangling link as present. A lookup error leaves a status that
    // exists() rejects, so it reports the node as missing.
    if (std::filesystem::exists(std::filesystem::symlink_status(given, error))) {
        return std::nullopt;
    }
    return ChoiceRefusal{"no such device node: " + given + " (kxtfw list names the devices)"};
}

CLI::Validator DeviceChoice() {
    const CLI::Validator number = WholeNumber(1, std::numeric_limits<int>::max());
    // An empty string accepts the text. Numbers take the whole-number check from 1 upward, which
    // may rewrite them, while paths pass unchanged.
    return CLI::Validator(
        [number](std::string& text) { return MeantAsNumber(text) ? number(text) : std::string(); },
        "", "DeviceChoice");
}

CLI::Option* AddDeviceOption(CLI::App& command, std::string& given, const std::string& what) {
    return command
        .add_option("--device", given,
                    what + ": N as `kxtfw list` numbers the devices, or the device node "
                           "(e.g. /dev/sg1)")
        ->transform(DeviceChoice())
        ->option_text("N|PATH");
}

bool SamePath(const os::DevicePath& one, const os::DevicePath& other) {
    return Lower(one) == Lower(other);
}

std::optional<std::size_t> ListNumberOf(std::span<const os::DevicePath> listed,
                                        const os::DevicePath& path) {
    const auto found = std::ranges::find_if(
        listed, [&path](const os::DevicePath& node) { return SamePath(node, path); });
    if (found == listed.end()) return std::nullopt;
    // List numbers start at 1, so the first listed node is 1.
    return static_cast<std::size_t>(found - listed.begin()) + 1;
}

std::string NumberedPath(std::span<const os::DevicePath> listed, const os::DevicePath& path) {
    const auto number = ListNumberOf(listed, path);
    // Gives "2 /dev/sg2" for the second listed node, and the bare path when the node is not
    // listed.
    return number ? std::to_string(*number) + " " + path : path;
}

std::variant<os::DevicePath, ChoiceRefusal> NamedNode(const os::Platform& platform,
                                                      std::span<const os::DevicePath> listed,
                                                      const std::string& given) {
    if (const auto missing = MissingNode(platform, given)) {
        return *missing;
    }
    if (!MeantAsNumber(given)) {
        return os::DevicePath(given);
    }
    const auto number = std::stoul(given);
    if (listed.empty()) {
        return ChoiceRefusal{"--device " + given + ": no USB storage device found"};
    }
    // With three devices listed, "--device 4" is refused with "numbered 1 to 3".
    if (number > listed.size()) {
        return ChoiceRefusal{"--device " + given + ": the devices are numbered 1 to " +
                             std::to_string(listed.size()) + " (see kxtfw list)"};
    }
    // The number is 1-based, so "1" picks listed[0].
    return listed[number - 1];
}

std::variant<os::DevicePath, ChoiceRefusal> GivenNode(os::Platform& platform,
                                                      const std::string& given) {
    // Only a number needs the list, and listing asks every device.
    const std::vector<os::DevicePath> listed =
        MeantAsNumber(given) ? ListUsbStorage(platform).paths : std::vector<os::DevicePath>{};
    return NamedNode(platform, listed, given);
}

std::variant<os::DevicePath, ChoiceRefusal> TargetNode(Session& session, const std::string& given,
                                                       const std::string& argument,
                                                       const std::string& example) {
    // Both forms together are refused, even when they name the same device.
    if (!given.empty() && !argument.empty()) {
        return ChoiceRefusal{"name the device once: --device " + given + " or " + argument};
    }
    if (!given.empty() || !argument.empty()) {
        return GivenNode(session.Platform(), given.empty() ? argument : given);
    }
    // With no device named, the session's default path is used, if it has one.
    if (const std::optional<os::DevicePath> first = session.DefaultPath()) {
        return *first;
    }
    return ChoiceRefusal{"name a device, e.g. " + example};
}

}  // namespace kxt::cli
