/*
 * Turns each vendor command into a command block from its row of the wire table, checks the
 * caller's values against the row's field widths and data bounds, and sends it through
 * PassThroughIn or PassThroughOut. Build fills the block and records whether the values fit.
 * Sendable refuses a block that does not fit, or a data phase outside the row's limits. In, Out
 * and FlashOut send the block; FlashOut alone first asks ProgrammingRefusal and notes the flash
 * change on the platform. The public functions pick a table row, an address, length or parameter,
 * and how many reply bytes must arrive.
 */
#include "device/VendorCommands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "device/HexText.h"
#include "device/PassThrough.h"
#include "device/ProgrammingGuard.h"
#include "device/WireLayout.h"

namespace kxt::device {
namespace {

using wire::CommandLayout;
using wire::Field;

// ReadChipInfo needs at least this many bytes, both in the caller's buffer and in the reply.
constexpr std::size_t kMinChipInfoLength = 8;
// The standard INQUIRY data; vendor bytes after it are optional.
constexpr std::size_t kStandardInquiryLength = 36;
constexpr std::uint8_t kRomBusy = 1;

// A field of eight bytes or more holds any 64-bit value, while a narrower one holds values below
// 2^(8 × width): a two-byte field takes 0 to 65535 and refuses 65536.
bool Fits(const Field& field, std::uint64_t value) {
    return field.width >= 8 || value < (std::uint64_t{1} << (8U * field.width));
}

// Writes the low width bytes of the value at the field's offset. Big-endian puts the most
// significant byte first, so 0x1234 in a two-byte field becomes 12 34, and little-endian gives 34
// 12. A zero-width field writes nothing.
void Put(CommandBlock& block, const Field& field, std::uint64_t value) {
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const unsigned shift =
            8U * (field.endian == wire::Endian::Big ? field.width - 1U - i : i);
        block[field.offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

struct Arguments {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    std::uint8_t parameter = 0;
};

// One command as it will be sent: its row of the command table (whose name goes
// with the request), the block with the caller's values, and the name that
// failures carry ("ReadFlashBlock at 0xC000").
// A value that does not fit its field makes `fits` a failure, and nothing is sent.
struct Command {
    const CommandLayout* layout;
    CommandBlock block{};
    std::string name;
    os::Result fits;
};

Command Build(const CommandLayout& layout, const Arguments& args = {}) {
    // The block starts as the row's fixed bytes, so bytes that no field covers keep the table's
    // values.
    Command command{&layout, layout.fixed, std::string(layout.name), os::Result::Success()};
    if (layout.address.width != 0) {
        command.name += " at " + HexAddress(args.address);
    }
    if (!Fits(layout.address, args.address)) {
        command.fits = os::Result::Failure(os::FailureKind::Usage, "the address does not fit the command");
    } else if (!Fits(layout.length, args.length)) {
        command.fits = os::Result::Failure(os::FailureKind::Usage,
                                           std::to_string(args.length) + " bytes do not fit the command");
    }
    command.fits.Within(command.name);
    // Values are written even when they do not fit, keeping only their low bytes; fits already
    // holds the failure, so Sendable stops the command before it goes out.
    Put(command.block, layout.address, args.address);
    Put(command.block, layout.length, args.length);
    Put(command.block, layout.parameter, args.parameter);
    return command;
}

// The command can go out with a data phase of `length` bytes: its values fit their
// fields, and the data phase lies within the bounds that the device and the
// privileged helper expect.
os::Result Sendable(const Command& command, std::size_t length) {
    if (!command.fits) {
        return command.fits;
    }
    // Bounds are checked on SentLength(length), the data phase as actually sent, while the message
    // names the caller's length.
    const std::size_t sent = SentLength(length);
    if (sent < command.layout->minData || sent > command.layout->maxData) {
        return os::Result::Failure(os::FailureKind::Usage,
                                   "a data phase of " + std::to_string(length) +
                                       " bytes is outside what the command carries")
            .Within(command.name);
    }
    return os::Result::Success();
}

// Sends a data-in command; `required` bytes must arrive for success. Bytes of the
// buffer that did not arrive are cleared, so no stale byte passes for a reply.
Reply In(os::Platform& p, const Command& command, const DevicePath& path,
         std::span<std::uint8_t> buffer, std::size_t required) {
    Reply reply;
    reply.result = Sendable(command, buffer.size());
    if (!reply.result) {
        return reply;
    }
    const Exchange exchange =
        PassThroughIn(p.Scsi(), path, command.block, buffer, command.layout->timeoutSeconds,
                      command.layout->name);
    const os::ScsiCompletion& completion = exchange.completion;
    // Completed requires that the device was opened, the request completed and no transport error
    // came back; the SCSI status is left to Verdict.
    reply.completed = exchange.opened && completion.completed && completion.errorCode == 0;
    if (reply.completed) {
        // A negative transferred count counts as zero, and a count above the buffer is capped at
        // the buffer's size.
        reply.arrived = std::min(
            buffer.size(), static_cast<std::size_t>(std::max(completion.transferred, std::int32_t{0})));
    }
    // Clearing happens whenever the device was opened, also after a failed request, so with
    // nothing arrived the whole buffer is zero. When the open failed, the buffer is left as it
    // was.
    if (exchange.opened) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(reply.arrived), buffer.end(), 0);
    }
    // Verdict judges against required rather than the buffer size, so a shorter reply can still
    // succeed, as with ReadFirmwareIdentity (0) or Inquiry (36 of a longer buffer).
    reply.result = Verdict(exchange, required).Within(command.name);
    return reply;
}

os::Result InWhole(os::Platform& p, const Command& command, const DevicePath& path,
                   std::span<std::uint8_t> buffer) {
    return In(p, command, path, buffer, buffer.size()).result;
}

os::Result Out(os::Platform& p, const Command& command, const DevicePath& path,
               std::span<const std::uint8_t> data = {}) {
    if (os::Result sendable = Sendable(command, data.size()); !sendable) {
        return sendable;
    }
    const Exchange exchange =
        PassThroughOut(p.Scsi(), path, command.block, data, command.layout->timeoutSeconds,
                       command.layout->name);
    return Verdict(exchange).Within(command.name);
}

// Every command that changes flash passes here, so that no path can write a
// stand-in image into a real device.
os::Result FlashOut(os::Platform& p, const Command& command, const DevicePath& path,
                    std::span<const std::uint8_t> data = {}) {
    // The refusal comes before every other check, so on a refused platform each flash-changing
    // command fails with StandInFirmware, even one whose values do not fit.
    if (const auto refusal = ProgrammingRefusal(p)) {
        return os::Result::Failure(os::FailureKind::StandInFirmware, *refusal).Within(command.name);
    }
    // Checked before NoteFlashChangeSent, so a command that cannot be sent is not noted as a flash
    // change; Out checks it once more.
    if (os::Result sendable = Sendable(command, data.size()); !sendable) {
        return sendable;
    }
    p.NoteFlashChangeSent();
    return Out(p, command, path, data);
}

const wire::ParallelFlashCycles* CyclesOf(ParallelFlashType type) {
    // A type outside the cycles table gives nullptr. Callers then send their defaults: zeros for
    // the erase sequence, and the row's fixed bytes for ProgramRom.
    if (type < 0 || static_cast<std::size_t>(type) >= wire::kParallelFlashCycles.size()) {
        return nullptr;
    }
    return &wire::kParallelFlashCycles[static_cast<std::size_t>(type)];
}

}  // namespace

os::Result Inquiry(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer) {
    const Command command = Build(wire::kInquiry, {.length = buffer.size()});
    // INQUIRY asks for the whole buffer, but only the standard 36 bytes, or the whole buffer if it
    // is shorter, must arrive.
    return In(p, command, path, buffer, std::min(buffer.size(), kStandardInquiryLength)).result;
}

Reply ReadFirmwareIdentity(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer) {
    // Nothing is required, so how much came back is read from the returned Reply's arrived count.
    return In(p, Build(wire::kReadFirmwareIdentity), path, buffer, 0);
}

Reply ReadLegacyChipId(os::Platform& p, const DevicePath& path, std::span<std::uint8_t, 2> buffer) {
    return In(p, Build(wire::kReadLegacyChipId), path, buffer, buffer.size());
}

os::Result ReadChipInfo(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer) {
    const Command command = Build(wire::kReadChipInfo);
    // Checked before sending, since a buffer under 8 bytes could never meet the required reply
    // length.
    if (buffer.size() < kMinChipInfoLength) {
        return os::Result::Failure(os::FailureKind::Usage, "the buffer holds fewer than 8 bytes")
            .Within(command.name);
    }
    return In(p, command, path, buffer, kMinChipInfoLength).result;
}

os::Result ReadXdata(os::Platform& p, const DevicePath& path, std::uint16_t address,
                     std::span<std::uint8_t> buffer) {
    return InWhole(p, Build(wire::kReadXdata, {.address = address, .length = buffer.size()}),
                   path, buffer);
}

os::Result ReadFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                          std::span<std::uint8_t> buffer) {
    return InWhole(p, Build(wire::kReadFlashBlock, {.address = address, .length = buffer.size()}),
                   path, buffer);
}

os::Result WriteFlashBlock(os::Platform& p, const DevicePath& path, std::uint32_t address,
                           std::span<const std::uint8_t> data, std::uint8_t writeMode) {
    // Only the bits in kWriteModeMask reach the parameter field.
    const Arguments args{.address = address,
                         .length = data.size(),
                         .parameter = static_cast<std::uint8_t>(writeMode & wire::kWriteModeMask)};
    return FlashOut(p, Build(wire::kWriteFlashBlock, args), path, data);
}

os::Result EnableVendorMode(os::Platform& p, const DevicePath& path) {
    return Out(p, Build(wire::kEnableVendorMode), path);
}

os::Result DisableVendorMode(os::Platform& p, const DevicePath& path) {
    return Out(p, Build(wire::kDisableVendorMode), path);
}

os::Result ResetChip(os::Platform& p, const DevicePath& path) {
    return InWhole(p, Build(wire::kResetChip), path, {});
}

os::Result PrepareUpdate(os::Platform& p, const DevicePath& path) {
    return Out(p, Build(wire::kPrepareUpdate), path);
}

os::Result ReadFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
                     std::span<std::uint8_t> buffer) {
    // Only the address goes into the block and the length field gets 0; the buffer size alone sets
    // the data phase.
    return InWhole(p, Build(wire::kReadFlash, {.address = address}), path, buffer);
}

os::Result WriteFlash(os::Platform& p, const DevicePath& path, std::uint32_t address,
                      std::span<const std::uint8_t> data) {
    return FlashOut(p, Build(wire::kWriteFlash, {.address = address}), path, data);
}

os::Result ReadFlashStatus(os::Platform& p, const DevicePath& path, std::uint8_t& status) {
    // The status is read straight into the caller's byte through a one-byte span.
    return InWhole(p, Build(wire::kReadFlashStatus), path, std::span(&status, 1));
}

os::Result EraseFlashChip(os::Platform& p, const DevicePath& path) {
    return FlashOut(p, Build(wire::kEraseFlashChip), path);
}

os::Result EraseFlashSector(os::Platform& p, const DevicePath& path, std::uint32_t address) {
    return FlashOut(p, Build(wire::kEraseFlashSector, {.address = address}), path);
}

os::Result SendSpiOpcode(os::Platform& p, const DevicePath& path, std::uint8_t opcode) {
    // The opcode travels in the parameter field with no data phase; the flash's reply is fetched
    // separately by ReadSpiResponse.
    return InWhole(p, Build(wire::kSendSpiOpcode, {.parameter = opcode}), path, {});
}

os::Result ReadSpiResponse(os::Platform& p, const DevicePath& path, std::span<std::uint8_t> buffer) {
    return InWhole(p, Build(wire::kReadSpiResponse), path, buffer);
}

os::Result ReadSpiSignature(os::Platform& p, const DevicePath& path,
                            std::span<std::uint8_t, 3> buffer, std::uint8_t opcode, bool flag) {
    Command command = Build(wire::kReadSpiSignature, {.parameter = opcode});
    // The flag byte is set after Build, over whatever the row's fixed bytes hold at that offset.
    if (flag) {
        command.block[wire::kSpiSignatureFlagOffset] = wire::kSpiSignatureFlagValue;
    }
    return InWhole(p, command, path, buffer);
}

os::Result ReadFlashType(os::Platform& p, const DevicePath& path, std::span<std::uint8_t, 4> buffer) {
    return InWhole(p, Build(wire::kReadFlashType), path, buffer);
}

os::Result SwitchToInternalRom(os::Platform& p, const DevicePath& path) {
    return Out(p, Build(wire::kSwitchToInternalRom), path);
}

bool IsRomBusy(os::Platform& p, const DevicePath& path) {
    std::uint8_t status = 0;
    // A failed status read also returns true, the same as a busy status byte.
    return !InWhole(p, Build(wire::kIsRomBusy), path, std::span(&status, 1)) ||
           status == kRomBusy;
}

os::Result StartRomErase(os::Platform& p, const DevicePath& path) {
    return FlashOut(p, Build(wire::kStartRomErase), path);
}

os::Result LoadRomEraseSequence(os::Platform& p, const DevicePath& path, ParallelFlashType type) {
    // Without a known type, the sequence stays all zeros and is still sent.
    std::array<std::uint8_t, 18> sequence{};
    if (const auto* cycles = CyclesOf(type)) {
        sequence = cycles->erase;
    }
    return FlashOut(p, Build(wire::kLoadRomEraseSequence), path, sequence);
}

os::Result ProgramRom(os::Platform& p, const DevicePath& path, std::span<const std::uint8_t> data,
                      ParallelFlashType type) {
    Command command = Build(wire::kProgramRom);
    if (const auto* cycles = CyclesOf(type)) {
        // The program cycles go into the command block from byte 3 on, over the fixed bytes there;
        // an unknown type sends the block as Build made it.
        std::copy(cycles->program.begin(), cycles->program.end(), command.block.begin() + 3);
    }
    return FlashOut(p, command, path, data);
}

os::Result ReadRom(os::Platform& p, const DevicePath& path, std::uint32_t address,
                   std::span<std::uint8_t> buffer) {
    return InWhole(p, Build(wire::kReadRom, {.address = address}), path, buffer);
}

}  // namespace kxt::device
