#include "app/FailureAdvice.h"

namespace kxt::app {
namespace {

constexpr const char* kNoFirmwareAdvice =
    "This build carries no vendor firmware for the chip: build the program with "
    "-DKXT_FIRMWARE_DIR=<directory of the vendor's images>.";
constexpr const char* kDeviceGoneAdvice =
    "The device left the bus: plug it in again and start once more.";
constexpr const char* kOneUnexamined = "The device ";
constexpr const char* kManyUnexamined = "The devices ";
constexpr const char* kUnexamined = " could not be examined: ";

bool Actionable(os::FailureKind kind) {
    switch (kind) {
        case os::FailureKind::PermissionDenied:
        case os::FailureKind::AuthorisationRefused:
        case os::FailureKind::DeviceGone:
        case os::FailureKind::NoFirmware:
        case os::FailureKind::StandInFirmware: return true;
        default: return false;
    }
}

}  // namespace

std::optional<std::string> AdviceFor(const os::Result& failure, const os::Platform& platform) {
    switch (failure.Kind()) {
        case os::FailureKind::PermissionDenied:
        case os::FailureKind::AuthorisationRefused: return platform.Scsi().PermissionAdvice();
        case os::FailureKind::DeviceGone: return kDeviceGoneAdvice;
        case os::FailureKind::NoFirmware: return kNoFirmwareAdvice;
        default: return std::nullopt;
    }
}

std::optional<std::string> ActionableMessage(const os::Result& failure, const os::Platform& platform) {
    if (failure || !Actionable(failure.Kind())) {
        return std::nullopt;
    }
    std::string message = failure.Reason();
    if (const auto advice = AdviceFor(failure, platform)) {
        message += "\n\n" + *advice;
    }
    return message;
}

std::string UnexaminedMessage(std::span<const os::RefusedPath> refused, const os::Platform& platform) {
    std::string paths;
    for (const os::RefusedPath& device : refused) {
        paths += (paths.empty() ? "" : ", ") + device.path;
    }
    const std::string reason = refused.empty() ? std::string() : refused.back().reason;
    return (refused.size() == 1 ? kOneUnexamined : kManyUnexamined) + paths + kUnexamined + reason +
           ".\n\n" + platform.Scsi().PermissionAdvice();
}

}  // namespace kxt::app
