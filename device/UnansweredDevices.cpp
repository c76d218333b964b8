#include "device/UnansweredDevices.h"

#include <cerrno>

namespace kxt::device {
namespace {

// The request never came back (ETIMEDOUT), or the device went away under it.
bool StoppedAnswering(const os::ScsiCompletion& completion) {
    if (completion.completed) {
        return false;
    }
    switch (completion.errorCode) {
        case ETIMEDOUT:
        case ENODEV:
        case ENOENT:
        case ENXIO: return true;
        default: return false;
    }
}

}  // namespace

class UnansweredDevices::Handle final : public os::ScsiHandle {
public:
    Handle(std::unique_ptr<os::ScsiHandle> inner, UnansweredDevices& owner, os::DevicePath path)
        : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        const os::ScsiCompletion completion = inner_->Submit(command);
        if (StoppedAnswering(completion)) {
            owner_.silenced_.try_emplace(path_, completion.errorCode);
        }
        return completion;
    }

private:
    std::unique_ptr<os::ScsiHandle> inner_;
    UnansweredDevices& owner_;
    os::DevicePath path_;
};

os::OpenResult UnansweredDevices::Open(const os::DevicePath& path, os::ShareMode mode) {
    if (const auto silenced = silenced_.find(path); silenced != silenced_.end()) {
        return {nullptr, silenced->second};
    }
    os::OpenResult opened = inner_.Open(path, mode);
    if (opened.handle) {
        opened.handle = std::make_unique<Handle>(std::move(opened.handle), *this, path);
    }
    return opened;
}

}  // namespace kxt::device
