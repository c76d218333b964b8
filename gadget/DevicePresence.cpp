/*
 * Adapts an emulated bus to DevicePresence. Bus change notices are filtered to this one device
 * path and mapped onto Removal or Arrival. Return times and reattachment go through the bus.
 */
#include "gadget/DevicePresence.h"

namespace kxt::gadget {

// Clears the bus listener so the bus never calls a destroyed object through the captured this.
EmulatedPresence::~EmulatedPresence() {
    bus_.SetChangeListener({});
}

void EmulatedPresence::SetListener(Listener listener) {
    if (!listener) {
        bus_.SetChangeListener({});
        return;
    }
    // Changes on other paths are dropped, and any change other than Removal is reported as an
    // arrival.
    bus_.SetChangeListener([this, listener = std::move(listener)](const os::DevicePath& path,
                                                                  emulator::DeviceChange change) {
        if (path == device_) {
            listener(change == emulator::DeviceChange::Removal ? Change::Removal : Change::Arrival);
        }
    });
}

std::optional<std::chrono::microseconds> EmulatedPresence::ReturnTime() const {
    return bus_.NextReattachTime();
}

void EmulatedPresence::ReturnWhenDue() {
    // Listing the bus is what lets a device whose time has come join it.
    bus_.List(os::InterfaceKind::Disk);
}

std::string_view EmulatedPresence::Describe(Change change) const {
    return change == Change::Removal ? "removed from the emulated bus" : "back on the emulated bus";
}

}  // namespace kxt::gadget
