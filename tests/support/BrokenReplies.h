#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/BridgeChip.h"
#include "tests/support/InterceptingPassThrough.h"

namespace kxt::testing {

// How a real kernel hands back a read the device did not answer in full: the
// request completes, with nothing transferred and CHECK CONDITION, ILLEGAL REQUEST
// (a rejected command), or with fewer bytes than asked.
enum class Broken { NoData, Short };

// Passes every request on to the emulated bus; the chosen occurrence of one command
// (counted from when it was armed) comes back broken. The command still reaches the
// device, so the bus logs it.
class BrokenReplies final : public InterceptingPassThrough {
  public:
    using InterceptingPassThrough::InterceptingPassThrough;

    void Arm(std::string command, int occurrence, Broken how) {
        command_ = std::move(command);
        occurrence_ = occurrence;
        how_ = how;
        seen_ = 0;
    }

  private:
    os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) override {
        if (!Hits(command)) {
            return device.Submit(command);
        }
        std::vector<std::uint8_t> scratch(command.dataIn.size());
        os::ScsiCommand diverted = command;
        diverted.dataIn = scratch;
        os::ScsiCompletion completion = device.Submit(diverted);
        if (how_ == Broken::NoData) {
            completion.transferred = 0;
            completion.scsiStatus = os::kScsiStatusCheckCondition;
            completion.sense = os::SenseCode{5, 0x24, 0x00};
            return completion;
        }
        const std::size_t half = scratch.size() / 2;
        std::copy_n(scratch.begin(), half, command.dataIn.begin());
        completion.transferred = static_cast<std::int32_t>(half);
        return completion;
    }

    bool Hits(const os::ScsiCommand& command) {
        if (command_.empty() ||
            emulator::CommandName(emulator::DecodeCommand(command.cdb)) != command_) {
            return false;
        }
        return ++seen_ == occurrence_;
    }

    std::string command_;
    int occurrence_ = 0;
    Broken how_ = Broken::NoData;
    int seen_ = 0;
};

}  // namespace kxt::testing
