/*
 * Turns a failed result into text a user can act on. Each function looks up the failure kind's row
 * with RowOf, which picks the platform's permission advice, the row's own text, or nothing.
 * ReasonWithAdvice builds on AdviceFor, and ActionableMessage on ReasonWithAdvice.
 */
#include "app/FailureAdvice.h"

#include "app/FailureKinds.h"

namespace kxt::app {
namespace {

constexpr const char* kOneUnexamined = "The device ";
constexpr const char* kManyUnexamined = "The devices ";
constexpr const char* kUnexamined = " could not be examined: ";

}  // namespace

std::optional<std::string> AdviceFor(const os::Result& failure, const os::Platform& platform) {
    const FailureKindRow& row = RowOf(failure.Kind());
    switch (row.advice) {
        case Advice::Access: return platform.Scsi().PermissionAdvice();
        case Advice::Text: return std::string(row.adviceText);
        case Advice::None: break;
    }
    return std::nullopt;
}

std::string ReasonWithAdvice(const os::Result& failure, const os::Platform& platform) {
    std::string message = failure.Reason();
    if (const auto advice = AdviceFor(failure, platform)) {
        message += "\n\n" + *advice;
    }
    return message;
}

std::optional<std::string> ActionableMessage(const os::Result& failure, const os::Platform& platform) {
    // A result that tests true is a success, so it gets no message, just like a kind whose row is
    // not actionable.
    if (failure || !RowOf(failure.Kind()).actionable) {
        return std::nullopt;
    }
    return ReasonWithAdvice(failure, platform);
}

std::string UnexaminedMessage(std::span<const os::RefusedPath> refused, const os::Platform& platform) {
    std::string paths;
    for (const os::RefusedPath& device : refused) {
        paths += (paths.empty() ? "" : ", ") + device.path;
    }
    // Only the last refused device's reason is shown: for paths "a, b", the reason is b's.
    const std::string reason = refused.empty() ? std::string() : refused.back().reason;
    // The singular opening is used only for exactly one device; zero or several take the plural.
    return (refused.size() == 1 ? kOneUnexamined : kManyUnexamined) + paths + kUnexamined + reason +
           ".\n\n" + platform.Scsi().PermissionAdvice();
}

}  // namespace kxt::app
