/*
 * Supplies the pieces the lying-device fuzz target shares with its seed writer. WrittenFlash
 * keeps, page by page, the bytes the host sends in flash writes, so that a later flash read can be
 * answered with them. ApplyStep turns one Step into the window calls a user's click makes. It
 * takes indexes from a ChooseIndex and hands run clicks to a RunOutcome. MemoryFile gives the file
 * dialog a file that has no name on disk, and AnyNameFirmware answers any firmware type with an
 * image.
 */
#include "fuzz/LyingDevice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace kxt::fuzzing::lying {
namespace {

std::vector<std::uint8_t> Image(std::size_t size, bool signedBlock) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        // A varying pattern: at i=300 the value is 2100+1=2101, which is stored as 53.
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    if (signedBlock) {  // a KXT861 image opens with its default block, ending in "KX"
        image[126] = 'K';
        image[127] = 'X';
    }
    return image;
}

void Toggle(app::CheckBox& box) { box.checked = !box.checked; }

namespace wire = device::wire;

std::uint32_t FieldValue(std::span<const std::uint8_t> cdb, const wire::Field& field) {
    std::uint32_t value = 0;
    // Bytes are gathered most significant first. For a 2-byte little-endian field at offset 2, the
    // index runs 3 then 2, so 0x34 at 2 and 0x12 at 3 give 0x1234.
    for (std::uint8_t i = 0; i < field.width; ++i) {
        const std::size_t index =
            field.offset + (field.endian == wire::Endian::Big ? i : field.width - 1U - i);
        value = value << 8U | cdb[index];
    }
    return value;
}

// The flash address of a block or flash write or read, if the command is one.
std::optional<std::uint32_t> FlashAddress(const os::ScsiCommand& command,
                                          std::initializer_list<const wire::CommandLayout*> layouts) {
    for (const wire::CommandLayout* layout : layouts) {
        // The address is read only from a block whose length is the layout's own.
        if (IsCommand(command, *layout) && command.cdb.size() == layout->fixed.size()) {
            return FieldValue(command.cdb, layout->address);
        }
    }
    return std::nullopt;
}

}  // namespace

bool IsCommand(const os::ScsiCommand& command, const wire::CommandLayout& layout) {
    return command.name == layout.name;
}

void WrittenFlash::Note(const os::ScsiCommand& command) {
    const auto address = FlashAddress(command, {&wire::kWriteFlashBlock, &wire::kWriteFlash});
    if (!address || command.direction != os::DataDirection::Out) {
        return;
    }
    // A write that crosses a 4096-byte page spills into the next one: 8 bytes at 0x0FFC fill 4
    // bytes of page 0 and 4 of page 1.
    for (std::size_t i = 0; i < command.dataOut.size(); ++i) {
        const std::uint32_t at = *address + static_cast<std::uint32_t>(i);
        auto [page, added] = pages_.try_emplace(at / kPage);
        if (added) {
            // A newly touched page starts all 0xFF, so its unwritten bytes later echo as erased.
            page->second.fill(0xFF);
        }
        page->second[at % kPage] = command.dataOut[i];
    }
}

bool WrittenFlash::Echo(const os::ScsiCommand& command) const {
    const auto address = FlashAddress(command, {&wire::kReadFlashBlock, &wire::kReadFlash});
    if (!address || command.direction != os::DataDirection::In) {
        return false;
    }
    for (std::size_t i = 0; i < command.dataIn.size(); ++i) {
        const std::uint32_t at = *address + static_cast<std::uint32_t>(i);
        const auto page = pages_.find(at / kPage);
        // Every byte of the buffer is set, so the reply always fills it whole.
        command.dataIn[i] = page == pages_.end() ? 0xFF : page->second[at % kPage];
    }
    return true;
}

bool ApplyStep(Step step, app::TK71xFwTool& window, const ChooseIndex& choose,
               const RunOutcome& run) {
    switch (step) {
        case Step::Yes: run([&window] { return window.EraseButtonClick(); }); break;
        case Step::Rescan: window.RefreshBtnClick(); break;
        case Step::Select:
            // The top index reaches past the scan's table; -1 is also allowed.
            window.DeviceList.index = choose(-1, static_cast<int>(kMostListed) - 1);
            window.UpdateBtnCheck();
            break;
        case Step::Rd:
            Toggle(window.RdCheckBox);
            window.RdCheckBoxClick();
            break;
        case Step::EraseOnly:
            Toggle(window.EraseOnlyCheck);
            window.EraseOnlyCheckClick(window.EraseOnlyCheck);
            break;
        case Step::Backup:
            Toggle(window.BackupFWCheckBox);
            window.EraseOnlyCheckClick(window.BackupFWCheckBox);
            break;
        case Step::Run: run([&window] { return window.UpdateBtnClick(); }); break;
        case Step::FirmwareSize:
            window.FwSizeCheck.index = choose(-1, 6);
            window.FwSizeCheckChange();
            break;
        case Step::PageSize:
            window.FwPgSizeCheck.index = choose(-1, 5);
            window.FwPgSizeCheckChange();
            break;
        case Step::Load: window.LoadBtnClick(); break;
        case Step::Browse: window.BackupBtnClick(); break;
        case Step::ChipOptions:
            Toggle(window.A1ChipCheck);
            Toggle(window.NVRAMCheck);
            break;
        // Returning false ends the caller's step loop.
        case Step::Stop: return false;
    }
    return true;
}

os::linux_impl::UniqueFd MemoryFile(std::span<const std::uint8_t> bytes) {
    os::linux_impl::UniqueFd file(::memfd_create("kxtfw-fuzz-file", MFD_CLOEXEC));
    // A short write throws too, so the dialog never gets a file holding only part of the bytes.
    if (!file.Valid() || ::write(file.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot make a file in memory");
    }
    return file;
}

std::string MemoryFilePath(const os::linux_impl::UniqueFd& file) {
    // This path works only while the descriptor stays open.
    return "/proc/self/fd/" + std::to_string(file.Get());
}

std::size_t ErrorIndex(int error) {
    const auto found = std::ranges::find(kErrors, error);
    // An errno outside kErrors maps to index 0, the same as EIO.
    return found == kErrors.end() ? 0 : static_cast<std::size_t>(found - kErrors.begin());
}

AnyNameFirmware::AnyNameFirmware(bool carried)
    : carried_(carried), kxt861_(Image(0x9000, true)), older_(Image(0x10000, false)) {}

std::optional<std::span<const std::uint8_t>> AnyNameFirmware::Find(std::string_view type,
                                                                   std::string_view) const {
    if (!carried_) {
        return std::nullopt;
    }
    if (type == "KXT850") {
        return embedded_.Find("KXT850", "FW6701");
    }
    // Apart from KXT850, which comes from the embedded resources under one fixed name, every type
    // gets a generated image: the 0x9000-byte marked one for KXT861, otherwise the 0x10000-byte
    // unmarked one.
    return std::span<const std::uint8_t>(type == "KXT861" ? kxt861_ : older_);
}

}  // namespace kxt::fuzzing::lying
