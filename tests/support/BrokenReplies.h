#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/BridgeChip.h"
#include "os/ScsiPassThrough.h"

namespace kxt::testing {

// How a real kernel hands back a read the device did not answer in full: the
// request completes, with nothing transferred and CHECK CONDITION, ILLEGAL REQUEST
// (a rejected command), or with fewer bytes than asked.
enum class Broken { NoData, Short };

// Passes every request on to the emulated bus; the chosen occurrence of one command
// (counted from when it was armed) comes back broken. The command still reaches the
// device, so the bus logs it.
class BrokenReplies final : public os::ScsiPassThrough {
  public:
    explicit BrokenReplies(os::ScsiPassThrough& inner) : inner_(inner) {}

    void Arm(std::string command, int occurrence, Broken how) {
        command_ = std::move(command);
        occurrence_ = occurrence;
        how_ = how;
        seen_ = 0;
    }

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override {
        os::OpenResult result = inner_.Open(path, mode);
        if (result.handle) {
            result.handle = std::make_unique<Handle>(*this, std::move(result.handle));
        }
        return result;
    }
    std::vector<os::DevicePath> PermissionDenials() const override {
        return inner_.PermissionDenials();
    }
    bool Emulated() const override { return inner_.Emulated(); }

  private:
    class Handle final : public os::ScsiHandle {
      public:
        Handle(BrokenReplies& owner, std::unique_ptr<os::ScsiHandle> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
            if (!owner_.Hits(command)) {
                return inner_->Submit(command);
            }
            std::vector<std::uint8_t> scratch(command.dataIn.size());
            os::ScsiCommand diverted = command;
            diverted.dataIn = scratch;
            os::ScsiCompletion completion = inner_->Submit(diverted);
            if (owner_.how_ == Broken::NoData) {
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

      private:
        BrokenReplies& owner_;
        std::unique_ptr<os::ScsiHandle> inner_;
    };

    bool Hits(const os::ScsiCommand& command) {
        if (command_.empty() ||
            emulator::CommandName(emulator::DecodeCommand(command.cdb)) != command_) {
            return false;
        }
        return ++seen_ == occurrence_;
    }

    os::ScsiPassThrough& inner_;
    std::string command_;
    int occurrence_ = 0;
    Broken how_ = Broken::NoData;
    int seen_ = 0;
};

}  // namespace kxt::testing
