/*
 * Implements the dump subcommand, which reads a device's flash from address 0 into a raw file and
 * writes a JSON sidecar describing it. AddDumpCommand binds the options into a shared DumpRequest
 * that the run callback later reads. The callback resolves the target node inside a session. Dump
 * then checks the output name, sizes the read with LengthFor, raises update rights, reads the
 * flash and hands the bytes to SaveWithSidecar. Each refusal or failure is written to the
 * CommandReport and becomes the exit status.
 */
#include "cli/DumpCommand.h"

#include <vector>

#include "app/BackupRecord.h"
#include "app/FlashBackup.h"
#include "cli/DeviceChoice.h"
#include "cli/NumberOption.h"
#include "device/ChipTable.h"
#include "device/IDEAccess.h"
#include "device/WireLayout.h"

namespace kxt::cli {
namespace {

// 65536 bytes is read when neither --length nor the chip table gives a size.
constexpr std::uint32_t kDefaultDumpLength = 0x10000;

// Filled by CLI11 while the command line is parsed and read by the run callback, so it is held by
// a shared_ptr that both share.
struct DumpRequest {
    std::string path;
    std::string device;
    std::string output;
    std::optional<std::uint32_t> length;
};

// The bytes to read: as asked, never past the end of a flash whose size the chip
// table knows, and the whole of such a flash when nothing is asked.
std::optional<std::uint32_t> LengthFor(os::Platform& p, const os::DevicePath& path,
                                       const DumpRequest& request, CommandReport& report) {
    const device::ChipRow& chip = device::ChipRowOf(device::IdentifyChip(p, path));
    const std::optional<std::size_t> size = device::BlockFlashSize(chip);
    // With no known flash size, only WholeNumber's range of 1 to kFlashAddressSpace bounds
    // --length.
    if (!size) {
        return request.length.value_or(kDefaultDumpLength);
    }
    // For example, with a flash of 65536 bytes, --length 65536 is read and --length 70000 is
    // refused with usage status.
    if (request.length && *request.length > *size) {
        Refuse(report, "--length " + std::to_string(*request.length) + ": past the end of the " +
                           std::string(chip.name) + " flash of " + std::to_string(*size) +
                           " bytes");
        return std::nullopt;
    }
    return request.length.value_or(static_cast<std::uint32_t>(*size));
}

// The flash file, then its sidecar. Restore checks the file against the sidecar's
// length and SHA-256, so a dump stopped between the two (or one whose sidecar could
// not be written over an older one) is refused, never written wrongly.
os::Result SaveWithSidecar(os::Platform& p, const os::DevicePath& path,
                           const std::filesystem::path& output, std::span<const std::uint8_t> flash) {
    // The chip is identified again here, because the record names the chip and its flash row
    // alongside the bytes.
    const device::ChipIdentity chip = device::IdentifyChip(p, path);
    const app::BackupRecord record =
        app::DescribeFlash(p, path, chip, device::ChipRowOf(chip).flash, {}, flash);
    // The flash file is written first, and a failed write returns before any sidecar exists.
    if (os::Result saved = p.Files().Write(output, flash); !saved) {
        return saved;
    }
    const std::string sidecar = app::ToJson(record);
    // The sidecar is written as the raw bytes of its JSON text.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sidecar.data());
    return p.Files().Write(app::SidecarOf(output), std::span(bytes, sidecar.size()));
}

ExitStatus Dump(Session& session, const os::DevicePath& path, const DumpRequest& request,
                CommandReport& report) {
    os::Platform& p = session.Platform();
    const std::filesystem::path output = AbsolutePath(request.output);
    // For example, for flash.json the sidecar would also be flash.json and would overwrite the
    // dump, so such a name is refused before anything is read.
    if (app::SidecarOf(output) == output) {
        return Refuse(report, output.string() +
                                  ": its sidecar would take the same name; choose a name that "
                                  "does not end in .json");
    }
    const std::optional<std::uint32_t> length = LengthFor(p, path, request, report);
    // LengthFor has already written the refusal, so only the usage status is left to return.
    if (!length) {
        return ExitStatus::Usage;
    }
    // A whole flash is more than a scan reads (an enclosure's serial and settings are
    // in it): the update action's authorisation is asked for first.
    if (const os::Result raised = p.Scsi().RaiseToUpdateRights(); !raised) {
        return ReportFailure(report, p, raised);
    }
    // The buffer is zero-filled to the chosen length, and ReadFlashArea fills it starting at
    // address 0.
    std::vector<std::uint8_t> flash(*length);
    if (const os::Result read = device::ReadFlashArea(p, path, 0, flash); !read) {
        // The output file is touched only after a successful read, which is why the message can
        // say it was not written.
        return ReportFailure(report, p,
                             os::Result(read).Within(path + ": reading the flash (" +
                                                     output.string() + " was not written)"));
    }
    if (const os::Result saved = SaveWithSidecar(p, path, output, flash); !saved) {
        return ReportFailure(report, p, os::Result(saved).Within(path));
    }
    report.Out() << "wrote " << flash.size() << " bytes of " << path << "'s flash to "
                 << output.string() << ", described in " << app::SidecarOf(output).string()
                 << '\n';
    return ExitStatus::Success;
}

}  // namespace

// Registers the dump subcommand. The positional path goes through DeviceChoice, and --length goes
// through WholeNumber so that hexadecimal values arrive as plain decimal.
void AddDumpCommand(CLI::App& app, const SessionOptions& options, int& exitStatus) {
    auto* command =
        app.add_subcommand("dump", "Save a device's flash, from address 0, to a raw file");
    auto request = std::make_shared<DumpRequest>();
    command
        ->add_option("path", request->path,
                     "The device, as --device takes it (default with --emulate: the first device)")
        ->transform(DeviceChoice())
        ->option_text("DEVICE");
    AddDeviceOption(*command, request->device, "The device to read");
    command
        ->add_option("-o,--output", request->output,
                     "The file to write; its sidecar (FILE with .json for its extension) says "
                     "what it holds, so that `kxtfw restore FILE` takes it")
        ->required()
        ->option_text("FILE REQUIRED");
    command
        ->add_option("--length", request->length,
                     "Bytes to read, decimal or 0x hexadecimal (default: the whole flash of a "
                     "KXT850 or KXT861, else 65536); never past the end of the chip's flash")
        ->transform(WholeNumber(1, device::wire::kFlashAddressSpace))
        ->option_text("N");
    // No output options are registered on this command, so it runs with a default OutputOptions
    // object.
    OnRun(*command, "dump", std::make_shared<OutputOptions>(), exitStatus,
          [&options, request](CommandReport& report) {
              return RunInSession(options, report, [&](Session& session) {
                  // TargetNode chooses between --device and the positional path and is given an
                  // example command line to use in its refusal.
                  const auto target =
                      TargetNode(session, request->device, request->path,
                                 "kxtfw dump --device 1 -o flash.bin");
                  if (const auto* refusal = std::get_if<ChoiceRefusal>(&target)) {
                      return Refuse(report, refusal->text);
                  }
                  return Dump(session, std::get<os::DevicePath>(target), *request, report);
              });
          });
}

}  // namespace kxt::cli
