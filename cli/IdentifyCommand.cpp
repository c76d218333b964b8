/*
 * Implements the identify subcommand, which asks one device for its SCSI INQUIRY data and then its
 * firmware identity record, and prints both as text and JSON. Identify fills the report in stages.
 * A failure at any stage still leaves every JSON key present, with null for whatever was not
 * reached. The identity record is decoded by ReportIdentity only when it carries its signature.
 */
#include "cli/IdentifyCommand.h"

#include "cli/DeviceChoice.h"
#include <array>
#include <cstdio>

#include "device/IDEAccess.h"

namespace kxt::cli {
namespace {

// Each byte outside 0x20 to 0x7E becomes a dot, so the bytes 0x41 0x00 0x42 give "A.B".
std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return text;
}

// Gives four uppercase hex digits, zero-padded, so 0x1A gives "001A". The 8-byte buffer holds
// those four digits and the terminator.
std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

void ReportIdentity(const device::FirmwareIdentity& identity, std::size_t arrived,
                    CommandReport& report) {
    const std::string vendor = Hex16(identity.VendorId());
    const std::string product = Hex16(identity.ProductId());
    // The model comes from bytes 8 to 10 of the identity record and the revision from byte 11.
    const std::string model = Printable(std::span(identity.bytes).subspan(8, 3));
    const std::string revision = Printable(std::span(identity.bytes).subspan(11, 1));
    // The long version text is used only when at least kLongVersionLength bytes arrived, and the
    // short one otherwise.
    const std::string firmware = arrived >= device::FirmwareIdentity::kLongVersionLength
                                     ? device::LongVersionText(identity)
                                     : device::ShortVersionText(identity);
    report.Out() << "USB ids:       " << vendor << ':' << product << '\n'
                 << "model:         " << model << " revision " << revision << '\n'
                 << "firmware:      " << firmware << '\n';
    report.Data()["identity"] = {{"usbVendor", vendor},
                                 {"usbProduct", product},
                                 {"model", model},
                                 {"revision", revision},
                                 {"firmware", firmware}};
}

ExitStatus Identify(Session& session, const os::DevicePath& path, CommandReport& report) {
    os::Platform& p = session.Platform();
    // These keys are set to null first so that the JSON document has the same keys whether or not
    // a later step fails.
    report.Data()["device"] = path;
    report.Data()["name"] = nullptr;
    report.Data()["chipCode"] = nullptr;
    report.Data()["identity"] = nullptr;
    // The zeroed 40-byte buffer receives the INQUIRY reply. The name is read from bytes 8 to 31
    // and the chip code from bytes 36 to 39.
    std::array<std::uint8_t, 40> inquiry{};
    if (const os::Result asked = device::Inquiry(p, path, inquiry); !asked) {
        return ReportFailure(report, p, os::Result(asked).Within(path));
    }
    const std::string name = Printable(std::span(inquiry).subspan(8, 24));
    const std::string chipCode = Printable(std::span(inquiry).subspan(36, 4));
    report.Data()["name"] = name;
    report.Data()["chipCode"] = chipCode;
    report.Out() << "device:        " << path << '\n'
                 << "name:          " << name << '\n'
                 << "chip code:     " << chipCode << '\n';
    device::FirmwareIdentity identity;
    const device::Reply reply = device::ReadFirmwareIdentity(p, path, identity.bytes);
    // A reply that did not complete is a failure, and the identity key stays null.
    if (!reply.completed) {
        report.Out() << "identity:      no answer\n";
        return ReportFailure(report, p, os::Result(reply.result).Within(path));
    }
    // A record without the signature is not an error: the command succeeds and the identity key
    // stays null.
    if (!identity.HasSignature()) {
        report.Out() << "identity:      no identity record (not a Kavrix bridge)\n";
        return ExitStatus::Success;
    }
    ReportIdentity(identity, reply.arrived, report);
    return ExitStatus::Success;
}

}  // namespace

void AddIdentifyCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command = app.add_subcommand("identify", "Ask one device for its INQUIRY data and identity record");
    // Both strings live in shared_ptrs because CLI11 writes them while parsing and the run
    // callback reads them later.
    auto path = std::make_shared<std::string>();
    auto device = std::make_shared<std::string>();
    command
        ->add_option("path", *path,
                     "The device, as --device takes it (default with --emulate: the first device)")
        ->transform(DeviceChoice())
        ->option_text("DEVICE");
    AddDeviceOption(*command, *device, "The device to ask");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    OnRun(*command, "identify", output, exitStatus, [&options, path, device](CommandReport& report) {
        return RunInSession(options, report, [&](Session& session) {
            const auto target =
                TargetNode(session, *device, *path, "kxtfw identify --device 1");
            if (const auto* refusal = std::get_if<ChoiceRefusal>(&target)) {
                return Refuse(report, refusal->text);
            }
            return Identify(session, std::get<os::DevicePath>(target), report);
        });
    });
}

}  // namespace kxt::cli
