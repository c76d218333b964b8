#pragma once

// The input of the lying_device fuzz target, shared by the target (which reads it
// through FuzzedDataProvider) and by its seed writer (which records runs against
// the emulator in the same layout). FuzzedDataProvider takes byte strings from the
// front of the input and numbers from its back; InputWriter lays both out so.
//
// In the order the program asks:
//  1. two flags: the engineering window; the build carries images;
//  2. the listing: the number of disks, then of CD-ROMs (each 0 to kMostListed);
//  3. per opened request one Answer byte, then what its kind needs (Complete in
//     the target: sense flag and key, ASC, ASCQ; a status byte; an error's index;
//     the reply's length and bytes; a count of its own);
//  4. per user step a Step, then what the step needs (an index, a file choice);
//     each pass of pending window events takes one Click byte.
// When the input runs out, every open fails as for a device that left the bus.

#include <cerrno>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "app/TK71xFwTool.h"
#include "device/WireLayout.h"
#include "os/FirmwareResources.h"
#include "os/Result.h"
#include "os/ScsiPassThrough.h"
#include "os/linux/UniqueFd.h"
#include "resources/EmbeddedFirmwareResources.h"

namespace kxt::fuzzing::lying {

// The first byte of every opened request.
enum class Ending : std::uint8_t {
    Good = 0,            // 0 to 3: completed, status GOOD
    CheckCondition = 4,  // completed, CHECK CONDITION, sense if a flag says so
    OtherStatus = 5,     // completed with a status byte of its own
    Failed = 6,          // not completed, an errno of kErrors
    Hang = 7,            // not completed, ETIMEDOUT after the request's timeout
};
enum class Filling : std::uint8_t {
    Counted = 0,  // a length, then that many bytes
    OneByte = 1,  // the whole buffer filled with one byte
    Nothing = 2,  // the buffer left as it was
    Echo = 3,     // a flash read gives what the host wrote there (WrittenFlash)
};
inline constexpr std::uint8_t kOpenFails = 0xF0;  // and above: the open fails, an errno of kErrors

constexpr std::uint8_t AnswerByte(Ending ending, bool ownCount, Filling filling) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(ending) | (ownCount ? 0x08U : 0U) |
                                     static_cast<unsigned>(filling) << 4U);
}

class Answer {
public:
    explicit Answer(std::uint8_t byte) : byte_(byte) {}
    bool OpenFails() const { return byte_ >= kOpenFails; }
    Ending GetEnding() const {
        const unsigned low = byte_ & 0x07U;
        return low < 4 ? Ending::Good : static_cast<Ending>(low);
    }
    bool ClaimsOwnCount() const { return (byte_ & 0x08U) != 0; }
    Filling GetFilling() const { return static_cast<Filling>((byte_ >> 4U) & 0x03U); }

private:
    std::uint8_t byte_;
};

// The request is this command of the table, by the name the program gave it.
bool IsCommand(const os::ScsiCommand& command, const device::wire::CommandLayout& layout);

// What the host wrote to the flash by block or flash writes, by address, so that
// a lying device can echo it on a read: a read of whole flash areas then proves
// whatever was written, and the fuzzer reaches what follows a proof. Bytes never
// written read as erased (0xFF).
class WrittenFlash {
public:
    void Note(const os::ScsiCommand& command);
    // The reply a read of the flash would echo, or false for another command.
    bool Echo(const os::ScsiCommand& command) const;

private:
    static constexpr std::uint32_t kPage = 4096;
    std::map<std::uint32_t, std::array<std::uint8_t, kPage>> pages_;
};

// errno values a kernel gives for a failed open or request, each with a meaning of
// its own to the program (os/ScsiPassThrough.h), a plain I/O error, and none.
inline constexpr std::array kErrors{EIO,   ENODEV, ENOENT, ENXIO,  ETIMEDOUT,    EBUSY,
                                    EPERM, EACCES, ENOTTY, EKEYREJECTED, 0};
std::size_t ErrorIndex(int error);

inline constexpr std::size_t kMostListed = 18;  // more than the scan's table holds
inline constexpr std::size_t kLongestChosenFile = 64;

enum class Step : int {
    Yes,             // "YES"
    Rescan,          // a rescan (a device change, "Refresh Device")
    Select,          // another device list index (-1 to kMostListed - 1), its readiness check
    Rd,              // "RD Version" toggled
    EraseOnly,       // "Erase All Flash Only " toggled
    Backup,          // "Backup Old Firmware Only" toggled
    Run,             // "Run"
    FirmwareSize,    // a firmware-size index (-1 to 6)
    PageSize,        // a transfer-page-size index (-1 to 5)
    Load,            // "Load File": a file choice
    Browse,          // "Browse": a file choice
    ChipOptions,     // "A1 Chip" and "Include 4K NVRAM" toggled
    Stop,            // the user is done
};
inline constexpr int kMostSteps = 12;

// Where a step's own choice (an index) comes from: the input, or the seed's plan.
using ChooseIndex = std::function<int(int min, int max)>;
// What becomes of the outcome of a run ("YES", "Run").
using RunOutcome = std::function<void(const std::function<os::Result()>& run)>;

// Does what the step says to the window; false for Stop.
bool ApplyStep(Step step, app::TK71xFwTool& window, const ChooseIndex& choose,
               const RunOutcome& run);

// Clicks found waiting when a run lets window events through; other values: none.
enum class Click : std::uint8_t { None = 0, Rescan = 1, Yes = 2, Run = 3 };

// Images for every name the program asks for: the embedded KXT850 stand-in, and
// KXT861 and older-path images made here; none when the build carries none.
class AnyNameFirmware final : public os::FirmwareResources {
public:
    explicit AnyNameFirmware(bool carried);
    std::optional<std::span<const std::uint8_t>> Find(std::string_view type,
                                                      std::string_view name) const override;
    bool StandInImages() const override { return true; }

private:
    bool carried_;
    resources::EmbeddedFirmwareResources embedded_;
    std::vector<std::uint8_t> kxt861_;
    std::vector<std::uint8_t> older_;
};

// A file in memory holding `bytes`, for the file dialog's answer; its name is
// /proc/self/fd/<fd>.
os::linux_impl::UniqueFd MemoryFile(std::span<const std::uint8_t> bytes);
std::string MemoryFilePath(const os::linux_impl::UniqueFd& file);

// Writes an input that FuzzedDataProvider reads back as the values given, in order.
class InputWriter {
public:
    void Bytes(std::span<const std::uint8_t> bytes) { front_.insert(front_.end(), bytes.begin(), bytes.end()); }

    // ConsumeIntegralInRange<T>(min, max) gives `value`.
    template <typename T>
    void Integral(T min, T max, T value) {
        const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
        const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
        std::size_t length = 0;
        while (length < sizeof(T) && (range >> (8 * length)) > 0) {
            ++length;
        }
        for (std::size_t i = 0; i < length; ++i) {
            back_.push_back(static_cast<std::uint8_t>(offset >> (8 * (length - 1 - i))));
        }
    }
    template <typename T>
    void Integral(T value) {
        Integral(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
    }
    void Bool(bool value) { Integral<std::uint8_t>(value ? 1 : 0); }

    std::vector<std::uint8_t> Input() const {
        std::vector<std::uint8_t> input = front_;
        input.insert(input.end(), back_.rbegin(), back_.rend());
        return input;
    }

private:
    std::vector<std::uint8_t> front_;
    std::vector<std::uint8_t> back_;  // in the order they are read, from the end
};

}  // namespace kxt::fuzzing::lying
