#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gadget/BulkOnlyTransport.h"
#include "gadget/CommandReply.h"
#include "gadget/StandardCommands.h"
#include "os/ScsiPassThrough.h"

namespace kxt::gadget {

// The most data one command may move; far above what the bridge's commands or
// the kernel's block reads need, and a bound on what a host can make us hold.
inline constexpr std::uint32_t kMaxTransferLength = 1U << 20;

// How the device ends one command: the bytes of its data phase, whether the
// bulk-in pipe is stalled after them, and the status wrapper; or nothing at all
// (`silent`), so that the host runs into its timeout or sees the device go.
struct CommandOutcome {
    std::vector<std::uint8_t> dataIn;
    bool stallIn = false;
    std::array<std::uint8_t, kCswLength> csw{};
    bool silent = false;
};

// What the chip's completion means to the host: a command the chip did not
// answer (a transport failure in the emulator) becomes CHECK CONDITION with
// ILLEGAL REQUEST, as a bridge's firmware reports an unknown command; a CHECK
// CONDITION keeps its sense; a short transfer keeps only the bytes that came. A
// chip that hangs (ETIMEDOUT) or is no longer on the bus (ENODEV) gives no answer.
CommandReply ReplyFromChip(const os::ScsiCommand& command, const os::ScsiCompletion& completion);

// How the chip is handed a command block. The emulated chip decodes the 12-byte
// blocks of its command set, so a shorter standard block reaches it zero-padded,
// as the CBW's 16-byte field carries it; a recording compares each block with the
// one the program sent, whose length the CBW keeps.
enum class ChipBlocks { PaddedToTwelve, AsSent };

// Whether the unit hands the command block to the chip rather than answering it
// itself (REQUEST SENSE, the standard commands of StandardCommands.h).
bool ReachesChip(std::span<const std::uint8_t> block, const Medium& medium);

// The logical unit behind the bulk-only transport: it answers the kernel's
// standard commands from a blank medium, hands every other command block to the
// chip, and keeps the sense of the last failure for REQUEST SENSE.
class MassStorageUnit {
public:
    MassStorageUnit(Medium medium, os::ScsiHandle& chip,
                    ChipBlocks blocks = ChipBlocks::PaddedToTwelve)
        : medium_(medium), chip_(chip), blocks_(blocks) {}

    // One command: its CBW and the data-out bytes the host sent for it.
    CommandOutcome Handle(const Cbw& cbw, std::span<const std::uint8_t> dataOut);

    // A bulk-only mass storage reset clears what the last command left.
    void Reset() { pendingSense_.reset(); }

private:
    CommandReply Execute(const Cbw& cbw, std::span<const std::uint8_t> dataOut);
    CommandReply ForwardToChip(const Cbw& cbw, std::span<const std::uint8_t> dataOut);

    Medium medium_;
    os::ScsiHandle& chip_;
    ChipBlocks blocks_;
    std::optional<os::SenseCode> pendingSense_;
};

}  // namespace kxt::gadget
