// One KXT850-sized programming (64 KB with proof, flash-type detection allowed) on an
// emulated KXT850 under a realistic timing model: commands sent, bytes moved, host CPU
// time (the benchmark's own CPU column) and the device time the virtual clock counted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/FlashBackup.h"
#include "app/ProcessSettings.h"
#include "app/SharedWindowState.h"
#include "bench/EmulatedRig.h"
#include "device/BlockProgramming.h"
#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "emulator/VirtualClock.h"
#include "os/Platform.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/LinuxFileWriter.h"

namespace {

using namespace kxt;

// A KXT850 (MXIC part, flash type 5 reported) holding older firmware, with the timing
// model that bench/README.md documents.
std::string Scenario() {
    return R"({"devices": [{"id": "kxt850", "chip": "kxt850",
        "flash": {"regions": [{"random": 850, "length": 65536}]}, )" +
           std::string(bench::kTimingModel) + "}]}";
}

class NoFirmware final : public os::FirmwareResources {
public:
    std::optional<std::span<const std::uint8_t>> Find(std::string_view,
                                                      std::string_view) const override {
        return std::nullopt;
    }
    bool StandInImages() const override { return true; }
};

// A fresh emulated enclosure for each programming; its backups go to a folder of
// the run's own, removed with it.
struct Rig {
    Rig() { emulator::LoadScenarioText(Scenario(), "benchmark", ".", bus); }
    ~Rig() {
        std::error_code ignored;
        std::filesystem::remove_all(backups, ignored);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    emulator::VirtualClock clock;
    emulator::EmulatedBus bus{clock};
    NoFirmware firmware;
    bench::QuietUi ui;
    os::linux_impl::LinuxFileWriter files;
    os::linux_impl::LinuxFileReader reader;
    std::filesystem::path backups = std::filesystem::temp_directory_path() /
                                    ("kxt-bench-backups-" + std::to_string(::getpid()));
    os::Platform platform{bus, clock, firmware, ui, bus, files, reader, backups};
    app::ProcessSettings settings;
    app::SharedWindowState window{platform, settings};
};

std::vector<std::uint8_t> Image() {
    std::mt19937 generator(0xC000);
    std::vector<std::uint8_t> image(0x10000);
    for (auto& byte : image) byte = static_cast<std::uint8_t>(generator());
    return image;
}

// What one measured step does to a fresh enclosure; false when it failed.
using Step = bool (*)(Rig& rig, const os::DevicePath& path, std::span<const std::uint8_t> image);

bool Program(Rig& rig, const os::DevicePath& path, std::span<const std::uint8_t> image) {
    return device::ProgramAndVerify(rig.platform, path, image, true).Succeeded();
}

// The copy of the whole flash that every update saves before its first write.
bool BackUp(Rig& rig, const os::DevicePath& path, std::span<const std::uint8_t>) {
    rig.window.SelectChip(device::MakeChipIdentity(device::ChipClass::ChipKXT850, 0));
    return app::BackUpFlash(rig.window, path, device::FlashKind::BlockCommands).result.Succeeded();
}

bool BackUpThenProgram(Rig& rig, const os::DevicePath& path, std::span<const std::uint8_t> image) {
    return BackUp(rig, path, image) && Program(rig, path, image);
}

void Measure(benchmark::State& state, Step step) {
    const std::vector<std::uint8_t> image = Image();
    std::optional<Rig> rig;
    double commands = 0;
    double bytesMoved = 0;
    double deviceSeconds = 0;
    double failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.emplace();
        const os::DevicePath path = rig->bus.Devices().front()->path;
        state.ResumeTiming();

        const bool done = step(*rig, path, image);

        state.PauseTiming();
        const emulator::CommandLog log = rig->bus.Log();
        commands += static_cast<double>(log.size());
        for (const auto& command : log) bytesMoved += command.length;
        deviceSeconds += std::chrono::duration<double>(rig->clock.Elapsed()).count();
        failures += done ? 0 : 1;
        rig.reset();
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["commands"] = Counter(commands, Counter::kAvgIterations);
    state.counters["bytes_moved"] = Counter(bytesMoved, Counter::kAvgIterations);
    state.counters["device_s"] = Counter(deviceSeconds, Counter::kAvgIterations);
    state.counters["failures"] = Counter(failures, Counter::kAvgIterations);
}

void BM_ProgramKxt850Image(benchmark::State& state) {
    Measure(state, Program);
}
void BM_BackUpKxt850Flash(benchmark::State& state) {
    Measure(state, BackUp);
}
void BM_BackUpThenProgramKxt850Image(benchmark::State& state) {
    Measure(state, BackUpThenProgram);
}

BENCHMARK(BM_ProgramKxt850Image)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackUpKxt850Flash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackUpThenProgramKxt850Image)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
