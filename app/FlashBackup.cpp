#include "app/FlashBackup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/BackupFile.h"
#include "app/BackupRecord.h"
#include "device/FirmwareIdentity.h"
#include "device/FlashKindTable.h"
#include "device/FlashTypes.h"
#include "device/HexText.h"
#include "device/SerialFlashProbe.h"
#include "device/VendorCommands.h"
#include "device/WireLayout.h"
#include "os/Sha256.h"

namespace kxt::app {
namespace {

constexpr std::string_view kFlashExtension = ".bin";
// Names tried when other programs keep taking the one chosen: far more than run at once.
constexpr unsigned kNameAttempts = 100;

// The wall clock's time in UTC as the sidecar keeps it: 2026-12-12T17:04:05Z.
std::string Now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    if (const std::tm* converted = std::gmtime(&now)) {
        utc = *converted;
    }
    std::array<char, 32> iso{};
    std::strftime(iso.data(), iso.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return iso.data();
}

// The sidecar's time as file names take it: 20261212T170405Z.
std::string Compact(std::string time) {
    std::erase_if(time, [](char c) { return c == '-' || c == ':'; });
    return time;
}

// "KXT850 Series" -> "kxt850-series".
std::string Slug(std::string_view text) {
    std::string slug;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0) {
            slug += static_cast<char>(std::tolower(u));
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    return slug;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4U];
        text += kDigits[byte & 0x0FU];
    }
    return text;
}

// The identity record, when the chip has one; what a backup is named and described by.
std::optional<device::FirmwareIdentity> ReadIdentity(os::Platform& p, const os::DevicePath& path) {
    device::FirmwareIdentity identity;
    if (!device::ReadFirmwareIdentity(p, path, identity.bytes).result || !identity.HasSignature()) {
        return std::nullopt;
    }
    return identity;
}

// Fills `flash` from flash address `from` on in the kind's own requests;
// `progress` is told the bytes read so far after each one.
os::Result ReadWhole(os::Platform& p, const os::DevicePath& path, const device::FlashKindRow& kind,
                     std::size_t from, std::span<std::uint8_t> flash,
                     const device::ChunkProgress& progress = {}) {
    for (std::size_t offset = 0; offset < flash.size(); offset += kind.readChunk) {
        const auto chunk = flash.subspan(offset, std::min(kind.readChunk, flash.size() - offset));
        if (os::Result read = kind.read(p, path, static_cast<std::uint32_t>(from + offset), chunk);
            !read) {
            return read;
        }
        if (progress) {
            progress(offset + chunk.size(), flash.size());
        }
    }
    return os::Result::Success();
}

// The first read differs from the second at `differs`, or agrees.
os::Result Compare(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    const auto [differs, ignored] = std::ranges::mismatch(first, second);
    if (differs != first.end()) {
        return os::Result::Failure(
            "two reads differ at " +
            device::HexAddress(static_cast<std::uint64_t>(differs - first.begin())));
    }
    return os::Result::Success();
}

// A whole read of the part that agrees with a second one, or why there is none.
// `flash` may hold the start of the first read already (what the size was learnt
// from); it is read on up to `length` bytes.
// The two reads make up the backup phase, half each.
os::Result ReadTwice(os::Platform& p, const os::DevicePath& path, const device::FlashKindRow& kind,
                     std::size_t length, std::vector<std::uint8_t>& flash,
                     device::ProgressSink& progress) {
    const std::size_t known = std::min(flash.size(), length);
    const device::ChunkProgress whole = device::PhaseShare(progress, device::Phase::Backup);
    whole(known, 2 * length);
    flash.resize(length, 0);
    if (known < length) {
        if (os::Result read = ReadWhole(p, path, kind, known, std::span(flash).subspan(known),
                                        [&](std::size_t done, std::size_t) { whole(known + done, 2 * length); });
            !read) {
            return read;
        }
    }
    std::vector<std::uint8_t> again(length, 0);
    if (os::Result read = ReadWhole(p, path, kind, 0, again,
                                    [&](std::size_t done, std::size_t) { whole(length + done, 2 * length); });
        !read) {
        return std::move(read).Within("reading it a second time");
    }
    return Compare(flash, again);
}

// A part that names no size is read on, doubling, until a read from its size on
// equals everything from address 0 (the address counter wrapped) or the address
// space ends. `flash` keeps what was read from address 0 on.
PartSize ProbePartSize(os::Platform& p, const os::DevicePath& path,
                       const device::FlashKindRow& kind, std::vector<std::uint8_t>& flash,
                       os::Result& result) {
    flash.assign(kind.wholeFlash, 0);
    if (result = ReadWhole(p, path, kind, 0, flash); !result) {
        return {};
    }
    std::vector<std::uint8_t> beyond;
    for (std::size_t size = flash.size(); size < device::wire::kFlashAddressSpace; size *= 2) {
        beyond.assign(size, 0);
        if (result = ReadWhole(p, path, kind, size, beyond); !result) {
            result.Within("reading on to learn the size of the flash part");
            return {};
        }
        if (std::ranges::equal(beyond, flash)) {
            return {size, PartSizeSource::Wrap};
        }
        flash.insert(flash.end(), beyond.begin(), beyond.end());
    }
    return {flash.size(), PartSizeSource::AddressSpace};
}

// The size of the part behind the bridge, as its identification names it or as
// reads find it; the kind's own size for a kind that has one.
PartSize LearnPartSize(os::Platform& p, const os::DevicePath& path,
                       const device::FlashKindRow& kind, std::vector<std::uint8_t>& flash,
                       os::Result& result) {
    result = os::Result::Success();
    if (!kind.partSized) {
        return {kind.wholeFlash, PartSizeSource::Kind};
    }
    if (const auto named = device::ReadSerialFlashSize(p, path)) {
        return {*named, PartSizeSource::Identification};
    }
    return ProbePartSize(p, path, kind, flash, result);
}

// The maker of the flash part: what the readiness check showed, else what the
// chip reports where its kind is asked.
std::string FlashTypeName(os::Platform& p, const os::DevicePath& path,
                          const device::FlashKindRow& kind, std::string_view knownMaker) {
    if (!knownMaker.empty()) {
        return std::string(knownMaker);
    }
    if (!kind.backupAsksFlashPart) {
        return {};
    }
    std::array<std::uint8_t, 4> reply{};
    if (!device::ReadFlashType(p, path, reply) || !device::IsKnownFlashType(reply[0])) {
        return {};
    }
    return std::string(device::FlashPartOf(reply[0]).name);
}

// chip, identity (USB ids, or "noid"), time: kxt850-series-1234-5678-20261212T170405Z
std::string FileStem(const BackupRecord& record) {
    std::string identity = "noid";
    if (record.usbVendor && record.usbProduct) {
        std::array<char, 16> ids{};
        std::snprintf(ids.data(), ids.size(), "%04x-%04x", *record.usbVendor, *record.usbProduct);
        identity = ids.data();
    }
    return Slug(record.chipName) + "-" + identity + "-" + Compact(record.time);
}

os::Result Save(os::Platform& p, const BackupRecord& record, const std::string& stem,
                std::span<const std::uint8_t> flash, std::filesystem::path& file) {
    const std::filesystem::path& folder = p.BackupFolder();
    if (folder.empty()) {
        return os::Result::Failure(
            os::FailureKind::File,
            "there is no folder for backups: neither XDG_STATE_HOME nor HOME names one");
    }
    if (os::Result made = p.Files().MakePrivateFolder(folder); !made) {
        return made;
    }
    const std::string sidecar = ToJson(record);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sidecar.data());
    // Another program may take the name chosen before this one does (two updates
    // started together): the writer never replaces it, and the next free name is tried.
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const auto unused = UnusedFileName(folder, stem, kFlashExtension);
        if (!unused) {
            break;
        }
        file = *unused;
        const std::array<os::FileContent, 2> pair{
            {{file, flash}, {SidecarOf(file), std::span(bytes, sidecar.size())}}};
        bool taken = false;
        os::Result written = p.Files().WriteBackup(pair, &taken);
        if (!taken) {
            return written;
        }
    }
    return os::Result::Failure(os::FailureKind::File, "no unused file name in " + folder.string());
}

FlashBackup TakeBackup(RunContext& window, const os::DevicePath& path,
                       device::FlashKind kind, std::size_t extent) {
    const device::FlashKindRow& row = device::FlashKindRowOf(kind);
    FlashBackup backup;
    if (row.read == nullptr || row.wholeFlash == 0) {
        backup.result =
            os::Result::Failure(os::FailureKind::Usage, "this flash cannot be read to back it up");
        return backup;
    }
    os::Platform& p = window.GetPlatform();
    std::vector<std::uint8_t> flash;
    os::Result learnt;
    const PartSize part = LearnPartSize(p, path, row, flash, learnt);
    if (!learnt) {
        backup.result = std::move(learnt).Within("reading the whole flash");
        return backup;
    }
    const std::size_t length = std::max({row.wholeFlash, part.bytes, extent});
    if (os::Result read = ReadTwice(p, path, row, length, flash, window.Progress()); !read) {
        backup.result = std::move(read).Within("reading the whole flash");
        return backup;
    }
    BackupRecord record =
        DescribeFlash(p, path, window.ChipId(), kind, window.Readiness().flashMaker, flash);
    record.part = part;
    if (os::Result saved = Save(p, record, FileStem(record), flash, backup.file); !saved) {
        backup.result = std::move(saved).Within("saving it");
        return backup;
    }
    window.NoteBackup(backup.file);
    backup.flash = std::move(flash);
    backup.part = part;
    return backup;
}

}  // namespace

BackupRecord DescribeFlash(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                           device::FlashKind flashKind, std::string_view knownFlashMaker,
                           std::span<const std::uint8_t> flash) {
    const device::ChipRow& row = device::ChipRowOf(chip);
    BackupRecord record;
    record.time = Now();
    record.device = path;
    record.origin = p.Origin();
    record.chip = chip;
    record.chipName = std::string(row.name);
    if (const auto identity = ReadIdentity(p, path)) {
        record.identity = Hex(identity->bytes);
        record.usbVendor = identity->VendorId();
        record.usbProduct = identity->ProductId();
    }
    const device::FlashKindRow& kind = device::FlashKindRowOf(flashKind);
    record.flashKind = std::string(kind.name);
    record.flashType = FlashTypeName(p, path, kind, knownFlashMaker);
    record.length = flash.size();
    record.sha256 = os::Sha256Hex(flash);
    record.program = std::string("kxtfw ") + KXT_VERSION;
    return record;
}

FlashBackup BackUpFlash(RunContext& window, const os::DevicePath& path,
                        device::FlashKind kind, std::size_t extent) {
    FlashBackup backup;
    backup.result = os::ResultOf("", [&] {
        backup = TakeBackup(window, path, kind, extent);
        return backup.result;
    });
    backup.result.Within("backing up the flash before writing (nothing was written)");
    return backup;
}

os::Result PartHolds(const FlashBackup& backup, std::size_t length) {
    if (length <= backup.part.bytes) {
        return os::Result::Success();
    }
    return os::Result::Failure(os::FailureKind::Usage,
                               std::to_string(length) + " bytes do not fit the flash part, which " +
                                   "holds " + std::to_string(backup.part.bytes) +
                                   " (nothing was written)");
}

os::Result AgreesWithBackup(const FlashBackup& backup, std::size_t offset,
                            std::span<const std::uint8_t> read, std::string_view what) {
    if (offset > backup.flash.size() || read.size() > backup.flash.size() - offset ||
        !std::ranges::equal(read, std::span(backup.flash).subspan(offset, read.size()))) {
        return os::Result::Failure(std::string(what) +
                                   " does not read the same as in the backup taken just before "
                                   "(nothing was written)");
    }
    return os::Result::Success();
}

}  // namespace kxt::app
