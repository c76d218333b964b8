// Writes the lying_device target's seeds: each is a run of the window against
// honest emulated bridges, recorded in the target's input layout
// (fuzz/LyingDevice.h), so the fuzzer starts from whole updates and older-path
// runs instead of having to find a chip's identity on its own.
//
//   kxt_lying_device_seeds DIR
//
// writes DIR/<seed> for every plan below.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/TK71xFwTool.h"
#include "emulator/EmulatedBus.h"
#include "emulator/Scenario.h"
#include "emulator/VirtualClock.h"
#include "fuzz/LyingDevice.h"
#include "os/Platform.h"
#include "os/linux/LinuxFileReader.h"
#include "setup/RequestStack.h"

namespace {

using namespace kxt;
using namespace kxt::fuzzing::lying;

// Passes every request to the emulator and writes its completion as an answer.
class RecordingHandle final : public os::ScsiHandle {
public:
    // Takes ownership of the emulator's handle; the writer and the WrittenFlash are references to
    // objects that the Recording pass-through and Record own, and both must outlive this handle.
    RecordingHandle(std::unique_ptr<os::ScsiHandle> inner, InputWriter& writer, WrittenFlash& written)
        : inner_(std::move(inner)), writer_(writer), written_(written) {}

    // The command is noted in the written-flash model before the emulator answers it, whatever the
    // completion turns out to be, so later reads can be compared with what the lying device would
    // echo.
    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        written_.Note(command);
        const os::ScsiCompletion completion = inner_->Submit(command);
        // An unfinished request is recorded as an answer byte with no own count and Counted
        // filling: ETIMEDOUT becomes a hang with nothing after it, and any other error becomes a
        // failure followed by its index in kErrors.
        if (!completion.completed) {
            const bool hang = completion.errorCode == ETIMEDOUT;
            writer_.Integral<std::uint8_t>(
                AnswerByte(hang ? Ending::Hang : Ending::Failed, false, Filling::Counted));
            if (!hang) {
                writer_.Integral<std::size_t>(0, kErrors.size() - 1, ErrorIndex(completion.errorCode));
            }
            return completion;
        }
        const bool in = command.direction == os::DataDirection::In;
        const std::size_t asked = command.DataLength();
        // For a read, the moved count is the reported transfer clamped to 0..asked (a reported -3
        // gives 0, a reported 700 for 512 asked gives 512); a write counts as having moved all it
        // asked.
        const auto moved = in ? std::min<std::size_t>(static_cast<std::size_t>(std::max(completion.transferred, 0)), asked)
                              : asked;
        // Writes, short reads and empty reads always carry their bytes counted; a full read is
        // Echo when it equals what the lying device would echo, OneByte when every byte is the
        // same (a 512-byte run of one value records as a single byte), and Counted otherwise.
        const Filling filling = !in || moved != asked || asked == 0 ? Filling::Counted
                                : Echoes(command)                        ? Filling::Echo
                                : OneByte(command.dataIn)                ? Filling::OneByte
                                                                         : Filling::Counted;
        // The count the target can infer on its own: the moved bytes for Counted, the whole
        // request for Echo and OneByte, which fill the entire buffer.
        const std::size_t counted = filling == Filling::Counted ? moved : asked;
        // When the reported transfer differs from that inferred count, the raw value is written at
        // the end; a 512-byte read reporting 700 gives counted 512 and records 700, and a 64-byte
        // write reporting 0 records 0.
        const bool ownCount = completion.transferred != static_cast<std::int32_t>(counted);
        // Any SCSI status other than GOOD or CHECK CONDITION is kept as OtherStatus, and its exact
        // status byte follows the answer byte.
        const Ending ending = completion.scsiStatus == os::kScsiStatusGood ? Ending::Good
                              : completion.scsiStatus == os::kScsiStatusCheckCondition
                                  ? Ending::CheckCondition
                                  : Ending::OtherStatus;
        // The fields go out in a fixed order: answer byte, sense or status, the reply's one byte
        // or counted bytes, then the own count; the seed only lines up if the target reads them in
        // this same order.
        writer_.Integral<std::uint8_t>(AnswerByte(ending, ownCount, filling));
        if (ending == Ending::CheckCondition) {
            // A presence flag comes first, so a CHECK CONDITION without sense costs one byte and
            // one with sense adds key, ASC and ASCQ.
            writer_.Bool(completion.sense.has_value());
            if (completion.sense) {
                writer_.Integral<std::uint8_t>(completion.sense->key);
                writer_.Integral<std::uint8_t>(completion.sense->asc);
                writer_.Integral<std::uint8_t>(completion.sense->ascq);
            }
        } else if (ending == Ending::OtherStatus) {
            writer_.Integral<std::uint8_t>(completion.scsiStatus);
        }
        if (in && filling == Filling::OneByte) {
            // One byte is enough because OneByte was chosen only when every byte of the reply
            // equals the first.
            writer_.Integral<std::uint8_t>(command.dataIn[0]);
        }
        if (in && filling == Filling::Counted) {
            // The moved count is written in 0..asked and then exactly that many bytes; Echo
            // replies write nothing here, since the target rebuilds them from the written flash.
            writer_.Integral<std::size_t>(0, asked, moved);
            writer_.Bytes(command.dataIn.first(moved));
        }
        if (ownCount) {
            writer_.Integral<std::int32_t>(completion.transferred);
        }
        return completion;
    }

private:
    // Reads reply[0] without a check; it is reached only from the filling chain after asked == 0
    // has already chosen Counted, so the reply is never empty.
    static bool OneByte(std::span<const std::uint8_t> reply) {
        return std::ranges::all_of(reply, [first = reply[0]](std::uint8_t byte) { return byte == first; });
    }

    // Whether the chip's reply is what the lying device would echo.
    bool Echoes(const os::ScsiCommand& command) const {
        // The echo is built into a zeroed buffer of its own through a copy of the command, so the
        // chip's reply is left untouched for the comparison; the result is true only when Echo
        // yields data and it matches byte for byte.
        std::vector<std::uint8_t> echo(command.dataIn.size());
        os::ScsiCommand read = command;
        read.dataIn = echo;
        return written_.Echo(read) && std::ranges::equal(echo, command.dataIn);
    }

    std::unique_ptr<os::ScsiHandle> inner_;
    InputWriter& writer_;
    WrittenFlash& written_;
};

// Each failed open is recorded as kOpenFails plus the error's index in kErrors; a successful open
// writes nothing itself. The written-flash model is kept here, so it is shared by every handle
// opened, and flash written through one open is seen by reads through later ones.
class RecordingPassThrough final : public os::ScsiPassThrough {
public:
    RecordingPassThrough(emulator::EmulatedBus& bus, InputWriter& writer) : bus_(bus), writer_(writer) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override {
        os::OpenResult opened = bus_.Open(path, mode);
        if (!opened.handle) {
            writer_.Integral<std::uint8_t>(kOpenFails);
            writer_.Integral<std::size_t>(0, kErrors.size() - 1, ErrorIndex(opened.errorCode));
            return opened;
        }
        // The answer byte goes with the request, which follows the open at once.
        opened.handle = std::make_unique<RecordingHandle>(std::move(opened.handle), writer_, written_);
        return opened;
    }
    std::vector<os::DevicePath> PermissionDenials() const override { return {}; }
    bool Emulated() const override { return true; }

private:
    emulator::EmulatedBus& bus_;
    InputWriter& writer_;
    WrittenFlash written_;
};

class RecordingListing final : public os::InterfaceListing {
public:
    RecordingListing(emulator::EmulatedBus& bus, InputWriter& writer) : bus_(bus), writer_(writer) {}
    std::vector<os::DevicePath> List(os::InterfaceKind kind) override {
        std::vector<os::DevicePath> paths = bus_.List(kind);
        // The number of paths the bus listed is written in 0..kMostListed; the paths themselves
        // are not recorded.
        writer_.Integral<std::size_t>(0, kMostListed, paths.size());
        return paths;
    }

private:
    emulator::EmulatedBus& bus_;
    InputWriter& writer_;
};

// A user who never clicks inside a run and picks the plan's file in the dialog.
class RecordingUser final : public os::UiServices {
public:
    explicit RecordingUser(InputWriter& writer) : writer_(writer) {}
    void ShowMessage(std::string_view, std::string_view, os::MessageIcon) override {}
    // Each message pump while the window is open records a click of None; Record sets the flag
    // only after the window is built and clears it before the window is destroyed, so pumps during
    // construction and teardown write nothing.
    void ProcessPendingMessages() override {
        if (windowOpen) {
            writer_.Integral<std::uint8_t>(static_cast<std::uint8_t>(Click::None));
        }
    }
    void DebugTrace(std::string_view) override {}
    void SetTimer(int, std::chrono::milliseconds) override {}
    void KillTimer(int) override {}
    // Records that a file was picked, its length in 0..kLongestChosenFile and its bytes, then
    // returns a path to an in-memory copy whose descriptor is kept in files_ so that path stays
    // usable for the rest of the run.
    std::optional<std::string> ChooseOpenFile(const std::string&, std::string_view) override {
        writer_.Bool(true);
        writer_.Integral<std::size_t>(0, kLongestChosenFile, file.size());
        writer_.Bytes(file);
        files_.push_back(MemoryFile(file));
        return MemoryFilePath(files_.back());
    }

    bool windowOpen = false;
    std::vector<std::uint8_t> file;

private:
    InputWriter& writer_;
    std::vector<os::linux_impl::UniqueFd> files_;
};

// Every file write and folder request succeeds without touching the disk, so a run's backups leave
// nothing behind.
class NoFiles final : public os::FileWriter {
public:
    os::Result Write(const std::filesystem::path&, std::span<const std::uint8_t>) override {
        return os::Result::Success();
    }
    os::Result MakeFolder(const std::filesystem::path&) override { return os::Result::Success(); }
    os::Result MakePrivateFolder(const std::filesystem::path&) override { return os::Result::Success(); }
};

struct PlannedStep {
    Step step;
    // The index is recorded only for steps that ask for a choice, such as picking the bridge, the
    // firmware size or the page size.
    int index = 0;  // Select, FirmwareSize, PageSize
};

struct Plan {
    const char* name;
    const char* devices;  // the scenario's "devices" array
    // Selects the engineering window and is also the first value written to the input.
    bool engineering = false;
    std::vector<PlannedStep> steps;
    std::vector<std::uint8_t> file{};  // what the file dialog picks
};

struct Recorded {
    std::vector<std::uint8_t> input;
    std::string outcomes;  // of the plan's runs, for the listing the tool prints
};

// The input starts with the engineering flag and a true flag; after that, step numbers, choices
// and every listing, open, request and click the window makes are interleaved in the order the
// window causes them.
Recorded Record(const Plan& plan) {
    std::string outcomes;
    InputWriter writer;
    writer.Bool(plan.engineering);
    writer.Bool(true);  // the build carries images
    emulator::VirtualClock clock;
    emulator::EmulatedBus bus(clock);
    // Wraps the plan's device array into a scenario object; the "." directory is where any flash
    // file the scenario names would resolve.
    emulator::LoadScenarioText(std::string(R"({"devices": )") + plan.devices + "}", plan.name, ".", bus);
    const AnyNameFirmware firmware(true);
    RecordingPassThrough scsi(bus, writer);
    RecordingListing listing(bus, writer);
    RecordingUser user(writer);
    user.file = plan.file;
    NoFiles files;
    setup::RequestStack requests(scsi);  // as the target has it, so the answers line up
    const os::linux_impl::LinuxFileReader reader;
    os::Platform platform(requests.Top(), clock, firmware, user, listing, files, reader, "backups");
    app::ProcessSettings settings;
    {
        // The window lives in its own scope, so it is destroyed, with the click flag already
        // cleared, before Input() is taken.
        app::TK71xFwTool window(platform, settings, nullptr,
                                plan.engineering ? app::WindowMode::Engineering : app::WindowMode::Normal);
        user.windowOpen = true;
        std::vector<PlannedStep> steps = plan.steps;
        // Stop is appended only while the plan has fewer than kMostSteps steps; a plan of exactly
        // kMostSteps steps is recorded without it.
        if (steps.size() < static_cast<std::size_t>(kMostSteps)) {
            steps.push_back({Step::Stop});
        }
        for (const PlannedStep& planned : steps) {
            writer.Integral<int>(0, static_cast<int>(Step::Stop), static_cast<int>(planned.step));
            // Writes the planned index in the range the step offers and returns it, so the run and
            // the input agree; for example, Select with index 1 picks the second bridge on the
            // bus.
            const ChooseIndex choose = [&writer, &planned](int min, int max) {
                writer.Integral<int>(min, max, planned.index);
                return planned.index;
            };
            // Clicks are always carried out; each one's result is appended to the listing as " ok"
            // or " failed (reason)".
            const RunOutcome run = [&outcomes](const std::function<os::Result()>& click) {
                const os::Result outcome = click();
                outcomes += outcome ? " ok" : " failed (" + outcome.Reason() + ")";
            };
            ApplyStep(planned.step, window, choose, run);
        }
        user.windowOpen = false;
    }
    return {writer.Input(), outcomes};
}

// Erased flash, which the scan finds outdated and whose reads the lying device
// echoes; the KXT850 keeps a signed configuration block.
const char* kKXT850 =
    R"([{"chip": "kxt850", "flash": {"regions": [{"offset": "0xC0FE", "text": "KX"}]}}])";
// Differs from kKXT861ByBlocks only in the three xdata bytes it sets.
const char* kKXT861BySectors =
    R"([{"chip": "kxt861", "xdata": {"0x505E": [0, 0, 0]}, "flash": {}}])";
const char* kKXT861ByBlocks = R"([{"chip": "kxt861", "flash": {}}])";
// Two bridges on one bus, for the plan that selects index 1 and rescans.
const char* kBoth =
    R"([{"chip": "kxt861", "flash": {}},
        {"chip": "kxt850", "flash": {}}])";
const char* kKX40712 = R"([{"chip": "kx40712", "flash": {}}])";
const char* kKX40714 = R"([{"chip": "kx40714", "flash": {}}])";
const char* kKXR741 = R"([{"chip": "kxr741", "flash": {}}])";
const char* kKX40719 = R"([{"chip": "kx40719", "flash": {}}])";

std::vector<Plan> Plans() {
    // Files handed to the plans that load, through the file dialog; plans that give none leave the
    // file empty.
    const std::vector<std::uint8_t> anyHeader(16, 0);
    const std::vector<std::uint8_t> kKX40712FirstRevisionFile{0x55, 0xAA, 0xAA, 0x55, 0x5A, 0xA5, 0x0F, 0xF0, 0, 0};
    return {
        {"kxt850-yes", kKXT850, false, {{Step::Yes}}},
        {"kxt861-yes-by-sectors", kKXT861BySectors, false, {{Step::Yes}}},
        {"kxt861-yes-by-blocks", kKXT861ByBlocks, false, {{Step::Yes}}},
        {"two-bridges-second-selected", kBoth, false, {{Step::Select, 1}, {Step::Yes}, {Step::Rescan}}},
        {"kx40712-erase-only-run", kKX40712, true, {{Step::Rd}, {Step::EraseOnly}, {Step::Run}}},
        {"kx40712-load-run", kKX40712, true, {{Step::Rd}, {Step::Load}, {Step::Run}}, kKX40712FirstRevisionFile},
        {"kx40712-backup-run", kKX40712, true, {{Step::Rd}, {Step::Backup}, {Step::Browse}, {Step::Run}}},
        {"kx40714-load-run", kKX40714, true, {{Step::Rd}, {Step::Load}, {Step::Run}}, anyHeader},
        {"kx40714-a1-chip-load-run", kKX40714, true, {{Step::Rd}, {Step::ChipOptions}, {Step::Load}, {Step::Run}}, anyHeader},
        {"kx40714-backup-run", kKX40714, true, {{Step::Rd}, {Step::Backup}, {Step::Browse}, {Step::Run}}},
        {"kxr741-load-run", kKXR741, true, {{Step::Rd}, {Step::Load}, {Step::Run}}, anyHeader},
        {"kxr741-erase-only-run", kKXR741, true, {{Step::Rd}, {Step::EraseOnly}, {Step::ChipOptions}, {Step::Run}}},
        {"kx40719-sizes-backup-run", kKX40719, true,
         {{Step::Rd}, {Step::Backup}, {Step::FirmwareSize, 1}, {Step::PageSize, 2}, {Step::Browse}, {Step::Run}}},
    };
}

}  // namespace

// Exits with 2 on a bad argument count, with 1 at the first seed that cannot be written (earlier
// seeds stay written), and with 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxt_lying_device_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    for (const Plan& plan : Plans()) {
        const auto [input, outcomes] = Record(plan);
        // Each seed is named after its plan and overwrites any earlier file of that name.
        std::ofstream out(directory / plan.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        if (!out) {
            std::fprintf(stderr, "kxt_lying_device_seeds: cannot write %s\n", plan.name);
            return 1;
        }
        std::printf("%s: %zu bytes, runs:%s\n", plan.name, input.size(), outcomes.c_str());
    }
    return 0;
}
