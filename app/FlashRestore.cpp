#include "app/FlashRestore.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "app/EnclosureCheck.h"
#include "app/ExternalFlashUpdate.h"
#include "app/FlashBackup.h"
#include "app/InternalRomUpdate.h"
#include "app/NvramFamilyUpdate.h"
#include "device/BlockProgramming.h"
#include "device/ChipTable.h"
#include "device/FlashKindTable.h"
#include "os/Sha256.h"

namespace kxt::app {
namespace {

using FlashWriter = os::Result (*)(SharedWindowState& window, const os::DevicePath& path,
                                   std::span<const std::uint8_t> image);

os::Result WriteByBlocks(SharedWindowState& window, const os::DevicePath& path,
                         std::span<const std::uint8_t> image) {
    const FlashBackup backup = BackUpFlash(window, path, device::FlashKind::BlockCommands);
    if (!backup.result) {
        return backup.result;
    }
    if (os::Result fits = PartHolds(backup, image.size()); !fits) {
        return fits;
    }
    return device::ProgramAndVerify(window.GetPlatform(), path, image, true);
}

os::Result WriteThroughRom(SharedWindowState& window, const os::DevicePath& path,
                           std::span<const std::uint8_t> image) {
    return WriteInternalRom(window, path, window.FlashTypeList.index, image);
}

// How a backup goes back, per flash kind: the path that writes it.
struct RestoreRow {
    device::FlashKind kind;
    FlashWriter write;
};

constexpr std::array<RestoreRow, 4> kRestoreRows{{
    {device::FlashKind::BlockCommands, WriteByBlocks},
    {device::FlashKind::SerialFlash, WriteExternalFlash},
    {device::FlashKind::NvramFamily, WriteNvramFamilyFlash},
    {device::FlashKind::InternalRom, WriteThroughRom},
}};

const RestoreRow* RestoreRowOf(device::FlashKind kind) {
    const auto found = std::ranges::find(kRestoreRows, kind, &RestoreRow::kind);
    return found != kRestoreRows.end() ? &*found : nullptr;
}

std::optional<std::string> ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Newest first; within one second, the later name (…-1, …-2) first.
bool Newer(const ListedBackup& a, const ListedBackup& b) {
    if (a.record.time != b.record.time) {
        return a.record.time > b.record.time;
    }
    const auto aLength = a.file.filename().string().size();
    const auto bLength = b.file.filename().string().size();
    return aLength != bLength ? aLength > bLength : a.file.filename() > b.file.filename();
}

os::Result Refused(std::string reason) {
    return os::Result::Failure(os::FailureKind::Usage,
                               std::move(reason) + " (nothing was written)");
}

// The backup fits the chip the window found on the device.
os::Result FitsDevice(const BackupRecord& record, std::size_t length, device::ChipIdentity chip,
                      const RestoreRow*& row) {
    const device::ChipRow& device = device::ChipRowOf(chip);
    if (device::ClassOf(record.chip) != device::ClassOf(chip)) {
        return Refused("the backup is of a " + record.chipName + ", the device is a " +
                       std::string(device.name));
    }
    row = RestoreRowOf(device.flash);
    if (row == nullptr) {
        return Refused("no way to write the flash of a " + std::string(device.name) + " is known");
    }
    const device::FlashKindRow& kind = device::FlashKindRowOf(device.flash);
    if (length < kind.wholeFlash || length > kind.largestFlash || length % kind.lengthUnit != 0) {
        return Refused("the backup holds " + std::to_string(length) +
                       " bytes, which do not fit the flash of a " + std::string(device.name));
    }
    return os::Result::Success();
}

}  // namespace

std::vector<ListedBackup> ListBackups(const std::filesystem::path& folder,
                                      std::vector<std::filesystem::path>& unreadable) {
    std::vector<ListedBackup> listed;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".bin") {
            continue;
        }
        std::string why;
        const auto text = ReadText(SidecarOf(entry.path()));
        const auto record = text ? RecordFromJson(*text, why) : std::nullopt;
        if (!record) {
            unreadable.push_back(entry.path());
            continue;
        }
        listed.push_back({entry.path(), *record});
    }
    std::ranges::sort(listed, Newer);
    return listed;
}

LoadedBackup LoadBackup(const std::filesystem::path& file) {
    LoadedBackup loaded;
    const auto bytes = ReadText(file);
    if (!bytes) {
        loaded.result = os::Result::Failure(os::FailureKind::File, "cannot read " + file.string());
        return loaded;
    }
    const auto sidecar = ReadText(SidecarOf(file));
    if (!sidecar) {
        loaded.result = os::Result::Failure(os::FailureKind::File,
                                            "cannot read its sidecar " + SidecarOf(file).string());
        return loaded;
    }
    std::string why;
    const auto record = RecordFromJson(*sidecar, why);
    if (!record) {
        loaded.result = os::Result::Failure(
            os::FailureKind::File, SidecarOf(file).string() + " is not a backup's sidecar: " + why);
        return loaded;
    }
    loaded.record = *record;
    loaded.flash.assign(bytes->begin(), bytes->end());
    if (loaded.flash.size() != record->length) {
        loaded.result = Refused(file.string() + " holds " + std::to_string(loaded.flash.size()) +
                                " bytes, its sidecar says " + std::to_string(record->length));
    } else if (os::Sha256Hex(loaded.flash) != record->sha256) {
        loaded.result = Refused(file.string() + " no longer matches the SHA-256 of its sidecar");
    }
    return loaded;
}

namespace {

// A backup loaded and judged against the device, with the path that writes it.
struct PreparedRestore {
    RestoreCheck check;
    LoadedBackup loaded;
    const RestoreRow* row = nullptr;
};

os::Result Judge(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                 OtherEnclosure other, PreparedRestore& prepared) {
    if (!prepared.loaded.result) {
        return prepared.loaded.result;
    }
    if (os::Result fits =
            FitsDevice(prepared.loaded.record, prepared.loaded.flash.size(), chip, prepared.row);
        !fits) {
        return fits;
    }
    EnclosureComparison compared =
        CompareEnclosure(p, path, chip, prepared.loaded.record, prepared.loaded.flash);
    if (!compared.result) {
        return compared.result;
    }
    prepared.check.otherEnclosure = std::move(compared.difference);
    if (prepared.check.otherEnclosure && other == OtherEnclosure::Refuse) {
        return Refused("the backup is of another enclosure: " + *prepared.check.otherEnclosure +
                       "; writing it would put that enclosure's settings in place of this one's");
    }
    return os::Result::Success();
}

PreparedRestore Prepare(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                        const std::filesystem::path& file, OtherEnclosure other) {
    PreparedRestore prepared;
    prepared.check.result = os::ResultOf("restoring " + file.string(), [&] {
        prepared.loaded = LoadBackup(file);
        return Judge(p, path, chip, other, prepared);
    });
    return prepared;
}

}  // namespace

RestoreCheck CheckRestore(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                          const std::filesystem::path& file, OtherEnclosure other) {
    return Prepare(p, path, chip, file, other).check;
}

os::Result RestoreFlash(SharedWindowState& window, const os::DevicePath& path,
                        const std::filesystem::path& file, OtherEnclosure other) {
    return os::ResultOf("restoring " + file.string(), [&] {
        PreparedRestore prepared =
            Prepare(window.GetPlatform(), path, window.ChipId(), file, other);
        if (!prepared.check.result) {
            return std::move(prepared.check.result);
        }
        return prepared.row->write(window, path, prepared.loaded.flash);
    });
}

}  // namespace kxt::app
