/*
 * Picks which embedded firmware image belongs to a device from its 16-byte identity record, and
 * hands out slices of that image. The identity is read from the device and must carry its
 * signature. NameFromIdentity then builds an "FWnnnn" name from record bytes, falling back to the
 * family's default name when no image of that name is embedded or refused. ImageForIdentity looks
 * the chosen name up in p.Firmware() and, when it is absent, reports the refusal or a NoFirmware
 * failure through MissingImage. CopyFirmwareSlice repeats the whole lookup, one identity request
 * per call, before CopySlice clips the copy.
 */
#include "device/FirmwareCatalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "device/FirmwareIdentity.h"
#include "device/VendorCommands.h"

namespace kxt::device {
namespace {

// KXT861 images are named after the short version's major number; 18 is the only
// major with a minor in the name.
constexpr std::uint8_t kKXT861MajorWithMinor = 0x12;

// The KXT850 image every KXT850 gets when none of its own name is embedded: FW6701.
constexpr std::array<unsigned, 2> kKXT850DefaultNumbers{67, 1};
constexpr std::string_view kKXT861MajorWithMinorDefaultName = "FW1802";
constexpr std::string_view kKXT861DefaultName = "FW0255";

std::string ResourceName(unsigned first, unsigned second) {
    char name[80];
    // %.2u pads to at least two digits and does not cut longer numbers: 67 and 1 give "FW6701", 5
    // and 0 give "FW0500".
    std::snprintf(name, sizeof name, "FW%.2u%.2u", first, second);
    return name;
}

// A KXT850 image's name holds the first two numbers of the long version that a chip
// running it reports, in the form the version is shown.
std::string VersionOfName(std::array<unsigned, 2> numbers) {
    char text[80];
    std::snprintf(text, sizeof text, "Ver %u.%.2u", numbers[0], numbers[1]);
    return text;
}

struct ChosenName {
    std::string name;
    std::string version;  // empty where the name tells none
};

// An image asked for but refused still names the chip's image: no default
// stands in for it.
bool IsEmbedded(const os::Platform& p, ImageFamily family, std::string_view name) {
    // A refused name counts as embedded, so no default replaces it; the later Find then fails, and
    // MissingImage reports the refusal.
    return p.Firmware().Find(ResourceType(family), name).has_value() ||
           p.Firmware().Refusal(ResourceType(family), name).has_value();
}

// The name the device's identity record gives its image, falling back to the
// family's default name when no image of that name is embedded.
ChosenName NameFromIdentity(const os::Platform& p, const FirmwareIdentity& identity,
                            ImageFamily family) {
    const auto& record = identity.bytes;
    if (family == ImageFamily::KXT850) {
        // KXT850 names come from record bytes 12 and 13. The version text is built from the
        // numbers finally chosen, so a fallback also brings the default's version.
        std::array<unsigned, 2> numbers{record[12], record[13]};
        if (!IsEmbedded(p, family, ResourceName(numbers[0], numbers[1]))) {
            numbers = kKXT850DefaultNumbers;
        }
        return {ResourceName(numbers[0], numbers[1]), VersionOfName(numbers)};
    }
    // KXT861 names use byte 6 and put byte 12 in second place only for that major: 0x12 with byte
    // 12 = 2 gives "FW1802", while major 5 gives "FW0500". No version text is given.
    const bool majorWithMinor = record[6] == kKXT861MajorWithMinor;
    std::string name = ResourceName(record[6], majorWithMinor ? record[12] : 0U);
    if (IsEmbedded(p, family, name)) {
        return {std::move(name), {}};
    }
    return {std::string(majorWithMinor ? kKXT861MajorWithMinorDefaultName : kKXT861DefaultName), {}};
}

// Does the same identity query and signature check as FindEmbeddedImage, but stops at the name
// without looking up the image's bytes.
os::Result ChooseName(os::Platform& p, const os::DevicePath& path, ImageFamily family,
                      ChosenName& chosen) {
    FirmwareIdentity identity;
    os::Result read = ReadFirmwareIdentity(p, path, identity.bytes).result;
    if (!read) {
        return std::move(read).Within("asking the device which firmware it takes");
    }
    if (!identity.HasSignature()) {
        return os::Result::Failure("the device gives no identity record to choose its firmware by");
    }
    chosen = NameFromIdentity(p, identity, family);
    return os::Result::Success();
}

}  // namespace

std::string_view ResourceType(ImageFamily family) {
    return family == ImageFamily::KXT850 ? "KXT850" : "KXT861";
}

EmbeddedImage FindEmbeddedImage(os::Platform& p, const os::DevicePath& path, ImageFamily family) {
    FirmwareIdentity identity;
    if (os::Result read = ReadFirmwareIdentity(p, path, identity.bytes).result; !read) {
        EmbeddedImage image;
        image.result = std::move(read).Within("asking the device which firmware it takes");
        return image;
    }
    return ImageForIdentity(p, identity, family);
}

EmbeddedImage ImageForIdentity(os::Platform& p, const FirmwareIdentity& identity,
                               ImageFamily family) {
    EmbeddedImage image;
    if (!identity.HasSignature()) {
        image.result =
            os::Result::Failure("the device gives no identity record to choose its firmware by");
        return image;
    }
    ChosenName chosen = NameFromIdentity(p, identity, family);
    image.name = std::move(chosen.name);
    image.version = std::move(chosen.version);
    const auto found = p.Firmware().Find(ResourceType(family), image.name);
    // An image found with no bytes is treated the same as an absent one.
    if (!found || found->empty()) {
        image.result = MissingImage(p.Firmware(), ResourceType(family), image.name,
                                    "no " + std::string(ResourceType(family)) +
                                        " firmware for the chip (" + image.name +
                                        ") is built in or in the firmware folder");
        return image;
    }
    image.bytes = *found;
    return image;
}

std::string SelectFirmwareResource(os::Platform& p, const os::DevicePath& path,
                                   ImageFamily family) {
    ChosenName chosen;
    // Any failure, whether of the query or of the signature, collapses to an empty name, and its
    // reason is dropped.
    return ChooseName(p, path, family, chosen) ? chosen.name : std::string();
}

std::size_t CopyFirmwareSlice(os::Platform& p, const os::DevicePath& path,
                              std::span<std::uint8_t> destination, std::size_t sourceOffset,
                              std::size_t length, ImageFamily family) {
    // Each call queries the device again; the bytes are copied only when the whole lookup
    // succeeded.
    const EmbeddedImage image = FindEmbeddedImage(p, path, family);
    return image.result ? CopySlice(image.bytes, destination, sourceOffset, length) : 0;
}

std::size_t CopySlice(std::span<const std::uint8_t> image, std::span<std::uint8_t> destination,
                      std::size_t sourceOffset, std::size_t length) {
    const std::size_t size = image.size();
    // The offset is clamped to the image end. With a 1000-byte image, offset 900 and length 0,
    // rest is 100, so at most 100 bytes are copied. With offset 1200, rest is 0 and nothing is
    // copied.
    const std::size_t offset = std::min(sourceOffset, size);
    const std::size_t rest = size - offset;
    const std::size_t count =
        std::min({length == 0 ? rest : std::min(length, rest), destination.size()});
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), count, destination.begin());
    // The full image size is returned whatever the count, so callers can size a destination from
    // it.
    return size;
}

os::Result MissingImage(const os::FirmwareResources& images, std::string_view type,
                        std::string_view name, std::string missing) {
    // A refused image is the user's to mend, so its refusal text becomes a Usage failure rather
    // than a NoFirmware one.
    if (auto refusal = images.Refusal(type, name)) {
        return os::Result::Failure(os::FailureKind::Usage, std::move(*refusal));
    }
    return os::Result::Failure(os::FailureKind::NoFirmware, std::move(missing));
}

bool HasConfigSignature(std::span<const std::uint8_t> block) {
    // Blocks shorter than two bytes never match.
    return block.size() >= 2 && block[block.size() - 2] == 'K' && block[block.size() - 1] == 'X';
}

}  // namespace kxt::device
