#pragma once

#include <chrono>
#include <thread>

#include "os/Clock.h"

namespace kxt::emulator {

// Time that passes only when someone sleeps or the emulated device works, so a
// five-second poll costs no real time in a test. It counts microseconds, the grain
// of the timing model; Now() gives whole milliseconds.
//
// Paced by the wall clock (PaceByWallClock(), for people watching an emulated
// bridge), every move also waits until as much real time has passed since then, so
// a command takes as long as its timing model says and a sleep sleeps. Moves to catch
// up with real time (the window follows it) then cost nothing.
class VirtualClock final : public os::Clock {
public:
    void Sleep(std::chrono::milliseconds duration) override { Advance(duration); }
    std::chrono::milliseconds Now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_);
    }
    std::chrono::microseconds Elapsed() const { return now_; }
    void Advance(std::chrono::microseconds duration) {
        now_ += duration;
        if (paced_) {
            std::this_thread::sleep_until(wallStart_ + (now_ - pacedFrom_));
        }
    }

    void PaceByWallClock() {
        paced_ = true;
        wallStart_ = std::chrono::steady_clock::now();
        pacedFrom_ = now_;
    }
    bool Paced() const { return paced_; }
    // Paced: moves on to the real time that has passed, if it is behind; never back.
    void CatchUpWithWallClock() {
        if (!paced_) {
            return;
        }
        const auto real = pacedFrom_ + std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - wallStart_);
        if (real > now_) {
            now_ = real;
        }
    }

private:
    std::chrono::microseconds now_{0};
    bool paced_ = false;
    std::chrono::steady_clock::time_point wallStart_{};
    std::chrono::microseconds pacedFrom_{0};
};

}  // namespace kxt::emulator
