#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "app/BackupRecord.h"
#include "app/RunContext.h"
#include "device/ChipTable.h"
#include "os/DevicePath.h"
#include "os/Result.h"

// The copy of a device's whole flash that every path saves before it changes a
// byte of it: a raw file named by chip, identity and UTC time in the platform's
// backup folder, and beside it a JSON sidecar that says what the file holds.
namespace kxt::app {

struct FlashBackup {
    os::Result result;
    std::vector<std::uint8_t> flash;  // what was saved; empty on a failure
    std::filesystem::path file;
    PartSize part;  // the flash part's size and how it was learnt
};

// Reads the whole flash part from address 0 twice (at least the whole flash of its
// kind and `extent` bytes), and saves it once both reads agree. A serial part's
// size is what its identification names, else where reads from address N on
// equal those from 0 (the address wrapped), else the whole address space: a
// whole-chip erase takes all of it. A failure, with its reason, when
// the flash cannot be read whole or alike twice, or the files cannot be written;
// then nothing may be written to the device. On success the window notes the file.
FlashBackup BackUpFlash(RunContext& window, const os::DevicePath& path,
                        device::FlashKind kind, std::size_t extent = 0);

// What a sidecar says of `flash`, read from address 0 of the flash of `flashKind`
// behind the device at `path` (chip `chip`), now: the chip, the enclosure's ids,
// the flash part's maker (`knownFlashMaker`, else what the chip tells), the length
// and the SHA-256. Its part size is left for the caller, who may have learnt it.
BackupRecord DescribeFlash(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                           device::FlashKind flashKind, std::string_view knownFlashMaker,
                           std::span<const std::uint8_t> flash);

// A failure unless the part the backup learnt holds `length` bytes: more would
// wrap onto its start.
os::Result PartHolds(const FlashBackup& backup, std::size_t length);

// A failure unless `read` equals the backup's bytes at `offset`: a read that is to
// go into what is written must agree with a second, independent one.
os::Result AgreesWithBackup(const FlashBackup& backup, std::size_t offset,
                            std::span<const std::uint8_t> read, std::string_view what);

}  // namespace kxt::app
