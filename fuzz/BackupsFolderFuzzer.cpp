// Fuzz target: the backups folder as `kxtfw backups` lists it and `kxtfw restore`
// loads from it (app/FlashRestore.cpp through the checked file reader), over
// hostile entries: sidecars of any text, deeply nested, huge (sparse), out-of-range
// numbers, and entries of the wrong type (FIFOs, links to /dev/zero, directories).
//
// The input is a list of entries, each one byte for its kind, two (little-endian)
// for its payload's length, then the payload; the entries are made for real in a
// scratch folder. Besides crashes, hangs and sanitizer reports, a finding is an
// entry neither listed nor reported, a hostile entry listed, or a loaded backup
// whose bytes are not what its sidecar says.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "app/BackupRecord.h"
#include "app/FlashRestore.h"
#include "os/Sha256.h"
#include "os/linux/LinuxFileReader.h"

namespace {

namespace fs = std::filesystem;

enum class Kind : std::uint8_t {
    RawSidecar,     // flash bytes, a zero byte, then the sidecar's text as given
    MadeSidecar,    // a sidecar this program would write, its numbers from the payload
    SidecarFifo,
    SidecarToDevZero,
    SidecarDirectory,
    HugeSidecar,    // sparse, its length from the payload
    NestedSidecar,  // '[' as deep as the payload says
    FlashDirectory,
    FlashFifo,
    Count,
};

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// The folder the entries are made in, removed when the process ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "kxtfw-fuzz-backups-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            Finding("no scratch folder");
        }
        path_ = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& Scratch() {
    static const ScratchFolder folder;
    return folder.Path();
}

void WriteFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::uint64_t Number(std::span<const std::uint8_t> payload) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < payload.size() && i < 8; ++i) {
        value |= std::uint64_t{payload[i]} << (8 * i);
    }
    return value;
}

// A record as a backup of `flash` would have it, with the payload's bytes in its
// numbers: some in range, some not, the length and digest right or not.
std::string MadeSidecar(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> flash) {
    kxt::app::BackupRecord record;
    record.time = "2026-12-12T17:04:05Z";
    record.device = "emu:fuzz";
    record.chip = static_cast<kxt::device::ChipIdentity>(Number(payload.first(std::min<std::size_t>(2, payload.size()))));
    record.chipName = "KXT850 Series";
    record.flashKind = "block";
    record.length = payload.size() > 2 && (payload[2] & 1) != 0 ? Number(payload) : flash.size();
    record.sha256 = payload.size() > 2 && (payload[2] & 2) != 0 ? std::string(64, 'a')
                                                                 : kxt::os::Sha256Hex(flash);
    record.program = "kxtfw fuzz";
    return kxt::app::ToJson(record);
}

struct Made {
    fs::path flashFile;
    bool hostile = false;  // must be reported, never listed
};

Made MakeEntry(std::size_t index, Kind kind, std::span<const std::uint8_t> payload) {
    const fs::path flash = Scratch() / ("b" + std::to_string(index) + ".bin");
    const fs::path sidecar = kxt::app::SidecarOf(flash);
    switch (kind) {
        case Kind::RawSidecar: {
            std::size_t split = 0;
            while (split < payload.size() && payload[split] != 0) ++split;
            WriteFile(flash, payload.first(split));
            const auto text = payload.subspan(std::min(split + 1, payload.size()));
            WriteFile(sidecar, text);
            return {flash, false};
        }
        case Kind::MadeSidecar:
            WriteFile(flash, payload);
            WriteText(sidecar, MadeSidecar(payload, payload));
            return {flash, false};
        case Kind::SidecarFifo:
            WriteFile(flash, payload);
            ::mkfifo(sidecar.c_str(), 0600);
            return {flash, true};
        case Kind::SidecarToDevZero:
            WriteFile(flash, payload);
            fs::create_symlink("/dev/zero", sidecar);
            return {flash, true};
        case Kind::SidecarDirectory:
            WriteFile(flash, payload);
            fs::create_directory(sidecar);
            return {flash, true};
        case Kind::HugeSidecar:
            WriteFile(flash, payload);
            WriteText(sidecar, "{");
            fs::resize_file(sidecar, kxt::app::kLargestSidecar + 1 + Number(payload) % (std::uint64_t{1} << 34));
            return {flash, true};
        case Kind::NestedSidecar: {
            const std::size_t depth = Number(payload) % (kxt::app::kLargestSidecar / 2);
            WriteFile(flash, payload);
            WriteText(sidecar, std::string(depth, '[') + std::string(depth, ']'));
            return {flash, false};
        }
        case Kind::FlashDirectory:
            fs::create_directory(flash);
            WriteText(sidecar, MadeSidecar(payload, payload));
            return {flash, true};
        case Kind::FlashFifo:
            ::mkfifo(flash.c_str(), 0600);
            WriteText(sidecar, MadeSidecar(payload, payload));
            return {flash, true};
        case Kind::Count:
            break;
    }
    return {flash, false};
}

constexpr std::size_t kMostEntries = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(Scratch())) {
        fs::remove_all(entry.path());
    }
    std::span<const std::uint8_t> input(data, size);
    std::vector<Made> made;
    while (input.size() >= 3 && made.size() < kMostEntries) {
        const auto kind = static_cast<Kind>(input[0] % static_cast<std::uint8_t>(Kind::Count));
        const std::size_t length = std::min<std::size_t>(input[1] | input[2] << 8, input.size() - 3);
        made.push_back(MakeEntry(made.size(), kind, input.subspan(3, length)));
        input = input.subspan(3 + length);
    }

    const kxt::os::linux_impl::LinuxFileReader reader;
    std::vector<kxt::app::UnreadableBackup> unreadable;
    const auto listed = kxt::app::ListBackups(reader, Scratch(), unreadable);
    if (listed.size() + unreadable.size() != made.size()) {
        Finding("an entry neither listed nor reported");
    }
    for (const Made& entry : made) {
        const bool isListed = std::ranges::any_of(
            listed, [&](const auto& backup) { return backup.file == entry.flashFile; });
        if (entry.hostile && isListed) {
            Finding(entry.flashFile.string() + " is hostile and was listed");
        }
        const kxt::app::LoadedBackup loaded = kxt::app::LoadBackup(reader, entry.flashFile);
        if (entry.hostile && loaded.result) {
            Finding(entry.flashFile.string() + " is hostile and was loaded");
        }
        if (loaded.result && (loaded.flash.size() != loaded.record.length ||
                              kxt::os::Sha256Hex(loaded.flash) != loaded.record.sha256)) {
            Finding(entry.flashFile.string() + " was loaded unlike its sidecar");
        }
        if (loaded.result && !isListed) {
            Finding(entry.flashFile.string() + " loads but was not listed");
        }
    }
    return 0;
}
