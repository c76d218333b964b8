/*
 * Reads or writes a flash area of any length by padding it to whole 512-byte transfer units in a
 * zero-filled buffer. That buffer is moved in chunks of at most TransferChunk, waiting for the
 * flash to be ready before each chunk and reporting progress after it. Writes choose an erase type
 * for every chunk through SelectEraseType, which shares one boundary counter across the chunks of
 * a write. The chunk at address 0 is limited to 4 KB, and on MXIC parts it gets an extra bit when
 * it erases. Areas are checked against the 24-bit address space before anything is sent. The
 * public entry points wrap the work with a context for its failures.
 */
#include "device/FlashArea.h"

#include <algorithm>
#include <vector>

#include "device/FlashReadiness.h"
#include "device/WireLayout.h"

namespace kxt::device {
namespace {

constexpr std::size_t kTransferUnit = 512;
// The chunk at flash address 0 is never longer than this.
constexpr std::uint32_t kFirstChunkLimit = 4096;
// MXIC parts get this bit on an erasing chunk at flash address 0.
constexpr std::uint8_t kMxicFirstChunkBit = 0x80;

std::size_t TransferLength(std::size_t length) {
    // Rounds up to the transfer unit: 1 and 512 give 512, 513 gives 1024, and 0 stays 0.
    return (length + kTransferUnit - 1) / kTransferUnit * kTransferUnit;
}

// The area, rounded up to whole transfer units, lies inside the 24-bit flash address
// space, so no chunk address wraps around.
bool AreaFits(std::uint32_t address, std::size_t length) {
    // Checking `length` first keeps the rounding in TransferLength from overflowing. The rounded
    // length counts, so a 600-byte area needs 1024 bytes of room below the end of the space.
    return length <= wire::kFlashAddressSpace &&
           std::uint64_t{address} + TransferLength(length) <= wire::kFlashAddressSpace;
}

void Tell(const ChunkProgress& progress, std::size_t done, std::size_t total) {
    if (progress) {
        progress(done, total);
    }
}

// Reads the whole transfer buffer chunk by chunk; stops at the first failed read.
os::Result ReadChunks(os::Platform& p, const DevicePath& path, std::uint32_t address,
                      std::span<std::uint8_t> transfer, const ChunkProgress& progress) {
    // The cast cannot truncate, because AreaFits has bounded the rounded length to the address
    // space.
    const auto total = static_cast<std::uint32_t>(transfer.size());
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t chunk = std::min(total - done, TransferChunk);
        WaitFlashReady(p, path);
        if (os::Result read = ReadFlashBlock(p, path, address + done, transfer.subspan(done, chunk));
            !read) {
            return read;
        }
        done += chunk;
        Tell(progress, done, total);
    }
    return os::Result::Success();
}

os::Result WriteChunks(os::Platform& p, const DevicePath& path, std::uint32_t address,
                       std::span<const std::uint8_t> transfer, EraseMode mode, FlashType type,
                       const ChunkProgress& progress) {
    const auto total = static_cast<std::uint32_t>(transfer.size());
    std::uint32_t boundaryCounter = 0;
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t chunkAddress = address + done;
        std::uint32_t chunk = std::min(total - done, TransferChunk);
        // Only an area starting at address 0 has its first chunk cut to 4096, so the chunks after
        // it start at 4096.
        if (chunkAddress == 0) {
            chunk = std::min(chunk, kFirstChunkLimit);
        }
        std::uint8_t eraseType = SelectEraseType(chunkAddress, chunk, mode, boundaryCounter, type);
        // The MXIC bit is added only when an erase was actually chosen for that chunk.
        if (chunkAddress == 0 && type == kMxicFlashType && eraseType != kNoErase) {
            eraseType |= kMxicFirstChunkBit;
        }
        WaitFlashReady(p, path);
        if (os::Result written =
                WriteFlashBlock(p, path, chunkAddress, transfer.subspan(done, chunk), eraseType);
            !written) {
            return written;
        }
        done += chunk;
        Tell(progress, done, total);
    }
    return os::Result::Success();
}

os::Result OutsideTheFlash() {
    return os::Result::Failure(os::FailureKind::Usage,
                               "the area lies beyond the 24-bit flash address space");
}

os::Result ReadArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                    std::span<std::uint8_t> destination, const ChunkProgress& progress) {
    if (destination.empty()) {
        return os::Result::Failure(os::FailureKind::Usage, "nothing to read");
    }
    if (!AreaFits(address, destination.size())) {
        // A rejected area comes back zero-filled.
        std::ranges::fill(destination, 0);
        return OutsideTheFlash();
    }
    std::vector<std::uint8_t> transfer(TransferLength(destination.size()), 0);
    os::Result read = ReadChunks(p, path, address, transfer, progress);
    // The bytes are copied even after a failed read; the parts not read stay zero. Padding beyond
    // the destination is dropped.
    std::copy_n(transfer.begin(), destination.size(), destination.begin());
    return read;
}

os::Result WriteArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                     std::span<const std::uint8_t> source, EraseMode mode, FlashType type,
                     const ChunkProgress& progress) {
    if (source.empty()) {
        return os::Result::Failure(os::FailureKind::Usage, "nothing to write");
    }
    if (!AreaFits(address, source.size())) {
        return OutsideTheFlash();
    }
    std::vector<std::uint8_t> transfer(TransferLength(source.size()), 0);
    // The zero padding after `source` is written to flash along with it.
    std::copy(source.begin(), source.end(), transfer.begin());
    return WriteChunks(p, path, address, transfer, mode, type, progress);
}

}  // namespace

os::Result ReadFlashArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                         std::span<std::uint8_t> destination) {
    // Without a callback, Tell reports nothing.
    return ReadFlashArea(p, path, address, destination, {});
}

os::Result ReadFlashArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                         std::span<std::uint8_t> destination, const ChunkProgress& progress) {
    return os::ResultOf("reading the flash",
                        [&] { return ReadArea(p, path, address, destination, progress); });
}

os::Result WriteFlashArea(os::Platform& p, const DevicePath& path, std::uint32_t address,
                          std::span<const std::uint8_t> source, EraseMode mode, FlashType type,
                          const ChunkProgress& progress) {
    return os::ResultOf("writing the flash",
                        [&] { return WriteArea(p, path, address, source, mode, type, progress); });
}

}  // namespace kxt::device
