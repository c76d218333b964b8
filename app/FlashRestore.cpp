/*
 * Lists the backups in a folder, loads one backup once and judges it against the device before
 * writing it back through the restore path of the device's flash kind. ListBackups and LoadBackup
 * use only the FileReader: each flash file is paired with its sidecar, and loading also checks the
 * length and SHA-256 the sidecar records. CheckRestore and RestoreFlash share Prepare, so they
 * refuse for the same reasons, and RestoreFlash calls only the writer the judgement chose, and
 * only after the judgement succeeded. Each refusal made here is a Usage failure whose text ends in
 * "(nothing was written)".
 */
#include "app/FlashRestore.h"

#include <algorithm>
#include <string>

#include "app/EnclosureCheck.h"
#include "app/FlashBackup.h"
#include "app/FlashKindPaths.h"
#include "device/ChipTable.h"
#include "device/FlashKindTable.h"
#include "os/DisplayText.h"
#include "os/Sha256.h"

namespace kxt::app {
namespace {

// Holds at compile time: LoadBackup reads at most kLargestBackup bytes, so no backup that
// FitsDevice would accept for some flash kind can be cut short by that read limit.
static_assert(std::ranges::all_of(device::FlashKindTable,
                                  [](const device::FlashKindRow& row) {
                                      return row.largestFlash <= kLargestBackup;
                                  }),
              "a backup of every flash kind must be readable");

// A sidecar's text, or why it cannot be had.
os::FileBytes ReadSidecar(const os::FileReader& reader, const std::filesystem::path& flashFile) {
    // The read is capped at kLargestSidecar (64 KB).
    return reader.Read(SidecarOf(flashFile), kLargestSidecar);
}

// The bytes are taken as they are, with no encoding check; RecordFromJson decides whether the text
// is a backup's.
std::string TextOf(const os::FileBytes& read) {
    return {read.bytes.begin(), read.bytes.end()};
}

// symlink_status does not follow a link, so a link named ".bin" counts as not regular, as does an
// entry whose status cannot be read.
bool IsRegularFile(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    return entry.symlink_status(error).type() == std::filesystem::file_type::regular;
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

// Every refusal in this file is a Usage failure, so callers can tell a refusal from a device or
// file error by its kind.
os::Result Refused(std::string reason) {
    return os::Result::Failure(os::FailureKind::Usage,
                               std::move(reason) + " (nothing was written)");
}

// The backup fits the chip the window found on the device.
os::Result FitsDevice(const BackupRecord& record, std::size_t length, device::ChipIdentity chip,
                      FlashWriter& write) {
    const device::ChipRow& device = device::ChipRowOf(chip);
    if (device::ClassOf(record.chip) != device::ClassOf(chip)) {
        return Refused("the backup is of a " + os::DisplayText(record.chipName) + ", the device is a " +
                       std::string(device.name));
    }
    // The writer comes from the device's flash kind, not the backup's, because the chip being
    // written is the one the window found.
    write = FlashKindPathsOf(device.flash).restore;
    if (write == nullptr) {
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

// A folder that cannot be opened leaves `error` set and gives an empty list, with nothing added to
// `unreadable`. `unreadable` is appended to and never cleared. The extension comparison is
// case-sensitive, so ".BIN" files are skipped without being named.
std::vector<ListedBackup> ListBackups(const os::FileReader& reader,
                                      const std::filesystem::path& folder,
                                      std::vector<UnreadableBackup>& unreadable) {
    std::vector<ListedBackup> listed;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".bin") {
            continue;
        }
        if (!IsRegularFile(entry)) {
            unreadable.push_back({entry.path(), "it is not a regular file"});
            continue;
        }
        const os::FileBytes sidecar = ReadSidecar(reader, entry.path());
        if (!sidecar.result) {
            unreadable.push_back({entry.path(), "its sidecar cannot be read: " +
                                                    sidecar.result.Reason()});
            continue;
        }
        std::string why;
        const auto record = RecordFromJson(TextOf(sidecar), why);
        if (!record) {
            unreadable.push_back({entry.path(), "its sidecar is not a backup's: " + why});
            continue;
        }
        listed.push_back({entry.path(), *record});
    }
    // Sorting waits until every entry has been read, so the order does not depend on the order in
    // which the directory yields its entries.
    std::ranges::sort(listed, Newer);
    return listed;
}

// `file` is set first so that every refusal names the file. The flash is read before the sidecar,
// and a read failure of either stops the load. The record and the bytes are kept even when length
// or hash disagree, so a caller can still show what was refused.
LoadedBackup LoadBackup(const os::FileReader& reader, const std::filesystem::path& file) {
    LoadedBackup loaded;
    loaded.file = file;
    // A file that cannot be used is refused alike whatever the cause, as the
    // files that are read but do not fit are.
    os::FileBytes bytes = reader.Read(file, kLargestBackup);
    if (!bytes.result) {
        loaded.result = Refused("cannot read the backup: " + bytes.result.Reason());
        return loaded;
    }
    const os::FileBytes sidecar = ReadSidecar(reader, file);
    if (!sidecar.result) {
        loaded.result = Refused("cannot read the sidecar of " + file.string() + ": " +
                                sidecar.result.Reason());
        return loaded;
    }
    std::string why;
    const auto record = RecordFromJson(TextOf(sidecar), why);
    if (!record) {
        loaded.result = Refused(SidecarOf(file).string() + " is not a backup's sidecar: " + why);
        return loaded;
    }
    loaded.record = *record;
    loaded.flash = std::move(bytes.bytes);
    // The length is compared before hashing, so a file of the wrong size is refused without a
    // SHA-256 being computed over it.
    if (loaded.flash.size() != record->length) {
        loaded.result = Refused(file.string() + " holds " + std::to_string(loaded.flash.size()) +
                                " bytes, its sidecar says " + std::to_string(record->length));
    } else if (os::Sha256Hex(loaded.flash) != record->sha256) {
        loaded.result = Refused(file.string() + " no longer matches the SHA-256 of its sidecar");
    }
    return loaded;
}

namespace {

// A backup judged against the device, with the path that writes it.
struct PreparedRestore {
    // Its `result` is the one shown to the user; a refused check may still carry the enclosure
    // difference when one was found before the refusal.
    RestoreCheck check;
    // Non-null after a successful judgement, because FitsDevice succeeds only once a writer has
    // been found.
    FlashWriter write = nullptr;
};

// A failed load is passed on unchanged. Fit is judged before CompareEnclosure, so a backup of the
// wrong chip or length never causes the device's settings to be read. The difference is stored
// even under Replace, so CheckRestore can show it.
os::Result Judge(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                 const LoadedBackup& loaded, OtherEnclosure other, PreparedRestore& prepared) {
    if (!loaded.result) {
        return loaded.result;
    }
    if (os::Result fits = FitsDevice(loaded.record, loaded.flash.size(), chip, prepared.write);
        !fits) {
        return fits;
    }
    EnclosureComparison compared = CompareEnclosure(p, path, chip, loaded.record, loaded.flash);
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
                        const LoadedBackup& backup, OtherEnclosure other) {
    PreparedRestore prepared;
    prepared.check.result = os::ResultOf("restoring " + backup.file.string(), [&] {
        return Judge(p, path, chip, backup, other, prepared);
    });
    return prepared;
}

}  // namespace

RestoreCheck CheckRestore(os::Platform& p, const os::DevicePath& path, device::ChipIdentity chip,
                          const LoadedBackup& backup, OtherEnclosure other) {
    // The writer is dropped: a check only says what RestoreFlash would refuse, and it never
    // writes.
    return Prepare(p, path, chip, backup, other).check;
}

// The chip comes from the window, so the judgement and the write apply to the same chip.
// `prepared.write` is called only when the check succeeded, which guarantees it is non-null.
os::Result RestoreFlash(RunContext& window, const os::DevicePath& path,
                        const LoadedBackup& backup, OtherEnclosure other) {
    return os::ResultOf("restoring " + backup.file.string(), [&] {
        PreparedRestore prepared =
            Prepare(window.GetPlatform(), path, window.ChipId(), backup, other);
        if (!prepared.check.result) {
            return std::move(prepared.check.result);
        }
        return prepared.write(window, path, backup.flash);
    });
}

}  // namespace kxt::app
