#include "cli/InspectCommand.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/KXT850ImageCheck.h"
#include "os/linux/LinuxFileReader.h"
#include "resources/EmbeddedFirmwareResources.h"
#include "resources/EmbeddedImages.h"

namespace kxt::cli {
namespace {

// Far beyond any flash image; a larger file is not read at all.
constexpr std::size_t kLargestReadableFile = 1U << 20;

struct InspectOptions {
    std::string file;
    std::string embedded;  // TYPE/NAME
    bool listEmbedded = false;
};

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return text;
}

std::string NameOf(const resources::EmbeddedImage& image) {
    return std::string(image.type) + '/' + std::string(image.name);
}

// "KXT850/FW6701, FW/FW719" ...: what --embedded can name.
std::string EmbeddedNames() {
    std::string names;
    for (const resources::EmbeddedImage& image : resources::EmbeddedImages()) {
        names += (names.empty() ? "" : ", ") + NameOf(image);
    }
    return names.empty() ? "none" : names;
}

// The fields every inspected image has; the KXT850 layout adds its own.
void ReportImage(const std::string& what, std::size_t size, CommandReport& report) {
    report.Out() << "image:               " << what << '\n'
                 << "size:                " << size << " bytes ("
                 << Hex(static_cast<unsigned>(size), 4) << ")\n";
    report.Data()["image"] = what;
    report.Data()["size"] = size;
    for (const char* field :
         {"marker", "modelTag", "storedChecksum", "computedChecksum", "configSignature", "sound"}) {
        report.Data()[field] = nullptr;
    }
    report.Data()["problems"] = nlohmann::ordered_json::array();
}

ExitStatus ReportKXT850(const std::string& what, std::span<const std::uint8_t> image,
                        CommandReport& report) {
    const auto layout = device::InspectKXT850Image(image);
    ReportImage(what, layout.size, report);
    nlohmann::ordered_json& data = report.Data();
    if (layout.hasMarker) {
        report.Out() << "marker at 0xBFF0:    " << (*layout.hasMarker ? "55 AA AA 55" : "missing")
                     << '\n'
                     << "model tag:           " << Printable(*layout.modelTag) << '\n';
        data["marker"] = *layout.hasMarker;
        data["modelTag"] = Printable(*layout.modelTag);
    }
    if (layout.storedChecksum) {
        report.Out() << "stored checksum:     " << Hex(*layout.storedChecksum, 4) << '\n'
                     << "computed checksum:   " << Hex(*layout.computedChecksum, 4) << '\n';
        data["storedChecksum"] = *layout.storedChecksum;
        data["computedChecksum"] = *layout.computedChecksum;
    }
    if (layout.hasConfigSignature) {
        report.Out() << "configuration block: "
                     << (*layout.hasConfigSignature ? "ends in \"KX\"" : "no \"KX\" at its end")
                     << '\n';
        data["configSignature"] = *layout.hasConfigSignature;
    }
    for (const auto problem : layout.problems) {
        const std::string text = device::DescribeProblem(problem, layout);
        report.Out() << "problem:             " << text << '\n';
        data["problems"].push_back(text);
    }
    report.Out() << "verdict:             "
                 << (layout.Sound() ? "sound KXT850 image" : "broken KXT850 image") << '\n';
    data["sound"] = layout.Sound();
    if (!layout.Sound()) {
        report.Fail(
            os::Result::Failure(os::FailureKind::File, what + ": not a sound KXT850 image"));
        return ExitStatus::Failure;
    }
    return ExitStatus::Success;
}

ExitStatus InspectFile(const std::string& path, CommandReport& report) {
    // Read like every other file a user names: never a FIFO or a device node, never
    // through a link, never more than any flash image could be.
    const os::FileBytes file =
        os::linux_impl::LinuxFileReader{}.Read(path, kLargestReadableFile);
    if (!file.result) {
        return Refuse(report, file.result.Reason());
    }
    return ReportKXT850(path, file.bytes, report);
}

ExitStatus InspectEmbedded(const std::string& typeAndName, CommandReport& report) {
    const auto slash = typeAndName.find('/');
    const resources::EmbeddedFirmwareResources firmware;
    const auto image = slash == std::string::npos ? std::nullopt
                                                  : firmware.Find(typeAndName.substr(0, slash),
                                                                  typeAndName.substr(slash + 1));
    if (!image) {
        return Refuse(report, "no embedded image " + typeAndName +
                                  "; the images built in: " + EmbeddedNames());
    }
    const std::string type = typeAndName.substr(0, slash);
    const std::string what =
        typeAndName + (firmware.StandInImages() ? " (embedded stand-in)" : " (embedded)");
    if (type != "KXT850") {
        ReportImage(what, image->size(), report);
        report.Out() << "verdict:             only KXT850 images have a layout to check\n";
        return ExitStatus::Success;
    }
    return ReportKXT850(what, *image, report);
}

ExitStatus ListEmbedded(CommandReport& report) {
    const bool standIn = resources::EmbedsStandInImages();
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (const resources::EmbeddedImage& image : resources::EmbeddedImages()) {
        report.Out() << NameOf(image) << "  " << image.bytes.size() << " bytes"
                     << (standIn ? "  (stand-in)" : "") << '\n';
        images.push_back({{"name", NameOf(image)}, {"size", image.bytes.size()}});
    }
    report.Data()["embedded"] = std::move(images);
    report.Data()["standIn"] = standIn;
    return ExitStatus::Success;
}

}  // namespace

void AddInspectCommand(CLI::App& app, int& exitStatus) {
    auto* command = app.add_subcommand(
        "inspect", "Check the layout and checksum of a KXT850 firmware file or embedded image");
    auto options = std::make_shared<InspectOptions>();
    auto* file =
        command->add_option("file", options->file, "Firmware image file")->option_text("FILE");
    auto* embedded = command
                         ->add_option("--embedded", options->embedded,
                                      "Embedded image as TYPE/NAME, e.g. KXT850/FW6701 "
                                      "(--list-embedded names them)")
                         ->option_text("TYPE/NAME");
    auto* list = command->add_flag("--list-embedded", options->listEmbedded,
                                   "List the firmware images built into the program");
    file->excludes(embedded)->excludes(list);
    embedded->excludes(list);
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    OnRun(*command, "inspect", output, exitStatus, [options](CommandReport& report) {
        if (options->listEmbedded)
            return ListEmbedded(report);
        if (!options->embedded.empty())
            return InspectEmbedded(options->embedded, report);
        if (!options->file.empty())
            return InspectFile(options->file, report);
        return Refuse(report, "name a FILE, --embedded TYPE/NAME or --list-embedded");
    });
}

}  // namespace kxt::cli
