// Fuzz target: a scenario file's text (docs/emulator.md). Loading either adds the
// devices or throws ScenarioError; any other exception, a crash or a sanitizer
// report is a finding. Every device a scenario adds then gets each command of the
// bridge's set once, so a value the loader lets through must also be one the
// emulator can run with (a flash size, an erase unit, a fault, a timing).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "device/WireLayout.h"
#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "emulator/VirtualClock.h"

namespace {

namespace wire = kxt::device::wire;
using kxt::os::DataDirection;

// Flash files named by a scenario resolve against a directory that does not exist.
constexpr const char* kNoDirectory = "/nonexistent/kxtfw-fuzz";

// Longer data phases only repeat what these lengths reach.
constexpr std::uint32_t kLongestProbe = 600;

// Vendor mode first, so the vendor commands are answered; the reset last, as it
// takes the device off the bus.
constexpr std::array kProbes{
    &wire::kEnableVendorMode,    &wire::kInquiry,          &wire::kReadFirmwareIdentity,
    &wire::kReadLegacyChipId,    &wire::kReadChipInfo,     &wire::kReadXdata,
    &wire::kReadFlashBlock,      &wire::kWriteFlashBlock,  &wire::kPrepareUpdate,
    &wire::kReadFlash,           &wire::kWriteFlash,       &wire::kReadFlashStatus,
    &wire::kEraseFlashSector,    &wire::kSendSpiOpcode,    &wire::kReadSpiResponse,
    &wire::kReadSpiSignature,    &wire::kReadFlashType,    &wire::kSwitchToInternalRom,
    &wire::kIsRomBusy,           &wire::kLoadRomEraseSequence, &wire::kStartRomErase,
    &wire::kProgramRom,          &wire::kReadRom,          &wire::kEraseFlashChip,
    &wire::kDisableVendorMode,   &wire::kResetChip,
};

void PutField(const wire::Field& field, std::uint32_t value, kxt::device::CommandBlock& block) {
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const std::size_t index =
            field.offset + (field.endian == wire::Endian::Big ? field.width - 1U - i : i);
        block[index] = static_cast<std::uint8_t>(value >> (8U * i));
    }
}

// One request as the device layer would send it: the address at the start or at
// the top of the address field (where a flash wraps), the data length in the block.
void Probe(kxt::os::ScsiHandle& handle, const wire::CommandLayout& layout, std::uint32_t address) {
    const std::uint32_t length =
        layout.maxData == 0 ? 0 : std::max(layout.minData, std::min(layout.maxData, kLongestProbe));
    kxt::device::CommandBlock block = layout.fixed;
    PutField(layout.address, address, block);
    PutField(layout.length, length, block);
    std::vector<std::uint8_t> data(length, 0x5A);
    kxt::os::ScsiCommand command;
    command.cdb = block;
    command.direction = layout.direction == wire::Direction::In ? DataDirection::In : DataDirection::Out;
    if (command.direction == DataDirection::In) {
        command.dataIn = data;
    } else {
        command.dataOut = data;
    }
    command.timeoutSeconds = layout.timeoutSeconds;
    const kxt::os::ScsiCompletion completion = handle.Submit(command);
    // A completion never claims more than the request's data phase.
    if (completion.completed && (completion.transferred < 0 ||
                                 static_cast<std::uint32_t>(completion.transferred) > length)) {
        std::abort();
    }
}

void ProbeDevices(kxt::emulator::EmulatedBus& bus) {
    for (const kxt::emulator::EmulatedDevice* device : bus.Devices()) {
        kxt::os::OpenResult opened = bus.Open(device->path, kxt::os::ShareMode::Exclusive);
        if (!opened.handle) {
            continue;
        }
        for (const wire::CommandLayout* layout : kProbes) {
            Probe(*opened.handle, *layout, 0);
            if (layout->address.width > 0) {
                Probe(*opened.handle, *layout, 0xFFFFFFFFU);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kxt::emulator::VirtualClock clock;
    kxt::emulator::EmulatedBus bus(clock);
    try {
        kxt::emulator::LoadScenarioText(text, "fuzz.json", kNoDirectory, bus);
    } catch (const kxt::emulator::ScenarioError&) {
        if (!bus.Devices().empty()) {
            std::abort();  // a file with an error adds no device
        }
        return 0;
    }
    ProbeDevices(bus);
    // The trace lines --trace writes.
    for (const kxt::emulator::LoggedCommand& command : bus.Log()) {
        kxt::emulator::FormatLogLine(command);
    }
    return 0;
}
