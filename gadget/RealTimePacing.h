#pragma once

#include <chrono>
#include <functional>

#include "emulator/VirtualClock.h"

namespace kxt::gadget {

// Keeps an emulated bus's virtual clock in step with real time while a real host
// drives the device. The clock never runs behind real time (a reset device comes
// back after its delay), and when the device's work moves it ahead (the timing
// model's cost of a command), the device holds its answer until real time has
// caught up, so the host sees each command take as long as the scenario says.
class RealTimePacing {
public:
    using RealClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RealTimePacing(emulator::VirtualClock& clock,
                            RealClock now = std::chrono::steady_clock::now);

    // Moves the virtual clock up to the real time that has passed; never back.
    void Follow();
    // How long the device must still wait before its answer is due.
    std::chrono::microseconds Lead() const;
    // Real time until the virtual clock reads `when`; zero when it already does.
    std::chrono::microseconds Until(std::chrono::microseconds when) const;

private:
    std::chrono::microseconds RealTimeOnClock() const;

    emulator::VirtualClock& clock_;
    RealClock now_;
    std::chrono::steady_clock::time_point realStart_;
    std::chrono::microseconds virtualStart_;
};

}  // namespace kxt::gadget
