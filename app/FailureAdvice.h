#pragma once

#include <optional>
#include <span>
#include <string>

#include "os/Platform.h"
#include "os/Result.h"

// What the front ends tell a user about a failure that the user can do something
// about: missing permission, a refused authorisation, no firmware for the chip in
// this build, a stand-in build on real hardware, a device that left the bus.
namespace kxt::app {

// The advice alone, for a front end that shows the reason itself; nothing when the
// kind of failure leaves the user nothing to do (or the reason says it already).
std::optional<std::string> AdviceFor(const os::Result& failure, const os::Platform& platform);

// The reason followed by its advice, if any, for one message box.
std::string ReasonWithAdvice(const os::Result& failure, const os::Platform& platform);

// The same, only when the user can act on the failure.
std::optional<std::string> ActionableMessage(const os::Result& failure, const os::Platform& platform);

// Devices that a scan could not examine because the privileged helper was not
// authorised: which, why, and what to do.
std::string UnexaminedMessage(std::span<const os::RefusedPath> refused, const os::Platform& platform);

}  // namespace kxt::app
