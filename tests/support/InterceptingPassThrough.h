#pragma once

#include <memory>
#include <vector>

#include "os/ScsiPassThrough.h"

namespace kxt::testing {

// A pass-through in front of another (the emulated bus): every request its handles
// receive goes to Intercept, which decides what reaches the device and what the
// caller sees.
class InterceptingPassThrough : public os::ScsiPassThrough {
  public:
    explicit InterceptingPassThrough(os::ScsiPassThrough& inner) : inner_(inner) {}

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

  protected:
    // Sends the command on through `device` (or not) and returns the completion.
    virtual os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) = 0;

  private:
    class Handle final : public os::ScsiHandle {
      public:
        Handle(InterceptingPassThrough& owner, std::unique_ptr<os::ScsiHandle> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
            return owner_.Intercept(*inner_, command);
        }

      private:
        InterceptingPassThrough& owner_;
        std::unique_ptr<os::ScsiHandle> inner_;
    };

    os::ScsiPassThrough& inner_;
};

}  // namespace kxt::testing
