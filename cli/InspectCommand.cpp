/*
 * Implements the inspect subcommand, which has three mutually exclusive modes. It checks a KXT850
 * firmware file read from disk, checks an image in use named as TYPE/NAME, or lists the images in
 * use, those built in and those the firmware folder refused. ReportImage first writes the common
 * fields and nulls every layout field. ReportKXT850 then fills in what InspectKXT850Image found
 * and turns a broken layout into a failure. Images are loaded from the session's firmware folder
 * only for the last two modes, so inspecting a file never reads that folder.
 */
#include "cli/InspectCommand.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/FirmwareImageCheck.h"
#include "device/KXT850ImageCheck.h"
#include "os/Sha256.h"
#include "os/linux/LinuxFileReader.h"
#include "resources/EmbeddedImages.h"
#include "resources/ImagesInUse.h"

namespace kxt::cli {
namespace {

// CLI11 fills these, and the excludes rules in AddInspectCommand allow at most one of the three to
// be given.
struct InspectOptions {
    std::string file;
    std::string image;  // TYPE/NAME
    bool listImages = false;
};

// The width comes from the caller, so Hex(0x1F, 4) gives "0x001F" and Hex(0x1234, 2) gives
// "0x1234", because the width is a minimum.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Each byte outside 0x20 to 0x7E becomes a dot, so raw tag bytes stay on one printable line.
std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return text;
}

std::string NameOf(const resources::ImageInUse& image) {
    return image.type + '/' + image.name;
}

// "KXT850/FW6701, FW/FW719" ...: what --image can name.
std::string ImageNames(const resources::ImagesInUse& images) {
    std::string names;
    for (const resources::ImageInUse& image : images.Images()) {
        // The separator goes before every name but the first, and an empty list is shown as
        // "none".
        names += (names.empty() ? "" : ", ") + NameOf(image);
    }
    return names.empty() ? "none" : names;
}

// Where an image in use comes from, as the inspection names it.
std::string OriginOf(const resources::ImageInUse& image) {
    // An empty file path marks an image taken from the program itself. The standIn flag adds its
    // marker to either kind of origin.
    if (image.file.empty()) {
        return image.standIn ? "embedded stand-in" : "embedded";
    }
    return image.standIn ? image.file.string() + ", stand-in" : image.file.string();
}

// The fields every inspected image has; the KXT850 layout adds its own.
void ReportImage(const std::string& what, std::size_t size, CommandReport& report) {
    // The text gives the size in decimal and as four or more hex digits.
    report.Out() << "image:               " << what << '\n'
                 << "size:                " << size << " bytes ("
                 << Hex(static_cast<unsigned>(size), 4) << ")\n";
    report.Data()["image"] = what;
    report.Data()["size"] = size;
    // Every layout field is set to null, and problems to an empty array, so the JSON has the same
    // keys for every image. ReportKXT850 overwrites the fields it can fill.
    for (const char* field :
         {"marker", "modelTag", "storedChecksum", "computedChecksum", "configSignature", "sound"}) {
        report.Data()[field] = nullptr;
    }
    report.Data()["problems"] = nlohmann::ordered_json::array();
}

ExitStatus ReportKXT850(const std::string& what, std::span<const std::uint8_t> image,
                        CommandReport& report) {
    // Each layout field is optional and is present only when the check reached it, so each section
    // below is printed only for the fields present.
    const auto layout = device::InspectKXT850Image(image);
    ReportImage(what, layout.size, report);
    nlohmann::ordered_json& data = report.Data();
    // hasMarker holds an optional bool: its presence decides whether the section is shown, and its
    // value decides which marker text is shown. modelTag is read under the same test.
    if (layout.hasMarker) {
        report.Out() << "marker at 0xBFF0:    " << (*layout.hasMarker ? "55 AA AA 55" : "missing")
                     << '\n'
                     << "model tag:           " << Printable(*layout.modelTag) << '\n';
        data["marker"] = *layout.hasMarker;
        data["modelTag"] = Printable(*layout.modelTag);
    }
    // The computed checksum is printed and stored under the test for the stored one, so the two
    // always appear as a pair.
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
    // DescribeProblem is given the layout so each message can include the values involved. Each
    // message goes both to the text and to the problems array.
    for (const auto problem : layout.problems) {
        const std::string text = device::DescribeProblem(problem, layout);
        report.Out() << "problem:             " << text << '\n';
        data["problems"].push_back(text);
    }
    report.Out() << "verdict:             "
                 << (layout.Sound() ? "sound KXT850 image" : "broken KXT850 image") << '\n';
    data["sound"] = layout.Sound();
    // A broken image is recorded as a File-kind failure and ends with Failure status, which is
    // exit status 1.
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
        os::linux_impl::LinuxFileReader{}.Read(path, device::kLargestImageFile);
    if (!file.result) {
        // A file that cannot be read ends as one that cannot be used: a failure.
        report.Fail(file.result);
        return StatusOf(file.result);
    }
    // The path the user typed is used as the image's description.
    return ReportKXT850(path, file.bytes, report);
}

ExitStatus InspectImageInUse(const resources::ImagesInUse& images, const std::string& typeAndName,
                             CommandReport& report) {
    const auto& inUse = images.Images();
    // The match is exact and case-sensitive on the whole TYPE/NAME, so "kxt850/FW6701" does not
    // find "KXT850/FW6701".
    const auto image = std::ranges::find_if(inUse, [&](const resources::ImageInUse& candidate) {
        return NameOf(candidate) == typeAndName;
    });
    if (image == inUse.end()) {
        // The refusal lists every name that would have matched.
        return Refuse(report, "no image " + typeAndName + " in use; the images in use: " +
                                  ImageNames(images));
    }
    const std::string what = typeAndName + " (" + OriginOf(*image) + ")";
    // Images of any other type get only the common fields and a success status, since only KXT850
    // has a layout check here.
    if (image->type != "KXT850") {
        ReportImage(what, image->bytes.size(), report);
        report.Out() << "verdict:             only KXT850 images have a layout to check\n";
        return ExitStatus::Success;
    }
    return ReportKXT850(what, image->bytes, report);
}

ExitStatus ListImages(const resources::ImagesInUse& images, CommandReport& report) {
    nlohmann::ordered_json inUse = nlohmann::ordered_json::array();
    nlohmann::ordered_json embedded = nlohmann::ordered_json::array();
    for (const resources::ImageInUse& image : images.Images()) {
        // The SHA-256 is computed over the bytes actually in use, whichever source they came from.
        const std::string digest = os::Sha256Hex(image.bytes);
        report.Out() << NameOf(image) << "  " << image.bytes.size() << " bytes  SHA-256 " << digest
                     << "  " << resources::SourceOf(image) << '\n';
        inUse.push_back({{"name", NameOf(image)},
                         {"size", image.bytes.size()},
                         {"sha256", digest},
                         {"file", image.file.empty() ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(image.file.string())},
                         {"standIn", image.standIn}});
    }
    // The embedded list covers every built-in image, including those a folder image replaces.
    for (const resources::EmbeddedImage& image : resources::EmbeddedImages()) {
        embedded.push_back({{"name", std::string(image.type) + '/' + std::string(image.name)},
                            {"size", image.bytes.size()}});
    }
    nlohmann::ordered_json refused = nlohmann::ordered_json::array();
    // Files in the firmware folder that were not taken are listed together with the reason for
    // each.
    for (const resources::RefusedImage& file : images.Folder().refused) {
        refused.push_back({{"file", file.file.string()}, {"reason", file.reason}});
    }
    report.Data()["images"] = std::move(inUse);
    report.Data()["folder"] = images.Folder().path.string();
    report.Data()["refused"] = std::move(refused);
    report.Data()["embedded"] = std::move(embedded);
    report.Data()["standIn"] = resources::EmbedsStandInImages();
    return ExitStatus::Success;
}

}  // namespace

// Registers the inspect subcommand. The options live in a shared_ptr read by the run callback, and
// session is captured by reference, so it must outlive the parse and run.
void AddInspectCommand(CLI::App& app, const SessionOptions& session, int& exitStatus) {
    auto* command = app.add_subcommand(
        "inspect", "Check the layout and checksum of a KXT850 firmware file or an image in use");
    auto options = std::make_shared<InspectOptions>();
    auto* file =
        command->add_option("file", options->file, "Firmware image file")->option_text("FILE");
    auto* image = command
                      ->add_option("--image,--embedded", options->image,
                                   "Image in use as TYPE/NAME, e.g. KXT850/FW6701 "
                                   "(--list-images names them)")
                      ->option_text("TYPE/NAME");
    auto* list = command->add_flag("--list-images,--list-embedded", options->listImages,
                                   "List the firmware images in use: built in or from the "
                                   "firmware folder, with their SHA-256");
    // CLI11 rejects any two of FILE, --image and --list-images together at parse time.
    file->excludes(image)->excludes(list);
    image->excludes(list);
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    // A FILE is checked without loading the images in use. Otherwise the images are loaded once
    // and any refused folder files are warned about before listing or inspecting. With none of the
    // three given, the command is refused.
    OnRun(*command, "inspect", output, exitStatus, [options, &session](CommandReport& report) {
        if (!options->file.empty())
            return InspectFile(options->file, report);
        const resources::ImagesInUse images =
            resources::LoadImagesInUse(os::linux_impl::LinuxFileReader{}, session.firmwareDir);
        WarnRefusedImages(report, images);
        if (options->listImages)
            return ListImages(images, report);
        if (!options->image.empty())
            return InspectImageInUse(images, options->image, report);
        return Refuse(report, "name a FILE, --image TYPE/NAME or --list-images");
    });
}

}  // namespace kxt::cli
