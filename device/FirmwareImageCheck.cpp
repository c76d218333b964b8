#include "device/FirmwareImageCheck.h"

#include <algorithm>
#include <cctype>

#include "device/KXT850ImageCheck.h"

namespace kxt::device {
namespace {

bool PlainName(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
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
    std::vector<std::string> problems;
    if (type == "KXT850") {
        const auto report = InspectKXT850Image(bytes);
        for (const auto problem : report.problems) {
            problems.push_back("broken KXT850 image: " + DescribeProblem(problem, report));
        }
    }
    return problems;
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
