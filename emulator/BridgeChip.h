#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "emulator/NorFlash.h"
#include "emulator/Personality.h"
#include "emulator/TimingModel.h"
#include "os/ScsiPassThrough.h"

namespace kxt::emulator {

// The commands an emulated bridge understands, decoded from the command block the
// way the chip's firmware would.
enum class ChipCommand {
    Unknown,
    Inquiry,
    ReadFirmwareIdentity,
    ReadLegacyChipId,
    ReadChipInfo,
    ReadXdata,
    ReadFlashBlock,
    WriteFlashBlock,
    EnableVendorMode,
    DisableVendorMode,
    ResetChip,
    PrepareUpdate,
    ReadFlash,
    WriteFlash,
    ReadFlashStatus,
    EraseFlashChip,
    EraseFlashSector,
    SendSpiOpcode,
    ReadSpiResponse,
    ReadSpiSignature,
    ReadFlashType,
    SwitchToInternalRom,
    IsRomBusy,
    StartRomErase,
    LoadRomEraseSequence,
    ProgramRom,
    ReadRom,
};

ChipCommand DecodeCommand(std::span<const std::uint8_t> cdb);
std::string_view CommandName(ChipCommand command);

// What the chip did with one request.
struct ChipReply {
    bool completed = false;  // false: the request failed at the transport
    std::int32_t transferred = 0;
    bool reset = false;  // the chip restarts and leaves the bus
    FlashWork work{};    // what the flash array did, for the timing model
    // The chip refused the command: it completes with CHECK CONDITION and this
    // sense, and nothing is transferred.
    std::optional<os::SenseCode> sense{};
};

// The device side of one bridge: its personality, its flash and the state that
// commands change (vendor mode, ROM mode, the last SPI reply, busy bits).
class BridgeChip {
public:
    BridgeChip(Personality personality, NorFlash flash);

    ChipReply Execute(ChipCommand command, const os::ScsiCommand& request) {
        return Execute(command, request, request.DataLength());
    }
    // The same when the data-out phase was cut short: `request.dataOut` holds the
    // bytes that arrived, `announcedLength` what the host announced, which is what
    // the chip checks the command block against.
    ChipReply Execute(ChipCommand command, const os::ScsiCommand& request,
                      std::size_t announcedLength);

    const Personality& GetPersonality() const { return personality_; }
    Personality& MutablePersonality() { return personality_; }
    NorFlash& Flash() { return flash_; }
    const NorFlash& Flash() const { return flash_; }
    bool VendorMode() const { return vendorMode_; }
    bool RomMode() const { return romMode_; }
    // Back to power-on state after a reset; the flash keeps its content.
    void Restart();

private:
    // What a command the chip does not answer comes to (a stall or a rejection).
    ChipReply Unanswered() const;
    ChipReply Inquiry(const os::ScsiCommand& request) const;
    // The identity record as the firmware in the flash reports it.
    std::array<std::uint8_t, 16> IdentityOfFlash() const;
    ChipReply ReplyWith(std::span<const std::uint8_t> reply, const os::ScsiCommand& request) const;
    ChipReply BlockTransfer(ChipCommand command, const os::ScsiCommand& request,
                            std::size_t announcedLength);
    ChipReply FlashStatus(const os::ScsiCommand& request);
    ChipReply RomCommand(ChipCommand command, const os::ScsiCommand& request);
    FlashWork EraseForWriteMode(std::uint8_t mode, std::uint32_t address);
    bool RomCyclesMatch(std::span<const std::uint8_t> cycles, bool erase) const;

    Personality personality_;
    NorFlash flash_;
    bool vendorMode_ = false;
    bool romMode_ = false;
    std::array<std::uint8_t, 4> spiReply_{};
    std::optional<std::vector<std::uint8_t>> romEraseSequence_;
    int statusReads_ = 0;
    int romBusyLeft_ = 0;
};

}  // namespace kxt::emulator
