#pragma once

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/BridgeChip.h"
#include "os/ScsiPassThrough.h"

namespace kxt::testing {

// The kernel as a process without CAP_SYS_RAWIO meets it, in front of a real
// pass-through: SG_IO refuses the vendor opcodes with EPERM while standard
// commands such as INQUIRY pass; with `refuseOpens` the node's mode keeps the user
// out altogether (EACCES). Notes what it refused, by command name.
class KernelWithoutRawIo final : public os::ScsiPassThrough {
public:
    KernelWithoutRawIo(os::ScsiPassThrough& kernel, bool refuseOpens)
        : kernel_(kernel), refuseOpens_(refuseOpens) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override {
        if (refuseOpens_) {
            return {nullptr, EACCES};
        }
        os::OpenResult opened = kernel_.Open(path, mode);
        if (opened.handle) {
            opened.handle = std::make_unique<Handle>(std::move(opened.handle), *this);
        }
        return opened;
    }
    std::vector<os::DevicePath> PermissionDenials() const override { return {}; }
    bool Emulated() const override { return kernel_.Emulated(); }

    std::vector<std::string> Refused() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    std::size_t Submitted() const {
        std::lock_guard lock(mutex_);
        return submitted_;
    }

private:
    class Handle final : public os::ScsiHandle {
    public:
        Handle(std::unique_ptr<os::ScsiHandle> inner, KernelWithoutRawIo& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
            if (!owner_.Allow(command)) {
                return os::ScsiCompletion{.completed = false, .errorCode = EPERM};
            }
            return inner_->Submit(command);
        }

    private:
        std::unique_ptr<os::ScsiHandle> inner_;
        KernelWithoutRawIo& owner_;
    };

    bool Allow(const os::ScsiCommand& command) {
        std::lock_guard lock(mutex_);
        ++submitted_;
        const std::uint8_t opcode = command.cdb.empty() ? 0 : command.cdb[0];
        if (opcode != 0xDF && opcode != 0xE0 && opcode != 0xFF) {
            return true;
        }
        refused_.emplace_back(emulator::CommandName(emulator::DecodeCommand(command.cdb)));
        return false;
    }

    os::ScsiPassThrough& kernel_;
    bool refuseOpens_;
    mutable std::mutex mutex_;
    std::vector<std::string> refused_;
    std::size_t submitted_ = 0;
};

}  // namespace kxt::testing
