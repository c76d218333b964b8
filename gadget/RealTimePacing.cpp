#include "gadget/RealTimePacing.h"

namespace kxt::gadget {

using std::chrono::microseconds;

RealTimePacing::RealTimePacing(emulator::VirtualClock& clock, RealClock now)
    : clock_(clock), now_(std::move(now)), realStart_(now_()), virtualStart_(clock.Elapsed()) {}

microseconds RealTimePacing::RealTimeOnClock() const {
    return virtualStart_ + std::chrono::duration_cast<microseconds>(now_() - realStart_);
}

void RealTimePacing::Follow() {
    const microseconds real = RealTimeOnClock();
    if (real > clock_.Elapsed()) {
        clock_.Advance(real - clock_.Elapsed());
    }
}

microseconds RealTimePacing::Lead() const {
    const microseconds real = RealTimeOnClock();
    return clock_.Elapsed() > real ? clock_.Elapsed() - real : microseconds{0};
}

microseconds RealTimePacing::Until(microseconds when) const {
    // A clock that runs ahead stands still until real time catches up, then moves
    // with it: either way it reads `when` once real time does.
    const microseconds real = RealTimeOnClock();
    if (when <= clock_.Elapsed() || when <= real) {
        return microseconds{0};
    }
    return when - real;
}

}  // namespace kxt::gadget
