#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/VirtualClock.h"
#include "gadget/DevicePresence.h"
#include "gadget/FunctionFsFiles.h"
#include "os/InterfaceListing.h"
#include "os/ScsiPassThrough.h"
#include "recording/Recording.h"

namespace kxt::gadget {

// One device a recording saw: what its listing said of it, and the kind of
// interface it was listed as.
struct RecordedInterface {
    os::ListedInterface listed;
    os::InterfaceKind kind = os::InterfaceKind::Disk;
};

// The devices of a recording, each once, in the order they first appear: those of
// its listings, then those only its requests name (served as disks). A device
// that came back under another node name on the same USB port is the same device.
std::vector<RecordedInterface> DevicesOfRecording(const recording::Recording& recording);

// The device to serve: the one listed under the path `choice`, or the one numbered
// `choice` from 1 in DevicesOfRecording's order; the only one when `choice` is
// empty. Throws std::runtime_error saying why none fits.
RecordedInterface ChooseRecordedDevice(const recording::Recording& recording,
                                       const std::string& choice);

// The USB identity the recording lists for the device; none when it lists no
// vendor and product ids (an emulated device).
std::optional<UsbIdentity> UsbIdentityOf(const RecordedInterface& device);

// How long a recorded device stays off the bus after leaving it. A recording shows
// that the device left and came back, not how long it was away; a bridge's chip
// restarts within about a second.
inline constexpr std::chrono::milliseconds kRecordedTimeAway{1000};

// One device of a recording in place of a chip, for a real host. Every command
// that reaches it must be the command the recording holds next for the device,
// compared as kxtfw --replay compares (recording::CommandDifference), and is
// answered as recorded, at once: the program acts on answers, not on how long
// they took, and a recorded timeout still comes back as no answer at all.
// Recorded requests that never reach a chip are not expected: opens, commands the
// system refused before the bus, and commands the unit answers itself.
//
// The kernel's own standard INQUIRY (it asks one whenever the device attaches)
// reaches it too: a standard INQUIRY that is not the recorded next command is
// answered from the device's first recorded INQUIRY reply, never a divergence,
// also after one.
//
// The first other command that differs is a divergence: it is logged through
// `diverged` ("replay diverged at request N (command): ...") and refused with
// CHECK CONDITION, ILLEGAL REQUEST / INVALID COMMAND OPERATION CODE, as a bridge
// refuses a command it does not know, and so is every command after it: nothing
// after a divergence is answered as recorded. Not HARDWARE ERROR: usb-storage
// has the kernel retry a command that ends so until its timeout runs out.
//
// Where the recording shows the device gone after one of its commands (a listing
// without it, or a removal notice, before its next command), the device leaves
// the bus once that command is answered, and comes back kRecordedTimeAway later
// on `clock` when the recording shows it back.
class RecordedDevice final : public os::ScsiHandle, public DevicePresence {
public:
    using DivergenceLog = std::function<void(const std::string& message)>;

    RecordedDevice(recording::Recording recording, const RecordedInterface& device,
                   emulator::VirtualClock& clock, DivergenceLog diverged);

    os::ScsiCompletion Submit(const os::ScsiCommand& command) override;

    void SetListener(Listener listener) override { listener_ = std::move(listener); }
    std::optional<std::chrono::microseconds> ReturnTime() const override;
    void ReturnWhenDue() override;
    std::string_view Describe(Change change) const override;

    // Ends the serving: recorded commands the host never sent are a divergence
    // too. True when the host diverged from the recording.
    bool Finish();

private:
    struct Expected {
        std::size_t index = 0;  // in the recording's requests
        bool leavesAfter = false;
        bool comesBack = false;
    };

    os::ScsiCompletion Diverge(std::size_t index, const os::ScsiCommand& command,
                               const std::string& difference);
    os::ScsiCompletion AnswerInquiry(const os::ScsiCommand& command) const;
    void Leave(bool comesBack);

    recording::Recording recording_;
    emulator::VirtualClock& clock_;
    DivergenceLog divergenceLog_;
    std::vector<Expected> expected_;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> inquiryData_;
    bool diverged_ = false;
    Listener listener_;
    std::optional<std::chrono::microseconds> returnAt_;  // while away and coming back
};

}  // namespace kxt::gadget
