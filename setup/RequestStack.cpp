#include "setup/RequestStack.h"

#include "device/UnansweredDevices.h"

namespace kxt::setup {

RequestStack::RequestStack(os::ScsiPassThrough& devices, const ScsiInterposer& interpose)
    : top_(&devices) {
    if (interpose) {
        Push(interpose(*top_));
    }
    Push<device::UnansweredDevices>();
    // Each further layer (a recorder, a replayer) is one more Push here; the last one
    // pushed meets the requests first.
}

RequestStack::~RequestStack() {
    while (!layers_.empty()) {  // the top first: a layer may use the one below it to its end
        layers_.pop_back();
    }
}

void RequestStack::Push(std::unique_ptr<os::ScsiPassThrough> layer) {
    top_ = layer.get();
    layers_.push_back(std::move(layer));
}

}  // namespace kxt::setup
