#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "device/CommandBlock.h"

// The bridge's command blocks as data, one row per command, so they can be checked
// against the datasheet at a glance. Bytes not given are zero; the fields say where
// the caller's values go.
namespace kxt::device::wire {

enum class Direction : std::uint8_t { In, Out };
enum class Endian : std::uint8_t { Big, Little };

// A value placed into the command block; width 0 means the command has no such field.
struct Field {
    std::uint8_t offset = 0;
    std::uint8_t width = 0;
    Endian endian = Endian::Big;
};

// Timeouts of the two directions; the whole-chip erase alone may take 100 s.
inline constexpr std::uint32_t kInTimeoutSeconds = 20;
inline constexpr std::uint32_t kOutTimeoutSeconds = 10;
inline constexpr std::uint32_t kChipEraseTimeoutSeconds = 100;

// The largest data phases the program sends: a flash or ROM of 64 KB in one
// transfer, a backup of up to 1 MB of external flash in one read, the DF family
// bounded by its 16-bit length field. A one-byte transfer goes out as two.
inline constexpr std::uint32_t kMaxDfData = 0xFFFF;
inline constexpr std::uint32_t kMaxFlashRead = 0x100000;
inline constexpr std::uint32_t kMaxFlashWrite = 0x10000;
inline constexpr std::uint32_t kMaxRomData = 0x10000;
// Flash addresses are 24 bits wide in every command block.
inline constexpr std::uint32_t kFlashAddressSpace = 0x1000000;

// What a command does to the device: the privileged helper started to read only
// sends none that changes it.
enum class Effect : std::uint8_t {
    Reads,    // identification, information, register, status and flash reads
    Changes,  // writes, erases, resets, mode switches, raw SPI opcodes
};

struct CommandLayout {
    std::string_view name;  // what logs and messages call the command
    CommandBlock fixed;
    Direction direction;
    Field address{};
    Field length{};     // DF family: the data length, equal to the transfer length
    Field parameter{};  // a one-byte argument (SPI opcode, write mode)
    std::uint32_t timeoutSeconds = 0;
    std::uint32_t minData = 0;  // bytes of the data phase, as sent
    std::uint32_t maxData = 0;
    Effect effect = Effect::Changes;
};

constexpr Field kNone{};
constexpr std::uint32_t kIn = kInTimeoutSeconds;
constexpr std::uint32_t kOut = kOutTimeoutSeconds;
constexpr Effect kReads = Effect::Reads;
constexpr Effect kChanges = Effect::Changes;

// clang-format off
//                                                   name                     fixed bytes 0..11                                       dir             address                  length   parameter timeout data       effect
inline constexpr CommandLayout kInquiry              {"Inquiry",              {0x12, 0x00, 0x00, 0x00, 0x00},                         Direction::In,  kNone,                   {4, 1},  kNone,    kIn, 1, 0xFF, kReads};
inline constexpr CommandLayout kReadFirmwareIdentity {"ReadFirmwareIdentity", {0xE0, 0xF4, 0xE7},                                     Direction::In,  kNone,                   kNone,   kNone,    kIn, 12, 16, kReads};
inline constexpr CommandLayout kReadLegacyChipId     {"ReadLegacyChipId",     {0xDF, 0x10, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0xFF}, Direction::In,  kNone,                   kNone,   kNone,    kIn, 2, 2, kReads};
inline constexpr CommandLayout kReadChipInfo         {"ReadChipInfo",         {0xFF, 0x04, 0x30, 0x08},                               Direction::In,  kNone,                   kNone,   kNone,    kIn, 8, 0xFF, kReads};
inline constexpr CommandLayout kReadXdata            {"ReadXdata",            {0xDF, 0x10, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xFD}, Direction::In,  {6, 2},                  {3, 2},  kNone,    kIn, 1, kMaxDfData, kReads};
inline constexpr CommandLayout kReadFlashBlock       {"ReadFlashBlock",       {0xDF, 0x10, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xFA}, Direction::In,  {8, 3},                  {3, 2},  kNone,    kIn, 1, kMaxDfData, kReads};
inline constexpr CommandLayout kWriteFlashBlock      {"WriteFlashBlock",      {0xDF, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xFB}, Direction::Out, {8, 3},                  {3, 2},  {1, 1},   kOut, 1, kMaxDfData, kChanges};
inline constexpr CommandLayout kEnableVendorMode     {"EnableVendorMode",     {0xFF, 0x04, 0x4B, 0x58, 0x55},                         Direction::Out, kNone,                   kNone,   kNone,    kOut, 0, 0, kChanges};
inline constexpr CommandLayout kDisableVendorMode    {"DisableVendorMode",    {0xFF, 0x04, 0x4B, 0x58, 0xAA},                         Direction::Out, kNone,                   kNone,   kNone,    kOut, 0, 0, kChanges};
inline constexpr CommandLayout kResetChip            {"ResetChip",            {0xFF, 0x04, 0x26, 0x4B, 0x58},                         Direction::In,  kNone,                   kNone,   kNone,    kIn, 0, 0, kChanges};
inline constexpr CommandLayout kPrepareUpdate        {"PrepareUpdate",        {0xFF, 0x04, 0x25},                                     Direction::Out, kNone,                   kNone,   kNone,    kOut, 0, 0, kChanges};
inline constexpr CommandLayout kReadFlash            {"ReadFlash",            {0xFF, 0x04, 0x10},                                     Direction::In,  {3, 3},                  kNone,   kNone,    kIn, 1, kMaxFlashRead, kReads};
inline constexpr CommandLayout kWriteFlash           {"WriteFlash",           {0xFF, 0x04, 0x11},                                     Direction::Out, {3, 3},                  kNone,   kNone,    kOut, 1, kMaxFlashWrite, kChanges};
inline constexpr CommandLayout kReadFlashStatus      {"ReadFlashStatus",      {0xFF, 0x04, 0x12},                                     Direction::In,  kNone,                   kNone,   kNone,    kIn, 2, 2, kReads};
inline constexpr CommandLayout kEraseFlashChip       {"EraseFlashChip",       {0xFF, 0x04, 0x13},                                     Direction::Out, kNone,                   kNone,   kNone,    kChipEraseTimeoutSeconds, 0, 0, kChanges};
inline constexpr CommandLayout kEraseFlashSector     {"EraseFlashSector",     {0xFF, 0x04, 0x14},                                     Direction::Out, {3, 3},                  kNone,   kNone,    kOut, 0, 0, kChanges};
inline constexpr CommandLayout kSendSpiOpcode        {"SendSpiOpcode",        {0xFF, 0x04, 0x20, 0x01, 0x01},                         Direction::In,  kNone,                   kNone,   {5, 1},   kIn, 0, 0, kChanges};
inline constexpr CommandLayout kReadSpiResponse      {"ReadSpiResponse",      {0xFF, 0x04, 0x21},                                     Direction::In,  kNone,                   kNone,   kNone,    kIn, 1, 0xFF, kReads};
inline constexpr CommandLayout kReadSpiSignature     {"ReadSpiSignature",     {0xFF, 0x04, 0x15, 0x03},                               Direction::In,  kNone,                   kNone,   {4, 1},   kIn, 3, 3, kReads};
inline constexpr CommandLayout kReadFlashType        {"ReadFlashType",        {0xFF, 0x04, 0x23, 0x04},                               Direction::In,  kNone,                   kNone,   kNone,    kIn, 4, 4, kReads};
inline constexpr CommandLayout kSwitchToInternalRom  {"SwitchToInternalRom",  {0xFF, 0x04, 0x05},                                     Direction::Out, kNone,                   kNone,   kNone,    kOut, 0, 0, kChanges};
inline constexpr CommandLayout kIsRomBusy            {"IsRomBusy",            {0xFF, 0x04, 0x00},                                     Direction::In,  kNone,                   kNone,   kNone,    kIn, 2, 2, kReads};
inline constexpr CommandLayout kStartRomErase        {"StartRomErase",        {0xFF, 0x04, 0x01},                                     Direction::Out, kNone,                   kNone,   kNone,    kOut, 0, 0, kChanges};
inline constexpr CommandLayout kLoadRomEraseSequence {"LoadRomEraseSequence", {0xFF, 0x04, 0x04},                                     Direction::Out, kNone,                   kNone,   kNone,    kOut, 18, 18, kChanges};
inline constexpr CommandLayout kProgramRom           {"ProgramRom",           {0xFF, 0x04, 0x02},                                     Direction::Out, kNone,                   kNone,   kNone,    kOut, 1, kMaxRomData, kChanges};
inline constexpr CommandLayout kReadRom              {"ReadRom",              {0xFF, 0x04, 0x03},                                     Direction::In,  {3, 4, Endian::Little},  kNone,   kNone,    kIn, 1, kMaxRomData, kReads};
// clang-format on

// Every command of the set, as the privileged helper knows them: a new command is
// its row above and its line here.
inline constexpr std::array<const CommandLayout*, 26> kCommands{{
    &kInquiry,
    &kReadFirmwareIdentity,
    &kReadLegacyChipId,
    &kReadChipInfo,
    &kReadXdata,
    &kReadFlashBlock,
    &kWriteFlashBlock,
    &kEnableVendorMode,
    &kDisableVendorMode,
    &kResetChip,
    &kPrepareUpdate,
    &kReadFlash,
    &kWriteFlash,
    &kReadFlashStatus,
    &kEraseFlashChip,
    &kEraseFlashSector,
    &kSendSpiOpcode,
    &kReadSpiResponse,
    &kReadSpiSignature,
    &kReadFlashType,
    &kSwitchToInternalRom,
    &kIsRomBusy,
    &kStartRomErase,
    &kLoadRomEraseSequence,
    &kProgramRom,
    &kReadRom,
}};

// `ReadSpiSignature` carries this in byte 5 when its flag is set.
inline constexpr std::uint8_t kSpiSignatureFlagOffset = 5;
inline constexpr std::uint8_t kSpiSignatureFlagValue = 0x03;

// `WriteFlashBlock` keeps bits 0-2 (erase type) and bit 7 of the write mode.
inline constexpr std::uint8_t kWriteModeMask = 0x87;

// Bus cycles of the internal-ROM family's parallel flash parts, by `ParallelFlashType`:
// k little-endian 16-bit addresses followed by the k data bytes, in cycle order.
struct ParallelFlashCycles {
    std::array<std::uint8_t, 9> program;  // command bytes 3..11 of ProgramRom
    std::array<std::uint8_t, 18> erase;   // data of LoadRomEraseSequence
};

// clang-format off
inline constexpr std::array<ParallelFlashCycles, 3> kParallelFlashCycles{{
    // 0 "ATMELAT 49BV512": 0x5555, 0x2AAA
    {{0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0xAA, 0x55, 0xA0},
     {0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10}},
    // 1 "PMC OM39LV512": 0x0555, 0x02AA
    {{0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0xAA, 0x55, 0xA0},
     {0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0x55, 0x05, 0xAA, 0x02, 0x55, 0x05, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10}},
    // 2 "SST SST39LF512": as ATMEL
    {{0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0xAA, 0x55, 0xA0},
     {0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10}},
}};
// clang-format on

}  // namespace kxt::device::wire
