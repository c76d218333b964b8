#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "emulator/EmulatedBus.h"
#include "os/DevicePath.h"

namespace kxt::gadget {

// The device a gadget is, as far as its place on the bus goes: a chip reset takes
// it off the bus, and it comes back once its time has come on the device's clock.
class DevicePresence {
public:
    enum class Change { Removal, Arrival };
    using Listener = std::function<void(Change)>;

    virtual ~DevicePresence() = default;

    // Told when the device leaves the bus and when it comes back; an empty
    // listener stops that.
    virtual void SetListener(Listener listener) = 0;
    // When the device, away after a reset, is due back on its clock; none while it
    // is on the bus or gone for good.
    virtual std::optional<std::chrono::microseconds> ReturnTime() const = 0;
    // Lets a device whose time has come back on the bus; the listener hears of it.
    virtual void ReturnWhenDue() = 0;
    // The log's words for a change: "removed from the emulated bus".
    virtual std::string_view Describe(Change change) const = 0;
};

// A device of an emulated bus: it leaves and comes back as its chip resets.
class EmulatedPresence final : public DevicePresence {
public:
    EmulatedPresence(emulator::EmulatedBus& bus, os::DevicePath device)
        : bus_(bus), device_(std::move(device)) {}
    ~EmulatedPresence() override;
    EmulatedPresence(const EmulatedPresence&) = delete;
    EmulatedPresence& operator=(const EmulatedPresence&) = delete;

    void SetListener(Listener listener) override;
    std::optional<std::chrono::microseconds> ReturnTime() const override;
    void ReturnWhenDue() override;
    std::string_view Describe(Change change) const override;

private:
    emulator::EmulatedBus& bus_;
    os::DevicePath device_;
};

}  // namespace kxt::gadget
