#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/DevicePath.h"
#include "os/InterfaceListing.h"
#include "os/ScsiPassThrough.h"

namespace kxt::recording {

// The version of the recording document (docs/recording.md); raised when a field
// changes meaning or goes away.
inline constexpr int kRecordingVersion = 1;

// A recording holds a whole flash a few times over at most; anything far larger is
// not one of ours.
inline constexpr std::size_t kLargestRecording = 512U << 20U;

// What all the data of a recording's requests may come to once unpacked. The largest
// session there is (an update of a bridge whose serial flash fills the 16 MB address
// space: the part probed and read twice, the image written and read back) holds well
// under 100 MB; packed text of a few MB may claim gigabytes, and is refused before
// any of it is unpacked.
inline constexpr std::size_t kLargestRecordedData = 256U << 20U;

// One listing of the interfaces of a kind, and how many requests came before it.
struct RecordedListing {
    os::InterfaceKind kind = os::InterfaceKind::Disk;
    std::size_t afterRequests = 0;
    std::vector<os::ListedInterface> interfaces;
};

enum class RequestKind { Open, Command };

// An open of a device or a command sent to an open one, and how it ended.
struct RecordedRequest {
    RequestKind kind = RequestKind::Command;
    os::DevicePath device;
    os::ShareMode mode = os::ShareMode::Shared;  // an open's
    // A command's, as the program built it.
    std::string name;
    std::vector<std::uint8_t> cdb;
    os::DataDirection direction = os::DataDirection::In;
    std::size_t length = 0;  // the data phase's, either way
    std::uint32_t timeoutSeconds = 0;
    std::vector<std::uint8_t> dataOut;
    // How it ended: an open's errno in `completion.errorCode`; a command's whole
    // data-in buffer as the program found it afterwards.
    os::ScsiCompletion completion;
    std::vector<std::uint8_t> dataIn;
    std::int64_t milliseconds = 0;
};

// A device-change notice, and how many requests came before it.
struct RecordedNotice {
    std::size_t afterRequests = 0;
    std::uint32_t code = 0;
};

// How the program ended: its exit status, what it printed on standard output, and
// the signal that ended it, if one did.
struct RecordedEnding {
    int exitStatus = 0;
    std::string standardOutput;
    std::string signal;
};

struct Recording {
    std::string program;      // "kxtfw", "kxtfw-gui"
    std::string versionText;  // as --version shows it: the version and the images built in
    bool standInImages = false;
    std::string kernel;  // the kernel's release (uname -r)
    bool emulated = false;
    bool serialsKept = false;          // else each serial number is a stable hash of it
    std::vector<std::string> command;  // the command and its arguments ("update", "--yes")
    std::vector<RecordedListing> listings;
    std::vector<RecordedRequest> requests;
    std::vector<RecordedNotice> notices;
    std::optional<RecordedEnding> ending;
};

// The document as JSON text.
std::string RecordingToText(const Recording& recording);
// The recording a document holds; throws std::runtime_error naming what does not fit.
// `dataBudget`: what the requests' data may come to unpacked (kLargestRecordedData).
Recording RecordingFromText(std::string_view text,
                            std::size_t dataBudget = kLargestRecordedData);

}  // namespace kxt::recording
