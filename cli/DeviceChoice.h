#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "os/DevicePath.h"
#include "cli/Session.h"
#include "os/Platform.h"

// How every command that works on one device is told which: `--device N`, N as
// `kxtfw list` numbers the USB storage devices (the same device has the same number
// in every command while the devices stay the same), or `--device PATH`, its node.
namespace kxt::cli {

// A device as a user names it: a whole number from 1 (given in decimal afterwards),
// or a node's path.
CLI::Validator DeviceChoice();

// Adds `--device` to `command`, checked by DeviceChoice().
CLI::Option* AddDeviceOption(CLI::App& command, std::string& given, const std::string& what);

// Why a choice names no device, in words for the user.
struct ChoiceRefusal {
    std::string text;
};

// Why a node `given` names cannot be one: no such node exists. Nothing for no
// choice, a number, an emulated device or a node that is there.
std::optional<ChoiceRefusal> MissingNode(const os::Platform& platform, const std::string& given);

// The node `given` names among `listed` (the USB storage devices in list order),
// or why it names none: a number beyond the list, a node that does not exist.
std::variant<os::DevicePath, ChoiceRefusal> NamedNode(const os::Platform& platform,
                                                      std::span<const os::DevicePath> listed,
                                                      const std::string& given);

// The node `given` names, listing the devices only when it is a number.
std::variant<os::DevicePath, ChoiceRefusal> GivenNode(os::Platform& platform,
                                                      const std::string& given);

// The device a command for one device works on: --device (`given`), else the one
// named as the command's argument (the older form, taken the same way), else the
// first emulated device; why none, naming `example` as the way to name one.
std::variant<os::DevicePath, ChoiceRefusal> TargetNode(Session& session, const std::string& given,
                                                       const std::string& argument,
                                                       const std::string& example);

// Whether two paths name the same node: the scan keeps paths in lower case.
bool SamePath(const os::DevicePath& one, const os::DevicePath& other);

// The number `kxtfw list` gives `path`; nothing when it is not listed.
std::optional<std::size_t> ListNumberOf(std::span<const os::DevicePath> listed,
                                        const os::DevicePath& path);

// A device as the messages that name a choice show it: "2 /dev/sg2", or the path
// alone when it is not listed.
std::string NumberedPath(std::span<const os::DevicePath> listed, const os::DevicePath& path);

}  // namespace kxt::cli
