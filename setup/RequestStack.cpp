#include "setup/RequestStack.h"

#include "device/UnansweredDevices.h"

namespace kxt::setup {

RequestStack::RequestStack(os::ScsiPassThrough& devices, const ScsiInterposer& interpose,
                           recording::Recorder* recorder, os::Clock* clock,
                           RequestLog::LineSink log)
    : top_(&devices) {
    if (interpose) {
        Push(interpose(*top_));
    }
    if (recorder != nullptr && clock != nullptr) {
        Push<recording::RecordingPassThrough>(*recorder, *clock);
    }
    Push<device::UnansweredDevices>();
    if (log) {
        Push<RequestLog>(std::move(log));
    }
    // Each further layer is one more Push here; the last one pushed meets the
    // requests first.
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
