#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/DevicePath.h"
#include "os/Result.h"

namespace kxt::os {

// What lets a user's program send a bridge's vendor commands, said where nothing
// more is known of the refused device.
inline constexpr std::string_view kGeneralAccessAdvice =
    "Give your user read-write access to the device's /dev/sg node (membership of the group "
    "that owns it, or a udev rule), or let the privileged helper kxtfw-helper send the vendor "
    "commands: installed with the kxtfw package, it asks for an administrator's consent through "
    "pkexec and the desktop's authentication agent (not sudo: the program itself never needs "
    "root). Through a disk or CD-ROM node, vendor commands need CAP_SYS_RAWIO.";

enum class ShareMode { Shared, Exclusive };

// Out with an empty buffer is a command without a data phase.
enum class DataDirection : std::uint8_t { In, Out };

struct ScsiCommand {
    std::span<const std::uint8_t> cdb;
    // The command's name in the command table ("ReadFlashBlock"), set where the block
    // is built, for logs and messages; empty for a block from elsewhere. A device or
    // a check acts on the bytes, never on the name.
    std::string_view name;
    DataDirection direction = DataDirection::In;
    std::span<std::uint8_t> dataIn;         // filled by the device when direction is In
    std::span<const std::uint8_t> dataOut;  // sent to the device when direction is Out
    std::uint32_t timeoutSeconds = 0;

    std::size_t DataLength() const {
        return direction == DataDirection::In ? dataIn.size() : dataOut.size();
    }
};

// The sense a device attached to a CHECK CONDITION: key, additional sense code
// and its qualifier (e.g. 5/24/00, ILLEGAL REQUEST, invalid field in CDB).
struct SenseCode {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    friend bool operator==(const SenseCode&, const SenseCode&) = default;
};

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

// What the platform reports for one submitted command. `completed` means the
// request reached the device and came back without a transport error. A command
// the device rejects still completes: its SCSI status and sense say so, and a
// data-in request then transfers fewer bytes than asked (often none), which is
// what callers judge a reply by.
// errno values with a meaning of their own here: EPERM/EACCES the system refused
// the device or the command to this process; ENODEV/ENOENT/ENXIO the device left
// the bus; ETIMEDOUT the request ran into its timeout; EKEYREJECTED the
// privileged helper that would have sent the command was not authorised; ENOTTY
// the path names no node that takes SCSI commands.
struct ScsiCompletion {
    bool completed = false;
    int errorCode = 0;  // errno-style; 0 when nothing went wrong
    std::int32_t transferred = 0;
    std::uint8_t scsiStatus = kScsiStatusGood;
    std::optional<SenseCode> sense{};  // when the device attached sense data
};

// An open device. Destroying the handle closes the device.
class ScsiHandle {
public:
    virtual ~ScsiHandle() = default;
    virtual ScsiCompletion Submit(const ScsiCommand& command) = 0;
};

struct OpenResult {
    std::unique_ptr<ScsiHandle> handle;  // null when the open failed
    int errorCode = 0;
};

// A path whose request was refused, and why.
struct RefusedPath {
    DevicePath path;
    std::string reason;
};

class ScsiPassThrough {
public:
    virtual ~ScsiPassThrough() = default;
    virtual OpenResult Open(const DevicePath& path, ShareMode mode) = 0;

    // Paths that refused a request for lack of permission (open or command), so a
    // front end can tell the user how to get access instead of "no device".
    virtual std::vector<DevicePath> PermissionDenials() const = 0;

    // Paths whose requests the privileged helper did not send because it was not
    // authorised (EKEYREJECTED), each once with its reason ("authorisation
    // refused: ..."), in the order of their first refusal.
    virtual std::vector<RefusedPath> AuthorisationRefusals() const { return {}; }

    // Called once a user has confirmed a run that changes a flash, before its first
    // request (the backup read included): where requests go through a privileged
    // helper, the rights to change a device are asked for now, so that a refusal
    // comes before anything was sent. Success where nothing needs asking.
    virtual Result RaiseToUpdateRights() { return Result::Success(); }

    // A new operation (a scan, a run) begins: a layer that keeps what it learnt of the
    // devices for one operation starts afresh. A layer passes this on to the one below.
    virtual void BeginOperation() {}

    // True when the devices behind this pass-through are emulated, not hardware.
    virtual bool Emulated() const = 0;

    // What a user whose requests were refused for lack of permission or of an
    // administrator's authorisation can do.
    virtual std::string PermissionAdvice() const {
        return "The system refused the program access to the device. " +
               std::string(kGeneralAccessAdvice);
    }
};

}  // namespace kxt::os
