/*
 * Emulates the bridge chip's command set. DecodeCommand sorts a command block of at least 12 bytes
 * into a ChipCommand by its opcode bytes, and BridgeChip::Execute answers it from a Personality
 * and a NorFlash that holds the flash contents. Personality decides which commands exist and what
 * they return; NorFlash is read, programmed and erased by the flash and ROM commands. Execute
 * first turns away unknown commands, vendor commands the personality lacks and a data phase in the
 * wrong direction, then hands each command to a dedicated handler; the internal-ROM family goes
 * through RomCommand. Some state lasts across calls: an SPI reply waits for ReadSpiResponse, a
 * loaded erase sequence waits for StartRomErase, and there are the ROM switch and the busy
 * counters; Restart clears the mode, SPI and ROM state and leaves the flash as it is.
 */
#include "emulator/BridgeChip.h"

#include <algorithm>
#include <array>

#include "emulator/SenseCodes.h"

namespace kxt::emulator {
namespace {

// Name and data direction of each command; CommandName reads the name, and Execute checks a
// request's direction against it.
struct CommandInfo {
    ChipCommand command;
    std::string_view name;
    os::DataDirection direction;
};

using enum os::DataDirection;

// clang-format off
constexpr std::array<CommandInfo, 27> kCommands{{
    {ChipCommand::Unknown, "Unknown", In},
    {ChipCommand::Inquiry, "Inquiry", In},
    {ChipCommand::ReadFirmwareIdentity, "ReadFirmwareIdentity", In},
    {ChipCommand::ReadLegacyChipId, "ReadLegacyChipId", In},
    {ChipCommand::ReadChipInfo, "ReadChipInfo", In},
    {ChipCommand::ReadXdata, "ReadXdata", In},
    {ChipCommand::ReadFlashBlock, "ReadFlashBlock", In},
    {ChipCommand::WriteFlashBlock, "WriteFlashBlock", Out},
    {ChipCommand::EnableVendorMode, "EnableVendorMode", Out},
    {ChipCommand::DisableVendorMode, "DisableVendorMode", Out},
    {ChipCommand::ResetChip, "ResetChip", In},
    {ChipCommand::PrepareUpdate, "PrepareUpdate", Out},
    {ChipCommand::ReadFlash, "ReadFlash", In},
    {ChipCommand::WriteFlash, "WriteFlash", Out},
    {ChipCommand::ReadFlashStatus, "ReadFlashStatus", In},
    {ChipCommand::EraseFlashChip, "EraseFlashChip", Out},
    {ChipCommand::EraseFlashSector, "EraseFlashSector", Out},
    {ChipCommand::SendSpiOpcode, "SendSpiOpcode", In},
    {ChipCommand::ReadSpiResponse, "ReadSpiResponse", In},
    {ChipCommand::ReadSpiSignature, "ReadSpiSignature", In},
    {ChipCommand::ReadFlashType, "ReadFlashType", In},
    {ChipCommand::SwitchToInternalRom, "SwitchToInternalRom", Out},
    {ChipCommand::IsRomBusy, "IsRomBusy", In},
    {ChipCommand::StartRomErase, "StartRomErase", Out},
    {ChipCommand::LoadRomEraseSequence, "LoadRomEraseSequence", Out},
    {ChipCommand::ProgramRom, "ProgramRom", Out},
    {ChipCommand::ReadRom, "ReadRom", In},
}};
// clang-format on

const CommandInfo& InfoOf(ChipCommand command) {
    // A linear search is enough for 27 rows.
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) {
            return info;
        }
    }
    // A value with no row gets the "Unknown" row, whose direction is In.
    return kCommands[0];
}

// Folds the bytes most significant first, e.g. {0x01, 0x02, 0x03} gives 0x010203.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

// Walks from the last byte to the first, so {0x34, 0x12, 0x00, 0x00} gives 0x1234; only ReadRom's
// address uses it.
std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The DF family is told apart by byte 11 alone; byte 1 of WriteFlashBlock carries its write mode
// and is not looked at here.
ChipCommand DecodeDf(std::span<const std::uint8_t> cdb) {
    switch (cdb[11]) {
        case 0xFF: return ChipCommand::ReadLegacyChipId;
        case 0xFD: return ChipCommand::ReadXdata;
        case 0xFA: return ChipCommand::ReadFlashBlock;
        case 0xFB: return ChipCommand::WriteFlashBlock;
        default: return ChipCommand::Unknown;
    }
}

// Byte 2 picks the command; ResetChip and the two vendor-mode switches must also carry their
// signature bytes 3 and 4, or they decode as Unknown.
ChipCommand DecodeFf04(std::span<const std::uint8_t> cdb) {
    switch (cdb[2]) {
        case 0x00: return ChipCommand::IsRomBusy;
        case 0x01: return ChipCommand::StartRomErase;
        case 0x02: return ChipCommand::ProgramRom;
        case 0x03: return ChipCommand::ReadRom;
        case 0x04: return ChipCommand::LoadRomEraseSequence;
        case 0x05: return ChipCommand::SwitchToInternalRom;
        case 0x10: return ChipCommand::ReadFlash;
        case 0x11: return ChipCommand::WriteFlash;
        case 0x12: return ChipCommand::ReadFlashStatus;
        case 0x13: return ChipCommand::EraseFlashChip;
        case 0x14: return ChipCommand::EraseFlashSector;
        case 0x15: return ChipCommand::ReadSpiSignature;
        case 0x20: return ChipCommand::SendSpiOpcode;
        case 0x21: return ChipCommand::ReadSpiResponse;
        case 0x23: return ChipCommand::ReadFlashType;
        case 0x25: return ChipCommand::PrepareUpdate;
        case 0x26:
            return cdb[3] == 0x4B && cdb[4] == 0x58 ? ChipCommand::ResetChip : ChipCommand::Unknown;
        case 0x30: return ChipCommand::ReadChipInfo;
        case 0x4B:
            if (cdb[3] != 0x58) return ChipCommand::Unknown;
            if (cdb[4] == 0x55) return ChipCommand::EnableVendorMode;
            if (cdb[4] == 0xAA) return ChipCommand::DisableVendorMode;
            return ChipCommand::Unknown;
        default: return ChipCommand::Unknown;
    }
}

// The cycles a parallel flash part obeys, from its two unlock addresses: k
// little-endian addresses, then the k data bytes.
std::vector<std::uint8_t> Cycles(std::span<const std::uint16_t> addresses,
                                 std::span<const std::uint8_t> data) {
    // Example: addresses {0x5555, 0x2AAA, 0x5555} with data {0xAA, 0x55, 0xA0} give 55 55 AA 2A 55
    // 55 AA 55 A0, the row the host sends for part 0.
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t address : addresses) {
        bytes.push_back(static_cast<std::uint8_t>(address & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(address >> 8));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Part 1 uses the 0x0555/0x02AA pair; every other part number, including ones outside 0..2, gets
// 0x5555/0x2AAA.
std::pair<std::uint16_t, std::uint16_t> UnlockAddresses(int part) {
    return part == 1 ? std::pair<std::uint16_t, std::uint16_t>{0x0555, 0x02AA}
                     : std::pair<std::uint16_t, std::uint16_t>{0x5555, 0x2AAA};
}

}  // namespace

// Blocks under 12 bytes are refused first, because DecodeDf reads byte 11.
ChipCommand DecodeCommand(std::span<const std::uint8_t> cdb) {
    if (cdb.size() < 12) {
        return ChipCommand::Unknown;
    }
    if (cdb[0] == 0x12) return ChipCommand::Inquiry;
    if (cdb[0] == 0xE0 && cdb[1] == 0xF4 && cdb[2] == 0xE7) return ChipCommand::ReadFirmwareIdentity;
    if (cdb[0] == 0xDF) return DecodeDf(cdb);
    if (cdb[0] == 0xFF && cdb[1] == 0x04) return DecodeFf04(cdb);
    return ChipCommand::Unknown;
}

std::string_view CommandName(ChipCommand command) { return InfoOf(command).name; }

BridgeChip::BridgeChip(Personality personality, NorFlash flash)
    : personality_(std::move(personality)), flash_(std::move(flash)) {}

// Clears vendor and ROM mode, the pending SPI reply, the loaded erase sequence and the remaining
// ROM busy reads; the flash contents stay.
void BridgeChip::Restart() {
    vendorMode_ = false;
    romMode_ = false;
    spiReply_ = {};
    romEraseSequence_.reset();
    romBusyLeft_ = 0;
}

// With the Fail behaviour the answer is a default-constructed reply; otherwise the command
// completes with the invalid-operation-code sense.
ChipReply BridgeChip::Unanswered() const {
    if (personality_.unknownCommands == UnknownCommandBehaviour::Fail) {
        return {};
    }
    ChipReply rejected{true, 0};
    rejected.sense = kSenseInvalidOperationCode;
    return rejected;
}

// The checks run in order: Unknown, then vendor commands when the personality has none (Inquiry is
// always answered), then the direction check; only then does the switch dispatch.
ChipReply BridgeChip::Execute(ChipCommand command, const os::ScsiCommand& request,
                              std::size_t announcedLength) {
    const ChipReply unknown = Unanswered();
    if (command == ChipCommand::Unknown) {
        return unknown;
    }
    if (command != ChipCommand::Inquiry && !personality_.vendorCommands) {
        return unknown;
    }
    // A request with no data phase skips the direction check; a wrong direction gets a default
    // reply whatever the unknown-command behaviour.
    if (announcedLength > 0 && request.direction != InfoOf(command).direction) {
        return {};
    }
    const auto cdb = request.cdb;
    switch (command) {
        case ChipCommand::Inquiry: return Inquiry(request);
        case ChipCommand::ReadFirmwareIdentity: {
            if (!personality_.identity) return unknown;
            // The configured length is clamped to 0..16, so 20 sends 16 bytes and -1 sends an
            // empty reply.
            const auto length = static_cast<std::size_t>(
                std::clamp<std::int32_t>(personality_.identityLength, 0, 16));
            const std::array<std::uint8_t, 16> identity = IdentityOfFlash();
            return ReplyWith(std::span(identity).first(length), request);
        }
        case ChipCommand::ReadLegacyChipId:
            if (!personality_.legacyChipId) return unknown;
            return ReplyWith(*personality_.legacyChipId, request);
        case ChipCommand::ReadChipInfo:
            if (!personality_.chipInfo) return unknown;
            return ReplyWith(*personality_.chipInfo, request);
        case ChipCommand::ReadXdata: {
            // The 16-bit length field in bytes 3..4 must equal the request's data length, or the
            // request gets a default reply.
            if (BigEndian(cdb.subspan(3, 2)) != request.DataLength()) return {};
            const std::uint32_t address = BigEndian(cdb.subspan(6, 2));
            // Each address is cast to 16 bits, so a read starting at 0xFFFF continues at 0x0000;
            // addresses missing from the map read as 0.
            std::vector<std::uint8_t> reply(request.DataLength());
            for (std::size_t i = 0; i < reply.size(); ++i) {
                const auto it = personality_.xdata.find(static_cast<std::uint16_t>(address + i));
                reply[i] = it == personality_.xdata.end() ? 0 : it->second;
            }
            return ReplyWith(reply, request);
        }
        case ChipCommand::ReadFlashBlock:
        case ChipCommand::WriteFlashBlock: return BlockTransfer(command, request, announcedLength);
        case ChipCommand::EnableVendorMode: vendorMode_ = true; return {true, 0};
        case ChipCommand::DisableVendorMode: vendorMode_ = false; return {true, 0};
        // ResetChip is the only command here that sets the reply's third field.
        case ChipCommand::ResetChip: return {true, 0, true};
        case ChipCommand::PrepareUpdate: return {true, 0};
        case ChipCommand::ReadFlash:
            // The 24-bit address is in bytes 3..5, and the whole host buffer is filled and
            // reported.
            flash_.Read(BigEndian(cdb.subspan(3, 3)), request.dataIn);
            return {true, static_cast<std::int32_t>(request.dataIn.size())};
        case ChipCommand::WriteFlash:
            flash_.Program(BigEndian(cdb.subspan(3, 3)), request.dataOut);
            return {true, static_cast<std::int32_t>(request.dataOut.size()), false,
                    {.programmedBytes = request.dataOut.size()}};
        case ChipCommand::ReadFlashStatus: return FlashStatus(request);
        case ChipCommand::EraseFlashChip:
            flash_.EraseAll();
            return {true, 0, false, {.chipErases = 1}};
        case ChipCommand::EraseFlashSector: {
            // The sector is looked up from the flash part, so any address inside it erases the
            // whole sector.
            const FlashSector sector = personality_.flashPart.SectorAt(BigEndian(cdb.subspan(3, 3)));
            flash_.EraseRange(sector.start, sector.size);
            return {true, 0, false, {.sectorErases = 1}};
        }
        case ChipCommand::SendSpiOpcode: {
            const auto& replies = personality_.flashPart.opcodeReplies;
            // The opcode is in byte 5; an opcode with no configured reply leaves four zero bytes.
            // The stored reply serves every later ReadSpiResponse until the next opcode or
            // Restart.
            const auto it = replies.find(cdb[5]);
            spiReply_ = it == replies.end() ? std::array<std::uint8_t, 4>{} : it->second;
            return {true, 0};
        }
        case ChipCommand::ReadSpiResponse: return ReplyWith(spiReply_, request);
        case ChipCommand::ReadSpiSignature: {
            const auto& replies = personality_.flashPart.signatureReplies;
            // Byte 4 picks the signature; a missing entry answers three zero bytes, and the flag
            // byte is not consulted.
            const auto it = replies.find(cdb[4]);
            const std::array<std::uint8_t, 3> reply =
                it == replies.end() ? std::array<std::uint8_t, 3>{} : it->second;
            return ReplyWith(reply, request);
        }
        case ChipCommand::ReadFlashType: {
            if (!personality_.reportedFlashType) return unknown;
            // The reported type goes into the first of the four reply bytes.
            const std::array<std::uint8_t, 4> reply{*personality_.reportedFlashType, 0, 0, 0};
            return ReplyWith(reply, request);
        }
        // Every command not handled above, the internal-ROM family among them, goes to RomCommand.
        default: return RomCommand(command, request);
    }
}

// Builds 40 bytes: peripheral type 5 for a CD-ROM interface and 0 otherwise, and additional length
// 35 (40 - 5). The text fields are cut or space-padded to their width: vendor at 8, product at 16,
// revision at 32, chip code at 36. A vendor of "AB" becomes 'A', 'B' and six spaces.
ChipReply BridgeChip::Inquiry(const os::ScsiCommand& request) const {
    std::array<std::uint8_t, 40> reply{};
    reply[0] = personality_.interface == os::InterfaceKind::Cdrom ? 0x05 : 0x00;
    reply[1] = 0x80;  // removable medium
    reply[2] = 0x06;
    reply[3] = 0x02;
    reply[4] = static_cast<std::uint8_t>(reply.size() - 5);
    const auto put = [&reply](std::size_t offset, std::size_t width, const std::string& text) {
        for (std::size_t i = 0; i < width; ++i) {
            reply[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        }
    };
    put(8, 8, personality_.vendor);
    put(16, 16, personality_.product);
    put(32, 4, personality_.productRevision);
    put(36, 4, personality_.inquiryChipCode);
    return ReplyWith(reply, request);
}

// Needs personality_.identity set, which Execute checks first. When the flash holds a version at
// flashVersionOffset, its three bytes replace identity bytes 12..14, unless they are all 0x00 or
// all 0xFF.
std::array<std::uint8_t, 16> BridgeChip::IdentityOfFlash() const {
    std::array<std::uint8_t, 16> identity = *personality_.identity;
    constexpr std::size_t kLongVersion = 12;
    std::array<std::uint8_t, 3> carried{};
    const std::optional<std::uint32_t> offset = personality_.flashVersionOffset;
    // Testing the offset before subtracting keeps the unsigned difference from wrapping; with a
    // 0x10000-byte flash, offset 0xFFFE leaves 2 bytes, fewer than 3, and the identity stays as
    // configured.
    if (!offset || *offset > flash_.Size() || flash_.Size() - *offset < carried.size()) {
        return identity;
    }
    flash_.Read(*offset, carried);
    const auto blank = [&carried](std::uint8_t fill) {
        return std::ranges::all_of(carried, [fill](std::uint8_t byte) { return byte == fill; });
    };
    if (!blank(0x00) && !blank(0xFF)) {
        std::ranges::copy(carried, identity.begin() + kLongVersion);
    }
    return identity;
}

ChipReply BridgeChip::ReplyWith(std::span<const std::uint8_t> reply,
                                const os::ScsiCommand& request) const {
    // Like a real device, a reply shorter than the request leaves the rest of the
    // host's buffer alone and reports the shorter length.
    const std::size_t count = std::min(request.dataIn.size(), reply.size());
    // A reply longer than the buffer is cut to fit: a 40-byte inquiry into a 36-byte buffer
    // reports 36.
    std::copy_n(reply.begin(), count, request.dataIn.begin());
    return {true, static_cast<std::int32_t>(count)};
}

// The length field (bytes 3..4) must equal the announced length; a mismatch gets a default reply.
// The 24-bit address is in bytes 8..10.
ChipReply BridgeChip::BlockTransfer(ChipCommand command, const os::ScsiCommand& request,
                                    std::size_t announcedLength) {
    const auto cdb = request.cdb;
    if (BigEndian(cdb.subspan(3, 2)) != announcedLength) {
        return {};
    }
    const std::uint32_t address = BigEndian(cdb.subspan(8, 3));
    if (command == ChipCommand::ReadFlashBlock) {
        flash_.Read(address, request.dataIn);
        return {true, static_cast<std::int32_t>(request.dataIn.size())};
    }
    // The erase chosen by the write mode runs before programming, so the data lands on an erased
    // unit, and its count joins the programmed bytes in the reply.
    FlashWork work = EraseForWriteMode(cdb[1], address);
    flash_.Program(address, request.dataOut);
    work.programmedBytes = request.dataOut.size();
    return {true, static_cast<std::int32_t>(request.dataOut.size()), false, work};
}

// Example: mode 0x85 masks to 5, so the large erase unit containing the address is erased and one
// large-block erase is counted.
FlashWork BridgeChip::EraseForWriteMode(std::uint8_t mode, std::uint32_t address) {
    // Bit 7 only asks the firmware to lift the part's write protection first; the
    // low bits name the erase: small block, large block, whole chip or none.
    switch (mode & 0x07) {
        case 1:
        case 4:
            flash_.EraseUnit(address, personality_.flashPart.smallEraseBlock);
            return {.smallBlockErases = 1};
        case 2:
        case 5:
            flash_.EraseUnit(address, personality_.flashPart.largeEraseBlock);
            return {.largeBlockErases = 1};
        case 3:
        case 6:
        case 7: flash_.EraseAll(); return {.chipErases = 1};
        default: return {};
    }
}

// A negative busyStatusReads reports busy forever; otherwise the first N reads report bit 0 set.
// With N = 2, reads 0 and 1 are busy and read 2 is idle. The counter is never reset here.
ChipReply BridgeChip::FlashStatus(const os::ScsiCommand& request) {
    const int busyReads = personality_.busyStatusReads;
    const bool busy = busyReads < 0 || statusReads_ < busyReads;
    ++statusReads_;
    const std::array<std::uint8_t, 2> reply{static_cast<std::uint8_t>(busy ? 0x01 : 0x00), 0};
    return ReplyWith(reply, request);
}

// Needs parallelFlashPart set, which RomCommand checks. The expected bytes are rebuilt from the
// part's unlock addresses: six cycles (18 bytes) for an erase, three (9 bytes) for a program.
// std::equal over both ranges also requires the lengths to match.
bool BridgeChip::RomCyclesMatch(std::span<const std::uint8_t> cycles, bool erase) const {
    const auto [first, second] = UnlockAddresses(*personality_.parallelFlashPart);
    const std::vector<std::uint8_t> expected =
        erase ? Cycles(std::array{first, second, first, first, second, first},
                       std::array<std::uint8_t, 6>{0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10})
              : Cycles(std::array{first, second, first}, std::array<std::uint8_t, 3>{0xAA, 0x55, 0xA0});
    return std::equal(expected.begin(), expected.end(), cycles.begin(), cycles.end());
}

// Without a parallel flash part every ROM command is unknown. The switch to internal ROM is always
// accepted, and a personality needing that switch gives default replies until it happens.
ChipReply BridgeChip::RomCommand(ChipCommand command, const os::ScsiCommand& request) {
    const ChipReply unknown = Unanswered();
    if (!personality_.parallelFlashPart) {
        return unknown;
    }
    if (command == ChipCommand::SwitchToInternalRom) {
        romMode_ = true;
        return {true, 0};
    }
    if (personality_.needsRomSwitch && !romMode_) {
        return {};
    }
    switch (command) {
        case ChipCommand::IsRomBusy: {
            // A negative romBusyReads reports busy forever; otherwise each read after a matching
            // erase counts one down. With 3, the three reads after an erase report 1 and the
            // fourth reports 0.
            const bool busy = personality_.romBusyReads < 0 || romBusyLeft_ > 0;
            if (romBusyLeft_ > 0) --romBusyLeft_;
            const std::array<std::uint8_t, 2> reply{static_cast<std::uint8_t>(busy ? 1 : 0), 0};
            return ReplyWith(reply, request);
        }
        case ChipCommand::LoadRomEraseSequence:
            // Each load replaces the stored sequence; it is checked only when StartRomErase runs.
            romEraseSequence_.emplace(request.dataOut.begin(), request.dataOut.end());
            return {true, static_cast<std::int32_t>(request.dataOut.size())};
        case ChipCommand::StartRomErase:
            // A missing or wrong sequence still completes, but nothing is erased and no busy reads
            // start.
            if (romEraseSequence_ && RomCyclesMatch(*romEraseSequence_, true)) {
                flash_.EraseAll();
                romBusyLeft_ = personality_.romBusyReads;
                return {true, 0, false, {.chipErases = 1}};
            }
            return {true, 0};
        case ChipCommand::ProgramRom:
            // The program cycles are command bytes 3..11. A match programs the data from address
            // 0; a mismatch reports the full length and changes nothing.
            if (RomCyclesMatch(request.cdb.subspan(3, 9), false)) {
                flash_.Program(0, request.dataOut);
                return {true, static_cast<std::int32_t>(request.dataOut.size()), false,
                        {.programmedBytes = request.dataOut.size()}};
            }
            return {true, static_cast<std::int32_t>(request.dataOut.size())};
        case ChipCommand::ReadRom:
            // ReadRom's address is a little-endian 32-bit value in bytes 3..6.
            flash_.Read(LittleEndian(request.cdb.subspan(3, 4)), request.dataIn);
            return {true, static_cast<std::int32_t>(request.dataIn.size())};
        default: return unknown;
    }
}

}  // namespace kxt::emulator
