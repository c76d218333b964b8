// The first scan, which runs before the window shows: 16 emulated KXT850 bridges
// that need the update, under the timing model of bench/README.md, and the same
// 16 of which one never answers (every request to it runs into its timeout).
// Counters: commands sent, device time on the virtual clock, and how many bridges
// the window lists; host CPU time is the benchmark's own column.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/TK71xFwTool.h"
#include "bench/EmulatedRig.h"
#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "emulator/VirtualClock.h"
#include "os/Platform.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"
#include "resources/EmbeddedFirmwareResources.h"

namespace {

using namespace kxt;

constexpr int kBridges = 16;

// Every command the bridge knows, so that the hanging bridge answers none.
constexpr const char* kCommands[] = {
    "Inquiry",         "ReadFirmwareIdentity", "ReadLegacyChipId",    "ReadChipInfo",
    "ReadXdata",       "ReadFlashBlock",       "WriteFlashBlock",     "EnableVendorMode",
    "DisableVendorMode", "ResetChip",          "PrepareUpdate",       "ReadFlash",
    "WriteFlash",      "ReadFlashStatus",      "EraseFlashChip",      "EraseFlashSector",
    "SendSpiOpcode",   "ReadSpiResponse",      "ReadSpiSignature",    "ReadFlashType",
    "SwitchToInternalRom", "IsRomBusy",        "StartRomErase",       "LoadRomEraseSequence",
    "ProgramRom",      "ReadRom"};

std::string Bridge(int number, bool hangs) {
    std::string entry = R"({"id": "kxt850-)" + std::to_string(number) +
                        R"(", "chip": "kxt850", "flash": {"regions": [{"random": )" +
                        std::to_string(number) + R"(, "length": 65536}]}, )" +
                        std::string(bench::kTimingModel);
    if (hangs) {
        entry += R"(, "faults": [)";
        for (const char* command : kCommands) {
            entry += std::string(R"({"kind": "hang", "occurrence": 0, "command": ")") + command + "\"},";
        }
        entry.back() = ']';
    }
    return entry + "}";
}

// The hanging bridge, if any, is the first: the others wait behind it.
std::string Scenario(bool oneHangs) {
    std::string devices;
    for (int i = 0; i < kBridges; ++i) {
        devices += Bridge(i, oneHangs && i == 0) + (i + 1 < kBridges ? "," : "");
    }
    return R"({"devices": [)" + devices + "]}";
}

struct Rig {
    explicit Rig(bool oneHangs) { emulator::LoadScenarioText(Scenario(oneHangs), "benchmark", ".", bus); }
    emulator::VirtualClock clock;
    emulator::EmulatedBus bus{clock};
    resources::EmbeddedFirmwareResources firmware;
    bench::QuietUi ui;
    os::linux_impl::LinuxFileWriter files;
    os::linux_impl::LinuxFileReader reader;
    os::Platform platform{bus, clock, firmware, ui, bus, files, reader, {}};  // a scan saves nothing
    app::ProcessSettings settings;
};

void BM_FirstScan(benchmark::State& state, bool oneHangs) {
    std::optional<Rig> rig;
    double commands = 0;
    double deviceSeconds = 0;
    double listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.emplace(oneHangs);
        state.ResumeTiming();

        std::optional<app::TK71xFwTool> window(std::in_place, rig->platform, rig->settings);

        state.PauseTiming();
        commands += static_cast<double>(rig->bus.Log().size());
        deviceSeconds += std::chrono::duration<double>(rig->clock.Elapsed()).count();
        listed += static_cast<double>(window->ListedDevices());
        window.reset();
        rig.reset();
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["commands"] = Counter(commands, Counter::kAvgIterations);
    state.counters["device_s"] = Counter(deviceSeconds, Counter::kAvgIterations);
    state.counters["listed"] = Counter(listed, Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_FirstScan, 16_bridges, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstScan, 16_bridges_one_hangs, true)->Unit(benchmark::kMillisecond);

}  // namespace
