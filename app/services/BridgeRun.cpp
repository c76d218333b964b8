#include "app/services/BridgeRun.h"

namespace kxt::app {

BridgeRun::BridgeRun(os::Platform& platform, BridgeFacts bridge, device::ProgressSink& progress,
                     StatusSink* status, EngineeringOptions options)
    : platform_(platform),
      facts_(std::move(bridge)),
      progress_(progress),
      statusSink_(status),
      options_(std::move(options)) {}

void BridgeRun::SetStatus(std::string text) {
    status_ = std::move(text);
    Tell();
}

void BridgeRun::AppendStatus(std::string_view text) {
    status_ += text;
    Tell();
}

void BridgeRun::Tell() {
    if (statusSink_ != nullptr) {
        statusSink_->StatusChanged(status_);
    }
}

// The readiness check learns the AMIC layout only of the chips whose flash maker
// it shows; the others read as the zero a fresh window holds.
int BridgeRun::AmicLayout() const {
    return facts_.readiness == device::ReadinessFields::FlashMaker ? facts_.amicLayout : 0;
}

}  // namespace kxt::app
