/*
 * Implements the list subcommand and the device enumeration that gives other commands their device
 * numbers. ListUsbStorage collects disk interfaces, then CD-ROM interfaces, into a fixed-size
 * DevicePathTable. List prints one aligned line per device, with its chip class and revision, and
 * the same data as JSON. It then warns about devices beyond the table's limits or paths refused,
 * and Unexamined may replace the success status.
 */
#include "cli/ListCommand.h"

#include <algorithm>
#include <iomanip>

#include "cli/ScanReport.h"
#include "device/IDEAccess.h"

namespace kxt::cli {
namespace {

// One line per device, its number first: the number --device takes.
nlohmann::ordered_json ReportDevice(os::Platform& p, std::size_t number, const os::DevicePath& path,
                                    std::size_t pathWidth, CommandReport& report) {
    // Each device is asked for its chip identity, and its class and revision are shown as numbers
    // next to the chip name.
    const device::ChipIdentity identity = device::IdentifyChip(p, path);
    const device::ChipClass chipClass = device::ClassOf(identity);
    const auto classNumber = static_cast<unsigned>(chipClass);
    const auto revision = static_cast<unsigned>(device::RevisionOf(identity));
    // The number is right-aligned in two columns, and the path is padded to the longest one. For
    // example, with paths of 8 and 9 characters, both are padded to 9 so the chip names line up.
    report.Out() << std::right << std::setw(2) << number << "  " << std::left
                 << std::setw(static_cast<int>(pathWidth)) << path << "  "
                 << device::ChipName(chipClass) << " (class " << classNumber << ", revision "
                 << revision << ")\n";
    return {{"item", number},
            {"path", path},
            {"chip", device::ChipName(chipClass)},
            {"class", classNumber},
            {"revision", revision}};
}

ExitStatus List(Session& session, CommandReport& report) {
    os::Platform& p = session.Platform();
    const UsbStorageListing listing = ListUsbStorage(p);
    const std::vector<os::DevicePath>& listed = listing.paths;

    // An empty listing still yields an empty devices array and goes on to the checks below.
    if (listed.empty()) {
        report.Out() << "No USB storage device found.\n";
    }
    std::size_t pathWidth = 0;
    for (const os::DevicePath& path : listed) pathWidth = std::max(pathWidth, path.size());
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < listed.size(); ++i)
        devices.push_back(ReportDevice(p, i + 1, listed[i], pathWidth, report));
    report.Data()["devices"] = std::move(devices);

    report.Data()["leftOut"] = listing.leftOut;
    // leftOut counts devices that did not fit the table's entry count or maximum path length.
    if (listing.leftOut > 0) {
        report.Warn(std::to_string(listing.leftOut) +
                    " more USB storage device(s) left out: at most " +
                    std::to_string(device::DevicePathTable::kEntries) +
                    " are handled at a time, with paths of at most " +
                    std::to_string(device::DevicePathTable::kMaxPathLength) + " characters");
    }
    ReportRefusedPaths(p, report);
    // When Unexamined returns a status, it replaces success.
    if (const auto unexamined = Unexamined(p, report)) {
        return *unexamined;
    }
    return ExitStatus::Success;
}

}  // namespace

UsbStorageListing ListUsbStorage(os::Platform& p) {
    device::DevicePathTable table;
    const std::size_t disks = device::EnumDiskInterfaces(p, table);
    // CD-ROM interfaces are added starting at index disks, so disks come first. For example, 2
    // disks and 1 CD-ROM give count 3 and the numbers 1 to 3.
    const std::size_t count = disks + device::EnumCdromInterfaces(p, table, disks);
    const auto found = std::span(table.paths).first(count);
    // Only the first count entries of the table are copied out.
    return {{found.begin(), found.end()}, table.leftOut};
}

void AddListCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command =
        app.add_subcommand("list", "List the USB storage devices and the bridge chip of each");
    auto output = std::make_shared<OutputOptions>();
    AddOutputOptions(*command, *output, false);
    OnRun(*command, "list", output, exitStatus, [&options](CommandReport& report) {
        return RunInSession(options, report,
                            [&report](Session& session) { return List(session, report); });
    });
}

}  // namespace kxt::cli
