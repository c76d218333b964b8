#pragma once

// What the benchmarks share: the timing model of bench/README.md, and a user
// interface that shows nothing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "os/UiServices.h"

namespace kxt::bench {

// A device entry's "timing" object: USB 2.0 round trips and throughput, a 64 KB SPI
// NOR part's erase and program times.
inline constexpr std::string_view kTimingModel =
    R"("timing": {"commandLatencyUs": 125, "bytesPerSecond": 30000000,
                 "smallBlockEraseUs": 45000, "largeBlockEraseUs": 500000,
                 "sectorEraseUs": 250000, "chipEraseUs": 2000000,
                 "pageProgramUs": 1500, "pageSize": 256})";

class QuietUi final : public os::UiServices {
public:
    void ShowMessage(std::string_view, std::string_view, os::MessageIcon) override {}
    void ProcessPendingMessages() override {}
    void DebugTrace(std::string_view) override {}
    void SetTimer(int, std::chrono::milliseconds) override {}
    void KillTimer(int) override {}
    std::optional<std::string> ChooseOpenFile(const std::string&, std::string_view) override {
        return std::nullopt;
    }
};

}  // namespace kxt::bench
