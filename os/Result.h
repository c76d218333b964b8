#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace kxt::os {

// What a user can do about a failure. Front ends choose their advice by it; the
// reason text says the rest. What each kind means, its advice, JSON name and exit
// status: one row each in app/FailureKinds.h.
enum class FailureKind {
    None,
    Device,
    PermissionDenied,
    AuthorisationRefused,
    DeviceGone,
    NoFirmware,
    StandInFirmware,
    File,
    Usage,
    Internal,
    Interrupted,
};

// The verdict of an operation and, when it failed, why. Each layer that passes a
// failure up puts what it was doing in front of the reason, so the text reads from
// the outermost operation to the first cause:
// "reading the configuration block at 0xC000: ReadFlashBlock: the device rejected
// the command (sense 5/24/00)".
class [[nodiscard]] Result {
public:
    Result() = default;

    static Result Success() { return Result(); }
    static Result Failure(FailureKind kind, std::string reason) {
        return Result(kind == FailureKind::None ? FailureKind::Device : kind, std::move(reason));
    }
    static Result Failure(std::string reason) {
        return Failure(FailureKind::Device, std::move(reason));
    }

    bool Succeeded() const { return kind_ == FailureKind::None; }
    explicit operator bool() const { return Succeeded(); }
    FailureKind Kind() const { return kind_; }
    const std::string& Reason() const { return reason_; }

    // Puts `operation` in front of a failure's reason; a success stays as it is.
    Result& Within(std::string_view operation) & {
        if (!Succeeded() && !operation.empty()) {
            reason_ = reason_.empty() ? std::string(operation)
                                      : std::string(operation) + ": " + reason_;
        }
        return *this;
    }
    Result&& Within(std::string_view operation) && { return std::move(Within(operation)); }

private:
    Result(FailureKind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    FailureKind kind_ = FailureKind::None;
    std::string reason_;
};

// The one place where an exception becomes a result: runs `work` (which returns a
// Result) and turns whatever it throws into a failure of `operation`.
template <typename Work>
Result ResultOf(std::string_view operation, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        return Result::Failure(FailureKind::Internal, "out of memory").Within(operation);
    } catch (const std::exception& error) {
        return Result::Failure(FailureKind::Internal, error.what()).Within(operation);
    } catch (...) {
        return Result::Failure(FailureKind::Internal, "unexpected error").Within(operation);
    }
}

}  // namespace kxt::os
