#pragma once

#include <optional>
#include <string>

#include "os/Interruptions.h"

namespace kxt::testing {

// Requests to stop that a test raises where it likes, taken as the signal handler
// takes them: kept, and told once, while held.
class RaisedInterruptions final : public os::Interruptions {
public:
    bool Hold(const std::string& notice) override {
        if (ending_) {
            return false;
        }
        holding_ = true;
        notice_ = notice;
        return true;
    }
    void Release() override { holding_ = false; }
    std::optional<os::Interruption> Asked() const override { return asked_; }

    bool Holding() const { return holding_; }
    // Outside held work the real program ends at once: a test raises only while held.
    void Raise(os::Interruption interruption) {
        if (!asked_) {
            asked_ = interruption;
            told += notice_;
        }
    }

    // A request outside held work, as the signal handler takes it when the program has
    // last words to say: the end has begun, and no hold is granted from now on.
    void BeginEnd(os::Interruption interruption) {
        ending_ = true;
        if (!asked_) {
            asked_ = interruption;
        }
    }

    std::string told;  // the notices shown

private:
    bool holding_ = false;
    bool ending_ = false;
    std::string notice_;
    std::optional<os::Interruption> asked_;
};

}  // namespace kxt::testing
