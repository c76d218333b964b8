#pragma once

#include <optional>
#include <string>

namespace kxt::os {

// What asked the program to stop: the terminal's interrupt (Ctrl-C), a request to
// end (a logout, `kill`), or the terminal going away.
enum class Interruption { Interrupt, Terminate, HangUp };

// The status a program that ends for it exits with: 128 plus the signal's number,
// as a shell reports a process the signal ended.
constexpr int ExitStatusOf(Interruption interruption) {
    switch (interruption) {
        case Interruption::HangUp:
            return 129;
        case Interruption::Interrupt:
            return 130;
        case Interruption::Terminate:
            return 143;
    }
    return 130;
}

constexpr const char* NameOf(Interruption interruption) {
    switch (interruption) {
        case Interruption::HangUp:
            return "SIGHUP";
        case Interruption::Interrupt:
            return "SIGINT";
        case Interruption::Terminate:
            return "SIGTERM";
    }
    return "a signal";
}

// Requests to stop, as the program sees them. Outside held work a request ends the
// program at once. Work that must not be cut (an erase, a write, its check, a
// bridge's reset) is held: a request that comes then is kept, the user is told once
// (the notice given to Hold) why the program goes on, and the work's caller ends
// the program when the work is done.
class Interruptions {
public:
    virtual ~Interruptions() = default;
    // From now until Release(), requests are kept, not acted on. False when a request
    // has already begun to end the program: then the work must not begin at all, and
    // Asked() names the request.
    virtual bool Hold(const std::string& notice) = 0;
    virtual void Release() = 0;
    // The first request that came while held, or that refused a hold (it stays set
    // after Release()).
    virtual std::optional<Interruption> Asked() const = 0;
};

// Holds requests for as long as it lives, unless the program was already ending.
class HeldInterruptions {
public:
    HeldInterruptions(Interruptions* interruptions, const std::string& notice)
        : interruptions_(interruptions) {
        if (interruptions_ != nullptr && !interruptions_->Hold(notice)) {
            interruptions_ = nullptr;
            refused_ = true;
        }
    }
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;
    ~HeldInterruptions() {
        if (interruptions_ != nullptr) {
            interruptions_->Release();
        }
    }

    // True when the program was ending: the work must not begin.
    bool Refused() const { return refused_; }

private:
    Interruptions* interruptions_;
    bool refused_ = false;
};

}  // namespace kxt::os
