#include "device/FirmwareImageCheck.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "device/FirmwareCatalogue.h"
#include "device/KXT850ImageCheck.h"
#include "device/KXT861Layout.h"

namespace kxt::device {
namespace {

bool PlainName(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// A chip finds its image by the two numbers of its identity record, "FW%.2d%.2d":
// a name of another form is never asked for.
bool IdentityName(std::string_view name) {
    const std::string_view digits = name.substr(std::min<std::size_t>(2, name.size()));
    return name.starts_with("FW") && digits.size() >= 4 && digits.size() <= 6 &&
           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

std::string Size(std::size_t size) {
    return "size " + std::to_string(size) + " bytes";
}

// Code that is all erased flash or all zeros is no firmware.
std::optional<std::string> BlankCode(std::span<const std::uint8_t> code, std::string_view where) {
    for (const std::uint8_t blank : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
        if (std::ranges::all_of(code, [blank](std::uint8_t byte) { return byte == blank; })) {
            const std::string after = where.empty() ? "" : " " + std::string(where);
            return "holds no code" + after + " (every byte " +
                   (blank == 0xFF ? "0xFF" : "0x00") + ")";
        }
    }
    return std::nullopt;
}

std::vector<std::string> KXT850Problems(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> problems;
    const auto report = InspectKXT850Image(bytes);
    for (const auto problem : report.problems) {
        problems.push_back("broken KXT850 image: " + DescribeProblem(problem, report));
    }
    return problems;
}

// A KXT861 image is its default 128-byte configuration block, closed by "KX", and
// the code after it; it carries no checksum.
std::vector<std::string> KXT861Problems(std::span<const std::uint8_t> bytes) {
    const std::string broken = "broken KXT861 image: ";
    if (bytes.size() <= kxt861::kCodeOffset) {
        return {broken + Size(bytes.size()) + " leaves no room for code after the " +
                std::to_string(kxt861::kConfigBlockSize) + "-byte configuration block"};
    }
    if (bytes.size() > kxt861::kFlashImageSize) {
        return {broken + Size(bytes.size()) + " exceeds the " +
                std::to_string(kxt861::kFlashImageSize) + "-byte flash"};
    }
    std::vector<std::string> problems;
    if (!HasConfigSignature(bytes.first(kxt861::kConfigBlockSize))) {
        problems.push_back(broken + "configuration block at 0x0000 does not end in \"KX\" (bytes 0x007E-0x007F)");
    }
    if (const auto blank = BlankCode(bytes.subspan(kxt861::kCodeOffset), "after its configuration block")) {
        problems.push_back(broken + *blank);
    }
    return problems;
}

// The older paths' images, by name: their sizes and where their code starts.
struct OlderImage {
    std::string_view name;
    std::size_t smallest;
    std::size_t largest;
    std::size_t codeFrom;  // the bytes before it are not written (NVRAM family: the settings' room)
};

// One transfer unit at least; the NVRAM family keeps its first 4 KB, so its image
// must reach beyond them.
inline constexpr std::array<OlderImage, 3> kOlderImages{{
    {"FW719", 512, kLargestImageFile, 0},
    {"FW741A", 4097, kLargestImageFile, 4096},
    {"FW741B", 4097, kLargestImageFile, 4096},
}};

std::vector<std::string> OlderProblems(std::string_view name, std::span<const std::uint8_t> bytes) {
    const auto row = std::ranges::find(kOlderImages, name, &OlderImage::name);
    if (row == kOlderImages.end()) {
        std::string known;
        for (const OlderImage& image : kOlderImages) {
            known += (known.empty() ? "" : ", ") + std::string(image.name);
        }
        return {"no update path takes an FW image named " + std::string(name) + " (they take " +
                known + ")"};
    }
    const std::string broken = "broken " + std::string(name) + " image: ";
    if (bytes.size() < row->smallest || bytes.size() > row->largest) {
        return {broken + Size(bytes.size()) + " is outside " + std::to_string(row->smallest) +
                " to " + std::to_string(row->largest)};
    }
    if (const auto blank = BlankCode(bytes.subspan(row->codeFrom),
                                     row->codeFrom == 0 ? "" : "after its first 4 KB")) {
        return {broken + *blank};
    }
    return {};
}

}  // namespace

std::vector<std::string> ImageProblems(std::string_view type, std::string_view name,
                                       std::span<const std::uint8_t> bytes) {
    if (std::ranges::find(kImageTypes, type) == kImageTypes.end()) {
        return {"unknown image type \"" + std::string(type) +
                "\" (the folder must be KXT850, KXT861 or FW)"};
    }
    if (!PlainName(name)) {
        return {"image names use letters, digits, '_' and '-' only"};
    }
    if (bytes.empty()) {
        return {"is empty"};
    }
    if (type == "FW") {
        return OlderProblems(name, bytes);
    }
    if (!IdentityName(name)) {
        return {"a " + std::string(type) +
                " image is named FW and the two numbers of the chip's identity record, as "
                "FW6701; no chip asks for " + std::string(name)};
    }
    return type == "KXT850" ? KXT850Problems(bytes) : KXT861Problems(bytes);
}

ImageFile ReadImageFile(const os::FileReader& reader, const std::filesystem::path& file) {
    ImageFile image{.type = file.parent_path().filename().string(),
                    .name = file.stem().string(),
                    .bytes = {},
                    .problems = {}};
    os::FileBytes read = reader.Read(file, kLargestImageFile);
    if (!read.result) {
        // The reader's reason starts with the file's name, which the caller shows already.
        std::string reason = read.result.Reason();
        const std::string prefix = file.string() + ": ";
        if (reason.starts_with(prefix)) {
            reason.erase(0, prefix.size());
        }
        image.problems.push_back("cannot be read: " + reason);
        return image;
    }
    image.bytes = std::move(read.bytes);
    image.problems = ImageProblems(image.type, image.name, image.bytes);
    return image;
}

}  // namespace kxt::device
