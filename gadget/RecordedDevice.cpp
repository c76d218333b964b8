/*
 * Plays a recording back as the chip. The constructor picks out, in recording order, the recorded
 * commands to the chosen device that would reach its chip. For each one it notes whether the
 * device left the bus after it and whether it came back. Submit compares each command the host
 * sends with the next expected one: a match gets the recorded answer and may make the device
 * leave, while a mismatch sets a one-way diverged state, logs the difference and refuses every
 * later command except standard INQUIRY. ReturnWhenDue, polled against the virtual clock,
 * announces the return, and Finish reports a playback that stopped early.
 */
#include "gadget/RecordedDevice.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "emulator/BridgeChip.h"
#include "gadget/CommandReply.h"
#include "gadget/MassStorageUnit.h"
#include "os/DeviceChangeNotices.h"
#include "recording/ByteText.h"
#include "recording/RequestComparison.h"

namespace kxt::gadget {
namespace {

using recording::RecordedListing;
using recording::RecordedRequest;
using recording::Recording;

// The sysfs path of the USB interface above a listed SCSI device: it stays the
// same when the device comes back on its port, while the SCSI host, the node
// names and the sg number may all change.
std::string UsbPortOf(const std::string& sysfsPath) {
    // Cuts at the first "/host"; a path without one gives an empty port, which SameDevice treats
    // as unknown.
    const std::size_t host = sysfsPath.find("/host");
    return host == std::string::npos ? std::string() : sysfsPath.substr(0, host);
}

bool SameDevice(const os::ListedInterface& one, const os::ListedInterface& other) {
    const std::string port = UsbPortOf(one.sysfsPath);
    const std::string otherPort = UsbPortOf(other.sysfsPath);
    // Ports are compared only when both are known; otherwise the device paths must match exactly.
    if (!port.empty() && !otherPort.empty()) {
        return port == otherPort;
    }
    return one.path == other.path;
}

bool Lists(const RecordedListing& listing, const RecordedInterface& device) {
    return listing.kind == device.kind &&
           std::ranges::any_of(listing.interfaces, [&](const os::ListedInterface& interface) {
               return SameDevice(interface, device.listed);
           });
}

// Every path the device was listed under, and the one it was chosen by.
std::vector<os::DevicePath> PathsOf(const Recording& recording, const RecordedInterface& device) {
    // The chosen path comes first and may appear again from the listings; callers only search this
    // list, so repeats are harmless.
    std::vector<os::DevicePath> paths{device.listed.path};
    for (const RecordedListing& listing : recording.listings) {
        for (const os::ListedInterface& interface : listing.interfaces) {
            if (listing.kind == device.kind && SameDevice(interface, device.listed)) {
                paths.push_back(interface.path);
            }
        }
    }
    return paths;
}

bool IsListedPath(const Recording& recording, const os::DevicePath& path) {
    // A listing of any kind counts here, unlike in Lists.
    return std::ranges::any_of(recording.listings, [&](const RecordedListing& listing) {
        return std::ranges::any_of(listing.interfaces, [&](const os::ListedInterface& interface) {
            return interface.path == path;
        });
    });
}

bool IsHexId(const std::string& text) {
    // A USB vendor or product id must be one to four hex digits.
    return !text.empty() && text.size() <= 4 &&
           std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A request the system refused before anything went to the device: no lack of
// permission, no unauthorised helper and no node without SCSI reaches the bus.
bool ReachedTheBus(const RecordedRequest& request) {
    const int error = request.completion.errorCode;
    // Requests that failed with these errors never reached the device, so they are left out of the
    // commands to play back.
    return error != EPERM && error != EACCES && error != EKEYREJECTED && error != ENOTTY;
}

// Standard INQUIRY data for a device whose recording holds none: its peripheral
// type, removable, the current command set's version, blank texts.
std::vector<std::uint8_t> BlankInquiryData(os::InterfaceKind kind) {
    constexpr std::uint8_t kDiskType = 0x00;
    constexpr std::uint8_t kCdromType = 0x05;
    // Every byte starts as a space, so the text fields from byte 8 on are blank.
    std::vector<std::uint8_t> data(36, ' ');
    data[0] = kind == os::InterfaceKind::Cdrom ? kCdromType : kDiskType;
    data[1] = 0x80;
    data[2] = 0x06;
    data[3] = 0x02;
    // The additional length counts the bytes after byte 4, here 36 - 5 = 31.
    data[4] = static_cast<std::uint8_t>(data.size() - 5);
    data[5] = data[6] = data[7] = 0;
    return data;
}

// The bytes the device sent for a recorded command that passed.
std::vector<std::uint8_t> ReceivedBytes(const RecordedRequest& request) {
    const auto moved = static_cast<std::size_t>(std::clamp<std::int64_t>(
        request.completion.transferred, 0, static_cast<std::int64_t>(request.dataIn.size())));
    return {request.dataIn.begin(), request.dataIn.begin() + static_cast<std::ptrdiff_t>(moved)};
}

bool PassedWithData(const RecordedRequest& request) {
    // Only a completed read with GOOD status and no error code is taken as INQUIRY data.
    return request.direction == os::DataDirection::In && request.completion.completed &&
           request.completion.errorCode == 0 &&
           request.completion.scsiStatus == os::kScsiStatusGood;
}

// The command's name in the chip's command set, as the command log names it; the
// host sends no name.
std::string NameOf(std::span<const std::uint8_t> block) {
    const emulator::ChipCommand command = emulator::DecodeCommand(block);
    // An unknown block gives an empty name in the divergence message.
    return command == emulator::ChipCommand::Unknown ? std::string()
                                                     : std::string(emulator::CommandName(command));
}

os::ScsiCompletion Refusal() {
    // CHECK CONDITION with invalid-command sense: the answer to every command once playback has
    // diverged.
    os::ScsiCompletion refusal;
    refusal.completed = true;
    refusal.scsiStatus = os::kScsiStatusCheckCondition;
    refusal.sense = sense::kInvalidCommand;
    return refusal;
}

// The recorded commands to the device that reach its chip, by their index in the
// recording.
std::vector<std::size_t> CommandsToTheChip(const Recording& recording,
                                           const RecordedInterface& device) {
    // The unit's own ReachesChip test, run on a blank medium of the device's kind, keeps only the
    // commands the unit would forward rather than answer itself.
    const Medium medium = BlankMedium(device.kind);
    const std::vector<os::DevicePath> paths = PathsOf(recording, device);
    std::vector<std::size_t> commands;
    for (std::size_t index = 0; index < recording.requests.size(); ++index) {
        const RecordedRequest& request = recording.requests[index];
        // A request counts under any path the device was listed under.
        if (request.kind == recording::RequestKind::Command &&
            std::ranges::find(paths, request.device) != paths.end() && ReachedTheBus(request) &&
            ReachesChip(request.cdb, medium)) {
            commands.push_back(index);
        }
    }
    return commands;
}

// Whether a listing without the device, or a removal notice, came after the
// request at `after` and before the one at `before`.
bool GoneBetween(const Recording& recording, const RecordedInterface& device, std::size_t after,
                 std::size_t before) {
    // `afterRequests` counts the requests before: the request at `after` is one of them.
    const auto between = [&](std::size_t afterRequests) {
        // The range is after < afterRequests <= before; with after 4 and before 7, the values 5, 6
        // and 7 fall between.
        return afterRequests > after && afterRequests <= before;
    };
    const bool unlisted =
        std::ranges::any_of(recording.listings, [&](const RecordedListing& listing) {
            // A listing of the device's kind that lacks the device counts as a departure.
            return listing.kind == device.kind && between(listing.afterRequests) &&
                   !Lists(listing, device);
        });
    return unlisted ||
           std::ranges::any_of(recording.notices, [&](const recording::RecordedNotice& notice) {
               // Any removal notice in the range counts; the notice's device is not compared.
               return notice.code == os::kDeviceRemoveComplete && between(notice.afterRequests);
           });
}

// Whether the recording shows the device again after the request at `after`: in
// its last listing of the device's kind, or by an arrival notice.
bool ShownAgainAfter(const Recording& recording, const RecordedInterface& device,
                     std::size_t after) {
    const auto& listings = recording.listings;
    // Only the last listing of the device's kind is checked; it must come after the request and
    // show the device.
    const auto last = std::ranges::find_if(
        listings.rbegin(), listings.rend(),
        [&](const RecordedListing& listing) { return listing.kind == device.kind; });
    if (last != listings.rend() && last->afterRequests > after && Lists(*last, device)) {
        return true;
    }
    return std::ranges::any_of(recording.notices, [&](const recording::RecordedNotice& notice) {
        // Any arrival notice after the request counts.
        return notice.code == os::kDeviceArrival && notice.afterRequests > after;
    });
}

// The device's first recorded reply to a standard INQUIRY that passed; blank data
// of its kind where it has none.
std::vector<std::uint8_t> InquiryDataOf(const Recording& recording,
                                        const std::vector<std::size_t>& commands,
                                        os::InterfaceKind kind) {
    // Scans the chip commands in recording order, so the first INQUIRY that passed supplies the
    // data.
    for (std::size_t index : commands) {
        const RecordedRequest& request = recording.requests[index];
        if (IsStandardInquiry(request.cdb) && PassedWithData(request)) {
            return ReceivedBytes(request);
        }
    }
    return BlankInquiryData(kind);
}

}  // namespace

std::vector<RecordedInterface> DevicesOfRecording(const Recording& recording) {
    std::vector<RecordedInterface> devices;
    // Listings come first, giving one device per kind and port in first-seen order; that order
    // fixes the numbers a choice may give.
    for (const RecordedListing& listing : recording.listings) {
        for (const os::ListedInterface& interface : listing.interfaces) {
            const bool known = std::ranges::any_of(devices, [&](const RecordedInterface& device) {
                return device.kind == listing.kind && SameDevice(device.listed, interface);
            });
            if (!known) {
                devices.push_back({interface, listing.kind});
            }
        }
    }
    for (const RecordedRequest& request : recording.requests) {
        // A request to a path that no listing shows adds a device with only its path set, once per
        // path.
        const bool known = IsListedPath(recording, request.device) ||
                           std::ranges::any_of(devices, [&](const RecordedInterface& device) {
                               return device.listed.path == request.device;
                           });
        if (!known) {
            RecordedInterface named;
            named.listed.path = request.device;
            devices.push_back(std::move(named));
        }
    }
    return devices;
}

RecordedInterface ChooseRecordedDevice(const Recording& recording, const std::string& choice) {
    const std::vector<RecordedInterface> devices = DevicesOfRecording(recording);
    if (devices.empty()) {
        throw std::runtime_error("the recording shows no device");
    }
    // Numbers count from 1, in the order DevicesOfRecording returns.
    const std::string numbers = "a number from 1 to " + std::to_string(devices.size());
    // An empty choice is accepted only when there is a single device.
    if (choice.empty()) {
        if (devices.size() > 1) {
            throw std::runtime_error("the recording shows " + std::to_string(devices.size()) +
                                     " devices: name one with --device, a path it lists or " +
                                     numbers);
        }
        return devices.front();
    }
    // Paths are tried before numbers, so a choice that is both a listed path and a number picks by
    // path.
    for (const RecordedInterface& device : devices) {
        const std::vector<os::DevicePath> paths = PathsOf(recording, device);
        if (std::ranges::find(paths, choice) != paths.end()) {
            return device;
        }
    }
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
    // The whole text must be a number in 1..size: with 3 devices, "2" picks devices[1], while "0",
    // "4" and "2x" fall through to the error.
    if (error == std::errc{} && end == choice.data() + choice.size() && number >= 1 &&
        number <= devices.size()) {
        return devices[number - 1];
    }
    throw std::runtime_error("the recording has no device \"" + choice +
                             "\": give a path it lists or " + numbers);
}

std::optional<UsbIdentity> UsbIdentityOf(const RecordedInterface& device) {
    const os::ListedInterface& listed = device.listed;
    // Without valid ids there is no identity, whatever the serial holds.
    if (!IsHexId(listed.usbVendor) || !IsHexId(listed.usbProduct)) {
        return std::nullopt;
    }
    return UsbIdentity{listed.usbVendor, listed.usbProduct, listed.serial};
}

RecordedDevice::RecordedDevice(Recording recording, const RecordedInterface& device,
                               emulator::VirtualClock& clock, DivergenceLog diverged)
    : recording_(std::move(recording)), clock_(clock), divergenceLog_(std::move(diverged)) {
    const std::vector<std::size_t> commands = CommandsToTheChip(recording_, device);
    // For chip command k, `before` is the next chip command's request index, or the recording's
    // end for the last one: with commands at 3 and 8, the first looks in (3, 8] and the second in
    // (8, size].
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const std::size_t before =
            k + 1 < commands.size() ? commands[k + 1] : recording_.requests.size();
        expected_.push_back(
            {commands[k], GoneBetween(recording_, device, commands[k], before),
             k + 1 < commands.size() || ShownAgainAfter(recording_, device, commands[k])});
    }
    // Worked out once here, so that INQUIRY can be answered whether or not playback matches.
    inquiryData_ = InquiryDataOf(recording_, commands, device.kind);
}

os::ScsiCompletion RecordedDevice::Submit(const os::ScsiCommand& command) {
    std::string difference;
    // Matching stops for good once diverged_ is set, and also once every expected command has
    // matched.
    if (!diverged_ && next_ < expected_.size()) {
        const Expected expected = expected_[next_];
        const RecordedRequest& recorded = recording_.requests[expected.index];
        // The bus carries no direction for a command without data: it is taken in
        // the direction the program gave it.
        os::ScsiCommand sent = command;
        // A command without data carries no direction on the bus, so the recorded direction is
        // used for it.
        if (command.DataLength() == 0) {
            sent.direction = recorded.direction;
        }
        difference = recording::CommandDifference(sent, recorded);
        if (difference.empty()) {
            ++next_;
            // The answer is taken first, then Leave runs, so the listener hears of the removal
            // before this command's answer is returned.
            const os::ScsiCompletion answer = recording::RecordedAnswer(recorded, sent);
            if (expected.leavesAfter) {
                Leave(expected.comesBack);
            }
            return answer;
        }
    }
    // The kernel asks for it whenever the device attaches, diverged or not.
    if (IsStandardInquiry(command.cdb)) {
        return AnswerInquiry(command);
    }
    if (diverged_) {
        return Refusal();
    }
    // Every expected command has already matched; the divergence is placed one past the last
    // expected request, or at 0 when none was expected.
    if (next_ == expected_.size()) {
        const std::size_t past = expected_.empty() ? 0 : expected_.back().index + 1;
        return Diverge(past, command,
                       "command block " + recording::HexText(command.cdb) +
                           ", past the recording's last command to the device");
    }
    // `difference` still holds CommandDifference's text from the failed comparison above.
    return Diverge(expected_[next_].index, command, difference);
}

os::ScsiCompletion RecordedDevice::AnswerInquiry(const os::ScsiCommand& command) const {
    // Copies no more than the host's buffer holds: 36 bytes of data into a 96-byte buffer reports
    // 36 transferred.
    const std::size_t length = std::min(inquiryData_.size(), command.dataIn.size());
    std::copy_n(inquiryData_.begin(), length, command.dataIn.begin());
    os::ScsiCompletion answer;
    answer.completed = true;
    answer.transferred = static_cast<std::int32_t>(length);
    return answer;
}

os::ScsiCompletion RecordedDevice::Diverge(std::size_t index, const os::ScsiCommand& command,
                                           const std::string& difference) {
    // Set before logging; after this, Submit refuses without reaching Diverge again, and Finish
    // logs nothing more, so a divergence is reported once.
    diverged_ = true;
    divergenceLog_(recording::DivergenceMessage(index, NameOf(command.cdb), difference));
    return Refusal();
}

void RecordedDevice::Leave(bool comesBack) {
    // A new departure replaces any pending return; without a return time, ReturnWhenDue never
    // announces an arrival.
    returnAt_.reset();
    if (comesBack) {
        // The return time is on the virtual clock, kRecordedTimeAway past the current reading.
        returnAt_ = clock_.Elapsed() + kRecordedTimeAway;
    }
    if (listener_) {
        listener_(Change::Removal);
    }
}

std::optional<std::chrono::microseconds> RecordedDevice::ReturnTime() const {
    return returnAt_;
}

void RecordedDevice::ReturnWhenDue() {
    // Nothing happens until the virtual clock reaches the return time; clearing returnAt_ first
    // makes the arrival announced once.
    if (!returnAt_ || clock_.Elapsed() < *returnAt_) {
        return;
    }
    returnAt_.reset();
    if (listener_) {
        listener_(Change::Arrival);
    }
}

std::string_view RecordedDevice::Describe(Change change) const {
    return change == Change::Removal ? "the recording shows the device leaving the bus here"
                                     : "back on the bus, as the recording shows";
}

bool RecordedDevice::Finish() {
    // A playback that stopped before every expected command matched counts as diverged, and the
    // log names the recorded request that was next.
    if (!diverged_ && next_ < expected_.size()) {
        diverged_ = true;
        const std::size_t index = expected_[next_].index;
        divergenceLog_(recording::EndedEarlyMessage(index, recording_.requests[index]));
    }
    return diverged_;
}

}  // namespace kxt::gadget
