#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/FirmwareIdentity.h"
#include "device/ImageLayout.h"
#include "os/Platform.h"
#include "os/Result.h"

// Which embedded image belongs to an attached device, and slices of it.
namespace kxt::device {

std::string_view ResourceType(ImageFamily family);

// The embedded image that belongs to a device, or why there is none: the identity
// query failed or brought no record, or no image in use is the chip's (a NoFirmware
// failure naming the image).
struct EmbeddedImage {
    os::Result result;
    std::string name;
    // The version it brings as a chip shows it ("Ver 67.01" for FW6701), where its
    // name tells it (KXT850 images); empty elsewhere.
    std::string version;
    std::span<const std::uint8_t> bytes;
};
EmbeddedImage FindEmbeddedImage(os::Platform& p, const os::DevicePath& path, ImageFamily family);
// The same for an identity record already read: nothing is sent to the device.
EmbeddedImage ImageForIdentity(os::Platform& p, const FirmwareIdentity& identity,
                               ImageFamily family);

// The resource name formed from the device's identity record ("FW6701"), with the
// family's default name when no such image is embedded; empty when the device
// gives no valid identity record. Sends one identity request.
std::string SelectFirmwareResource(os::Platform& p, const os::DevicePath& path,
                                   ImageFamily family);

// Copies `length` bytes (0: up to the end of the image) from `sourceOffset` of the
// device's image to the start of `destination` and returns the size of the whole
// image, or 0 when there is none; the destination is then untouched. A length that
// runs past the image end is cut at the end, an offset past the end copies nothing,
// and nothing is ever written beyond the destination.
std::size_t CopyFirmwareSlice(os::Platform& p, const os::DevicePath& path,
                              std::span<std::uint8_t> destination, std::size_t sourceOffset,
                              std::size_t length, ImageFamily family);

// CopyFirmwareSlice on an image in hand.
std::size_t CopySlice(std::span<const std::uint8_t> image, std::span<std::uint8_t> destination,
                      std::size_t sourceOffset, std::size_t length);

// Why no image of `type` and `name` is to be had: the refusal of the image the user
// asked for (a usage failure: it is the user's to mend), else `missing` as a
// NoFirmware failure.
os::Result MissingImage(const os::FirmwareResources& images, std::string_view type,
                        std::string_view name, std::string missing);

// A configuration block ends in "KX"; only that position counts.
bool HasConfigSignature(std::span<const std::uint8_t> block);

}  // namespace kxt::device
