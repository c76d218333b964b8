// Fuzz target: a device that lies. Every answer of the pass-through (whether the
// open works, whether the request completes and with which errno, the SCSI status,
// the sense, the reply's bytes and the transferred count it claims) comes from the
// input, and so do the user's clicks. The window is driven as a user would drive it
// on the virtual clock: the listing (how many disks and CD-ROMs), the first scan
// with its identification and readiness check, then clicks: "YES", rescans,
// another device, and in the engineering window the panel's check boxes, lists,
// file choices and "Run" with the older update paths. Inside a run the programming
// paths let window events through, and the input may click there too.
//
// Besides crashes, sanitizer reports and inputs that never end, a finding is:
//  - a request the bridge does not take: a command block that is not 12 bytes, a
//    timeout of zero or beyond the chip erase's, a data phase beyond the largest
//    one the program sends, two requests on one open, or a path that was never
//    listed;
//  - a failure without a reason;
//  - a run reported successful that changed the flash without reading any of it
//    back afterwards: every byte programmed is proved by reading it back.
//
// The input's layout is in fuzz/LyingDevice.h.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/TK71xFwTool.h"
#include "device/WireLayout.h"
#include "emulator/VirtualClock.h"
#include "fuzz/LyingDevice.h"
#include "os/Platform.h"
#include "os/linux/LinuxFileReader.h"
#include "os/linux/UniqueFd.h"
#include "setup/RequestStack.h"

namespace {

namespace wire = kxt::device::wire;
using namespace kxt::fuzzing::lying;
using kxt::os::DataDirection;
using kxt::os::linux_impl::UniqueFd;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

constexpr std::array kFlashChanging{&wire::kWriteFlashBlock, &wire::kWriteFlash,
                                    &wire::kEraseFlashChip,  &wire::kEraseFlashSector,
                                    &wire::kProgramRom,      &wire::kStartRomErase,
                                    &wire::kLoadRomEraseSequence};
constexpr std::array kFlashReading{&wire::kReadFlashBlock, &wire::kReadFlash, &wire::kReadRom};

template <std::size_t N>
bool IsOneOf(const kxt::os::ScsiCommand& command,
             const std::array<const wire::CommandLayout*, N>& set) {
    return std::ranges::any_of(
        set, [&command](const wire::CommandLayout* layout) { return IsCommand(command, *layout); });
}

// What happened on the wire: for the proof check, and what was written for the
// replies that echo it.
struct Traffic {
    std::uint64_t changes = 0;           // flash-changing requests sent
    std::uint64_t readsAfterChange = 0;  // flash reads completed since the last of them
    WrittenFlash written;
};

class LyingHandle final : public kxt::os::ScsiHandle {
public:
    LyingHandle(FuzzedDataProvider& input, kxt::emulator::VirtualClock& clock, Traffic& traffic,
                Answer answer)
        : input_(input), clock_(clock), traffic_(traffic), answer_(answer) {}

    kxt::os::ScsiCompletion Submit(const kxt::os::ScsiCommand& command) override {
        if (submitted_) {
            Finding("two requests on one open");
        }
        submitted_ = true;
        CheckRequest(command);
        traffic_.written.Note(command);
        const bool changing = IsOneOf(command, kFlashChanging);
        if (changing) {
            ++traffic_.changes;
            traffic_.readsAfterChange = 0;
        }
        kxt::os::ScsiCompletion completion = Complete(command);
        if (completion.completed && !changing && IsOneOf(command, kFlashReading)) {
            ++traffic_.readsAfterChange;
        }
        return completion;
    }

private:
    static void CheckRequest(const kxt::os::ScsiCommand& command) {
        if (command.cdb.size() != kxt::device::kCommandLength) {
            Finding("a command block that is not 12 bytes");
        }
        if (command.timeoutSeconds == 0 || command.timeoutSeconds > wire::kChipEraseTimeoutSeconds) {
            Finding("a request without a bounded timeout");
        }
        if (command.DataLength() > wire::kMaxFlashRead) {
            Finding("a data phase beyond the largest the program sends");
        }
    }

    kxt::os::ScsiCompletion Complete(const kxt::os::ScsiCommand& command) {
        kxt::os::ScsiCompletion completion;
        clock_.Advance(std::chrono::milliseconds(1));
        switch (answer_.GetEnding()) {
            case Ending::CheckCondition:
                completion.completed = true;
                completion.scsiStatus = kxt::os::kScsiStatusCheckCondition;
                if (input_.ConsumeBool()) {
                    completion.sense = kxt::os::SenseCode{input_.ConsumeIntegral<std::uint8_t>(),
                                                          input_.ConsumeIntegral<std::uint8_t>(),
                                                          input_.ConsumeIntegral<std::uint8_t>()};
                }
                break;
            case Ending::OtherStatus:
                completion.completed = true;
                completion.scsiStatus = input_.ConsumeIntegral<std::uint8_t>();
                break;
            case Ending::Failed:
                completion.errorCode = input_.PickValueInArray(kErrors);
                return completion;
            case Ending::Hang:
                // Never answered: the kernel gives up after the request's timeout.
                clock_.Advance(std::chrono::seconds(command.timeoutSeconds));
                completion.errorCode = ETIMEDOUT;
                return completion;
            case Ending::Good: completion.completed = true; break;
        }
        std::size_t moved = command.dataOut.size();
        if (command.direction == DataDirection::In) {
            moved = Fill(command);
        }
        completion.transferred = answer_.ClaimsOwnCount() ? input_.ConsumeIntegral<std::int32_t>()
                                                          : static_cast<std::int32_t>(moved);
        return completion;
    }

    // Writes the reply into the host's buffer; the number of bytes written.
    std::size_t Fill(const kxt::os::ScsiCommand& command) {
        const std::span<std::uint8_t> buffer = command.dataIn;
        switch (answer_.GetFilling()) {
            case Filling::Counted: {
                const std::size_t wanted = input_.ConsumeIntegralInRange<std::size_t>(0, buffer.size());
                const std::vector<std::uint8_t> bytes = input_.ConsumeBytes<std::uint8_t>(wanted);
                std::ranges::copy(bytes, buffer.begin());
                return bytes.size();
            }
            case Filling::OneByte:
                std::ranges::fill(buffer, input_.ConsumeIntegral<std::uint8_t>());
                return buffer.size();
            case Filling::Nothing: return 0;
            case Filling::Echo: return traffic_.written.Echo(command) ? buffer.size() : 0;
        }
        return 0;
    }

    FuzzedDataProvider& input_;
    kxt::emulator::VirtualClock& clock_;
    Traffic& traffic_;
    Answer answer_;
    bool submitted_ = false;
};

class LyingPassThrough final : public kxt::os::ScsiPassThrough {
public:
    LyingPassThrough(FuzzedDataProvider& input, kxt::emulator::VirtualClock& clock)
        : input_(input), clock_(clock) {}

    kxt::os::OpenResult Open(const kxt::os::DevicePath& path, kxt::os::ShareMode) override {
        if (!listed.contains(path)) {
            Finding("a path that was never listed was opened");
        }
        if (input_.remaining_bytes() == 0) {
            return {nullptr, ENODEV};
        }
        const Answer answer(input_.ConsumeIntegral<std::uint8_t>());
        if (answer.OpenFails()) {
            return {nullptr, input_.PickValueInArray(kErrors)};
        }
        return {std::make_unique<LyingHandle>(input_, clock_, traffic, answer), 0};
    }
    std::vector<kxt::os::DevicePath> PermissionDenials() const override { return {}; }
    bool Emulated() const override { return true; }

    std::set<kxt::os::DevicePath> listed;  // as listed and in lower case, as the scan keeps them
    Traffic traffic;

private:
    FuzzedDataProvider& input_;
    kxt::emulator::VirtualClock& clock_;
};

// The listing: how many disks and CD-ROMs, from the input; their names in the
// case a udev listing might give, so the scan's lower-casing is exercised.
class LyingListing final : public kxt::os::InterfaceListing {
public:
    LyingListing(FuzzedDataProvider& input, LyingPassThrough& scsi) : input_(input), scsi_(scsi) {}

    std::vector<kxt::os::DevicePath> List(kxt::os::InterfaceKind kind) override {
        // More than the scan's table holds, now and then.
        const std::size_t count = input_.ConsumeIntegralInRange<std::size_t>(0, kMostListed);
        std::vector<kxt::os::DevicePath> paths;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = kind == kxt::os::InterfaceKind::Disk ? "/dev/SG" : "/dev/sr-sg";
            paths.push_back(name + std::to_string(i));
            std::string lower = paths.back();
            std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
            scsi_.listed.insert(paths.back());
            scsi_.listed.insert(lower);
        }
        return paths;
    }

private:
    FuzzedDataProvider& input_;
    LyingPassThrough& scsi_;
};

// Saves nothing; a file the program writes only has to arrive here whole.
class DiscardingFiles final : public kxt::os::FileWriter {
public:
    kxt::os::Result Write(const std::filesystem::path&, std::span<const std::uint8_t>) override {
        return kxt::os::Result::Success();
    }
    kxt::os::Result MakeFolder(const std::filesystem::path&) override { return kxt::os::Result::Success(); }
    kxt::os::Result MakePrivateFolder(const std::filesystem::path&) override {
        return kxt::os::Result::Success();
    }
};

void CheckOutcome(const kxt::os::Result& outcome) {
    if (!outcome && outcome.Reason().empty()) {
        Finding("a failure without a reason");
    }
}

// The user: the file dialog's answer, and clicks while a run lets events through.
class FuzzedUser final : public kxt::os::UiServices {
public:
    explicit FuzzedUser(FuzzedDataProvider& input) : input_(input) {}

    void ShowMessage(std::string_view, std::string_view, kxt::os::MessageIcon) override {}
    void ProcessPendingMessages() override;
    void DebugTrace(std::string_view) override {}
    void SetTimer(int, std::chrono::milliseconds) override {}
    void KillTimer(int) override {}
    // A file made of the input's bytes, or a cancelled dialog.
    std::optional<std::string> ChooseOpenFile(const std::string&, std::string_view) override {
        if (!input_.ConsumeBool()) {
            return std::nullopt;
        }
        const std::vector<std::uint8_t> bytes =
            input_.ConsumeBytes<std::uint8_t>(input_.ConsumeIntegralInRange<std::size_t>(0, kLongestChosenFile));
        files_.push_back(MemoryFile(bytes));
        return MemoryFilePath(files_.back());
    }

    kxt::app::TK71xFwTool* window = nullptr;

private:
    FuzzedDataProvider& input_;
    std::vector<UniqueFd> files_;
};

void FuzzedUser::ProcessPendingMessages() {
    if (window == nullptr) {
        return;
    }
    // Most passes find nothing queued.
    switch (static_cast<Click>(input_.ConsumeIntegral<std::uint8_t>())) {
        case Click::Rescan: window->RefreshBtnClick(); break;
        case Click::Yes: CheckOutcome(window->EraseButtonClick()); break;
        case Click::Run: CheckOutcome(window->UpdateBtnClick()); break;
        default: break;
    }
}

void CheckedRun(LyingPassThrough& scsi, const std::function<kxt::os::Result()>& run) {
    const std::uint64_t changesBefore = scsi.traffic.changes;
    const kxt::os::Result outcome = run();
    CheckOutcome(outcome);
    if (outcome && scsi.traffic.changes != changesBefore && scsi.traffic.readsAfterChange == 0) {
        Finding("a run that changed the flash succeeded without reading it back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeBool() ? kxt::app::WindowMode::Engineering : kxt::app::WindowMode::Normal;
    const AnyNameFirmware firmware(input.ConsumeBool());

    kxt::emulator::VirtualClock clock;
    LyingPassThrough scsi(input, clock);
    LyingListing listing(input, scsi);
    FuzzedUser user(input);
    DiscardingFiles files;
    // The program's own request stack in front of the lying device.
    kxt::setup::RequestStack requests(scsi);
    const kxt::os::linux_impl::LinuxFileReader reader;
    // Backups are taken as before every write, and discarded with every other file.
    kxt::os::Platform platform(requests.Top(), clock, firmware, user, listing, files, reader, "backups");
    kxt::app::ProcessSettings settings;

    kxt::app::TK71xFwTool window(platform, settings, nullptr, mode);
    user.window = &window;
    const ChooseIndex choose = [&input](int min, int max) { return input.ConsumeIntegralInRange(min, max); };
    const RunOutcome run = [&scsi](const std::function<kxt::os::Result()>& click) { CheckedRun(scsi, click); };
    for (int step = 0; step < kMostSteps && input.remaining_bytes() > 0; ++step) {
        const auto next = static_cast<Step>(input.ConsumeIntegralInRange(0, static_cast<int>(Step::Stop)));
        if (!ApplyStep(next, window, choose, run)) {
            break;
        }
    }
    user.window = nullptr;
    return 0;
}
