#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "os/linux/HelperProtocol.h"
#include "os/linux/UniqueFd.h"

namespace kxt::os::linux_impl {

// Where requests go that this process may not send itself.
class PrivilegedHelper {
public:
    virtual ~PrivilegedHelper() = default;
    virtual helper_protocol::Reply Send(const helper_protocol::Request& request) = 0;
    // From now on requests go to a helper with the rights to change a device;
    // with `askNow`, that helper is started at once, so that its authorisation is
    // asked for before any request. Empty when granted (or not asked yet), else
    // the reason ("authorisation refused: ...").
    virtual std::string RaiseToUpdateRights(bool /*askNow*/) { return {}; }
    // False when there is no helper to start: requests then stay with the kernel's
    // refusal, and nobody is asked for an authorisation.
    virtual bool Available() const { return true; }
};

// The text every authorisation failure starts with.
inline constexpr std::string_view kAuthorisationRefused = "authorisation refused";

// What the helper is started for; each is a polkit action of its own.
enum class HelperRights {
    ReadOnly,  // org.kxtfw.read-bridge: listing, scans, compares
    Update,    // org.kxtfw.update-firmware: everything the command set holds
};

// The command line that starts the installed helper through pkexec; both paths
// are fixed when the program is built.
std::vector<std::string> InstalledHelperLaunch(HelperRights rights);

// kxtfw-helper as a child process whose standard input and output are one end of
// a socket pair. It is started read-only at the first request and kept for the
// program's run, until the run is raised to update rights: then the read-only
// helper ends and the update helper takes its place for the rest of the run; destroying the client
// closes its input, which ends it. When pkexec ends without running it (authorisation refused or
// dismissed: exit status 126 or 127) or it cannot be started at all, every request of the run is
// answered with EKEYREJECTED: the user is asked once, not at every command. A helper that ends
// later is started again at the next request.
class HelperClient final : public PrivilegedHelper {
public:
    // The installed helper, read-only first.
    HelperClient();
    // The same command line for both rights (tests).
    explicit HelperClient(std::vector<std::string> launch);
    HelperClient(std::vector<std::string> readOnlyLaunch, std::vector<std::string> updateLaunch);
    ~HelperClient() override;
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    helper_protocol::Reply Send(const helper_protocol::Request& request) override;
    std::string RaiseToUpdateRights(bool askNow) override;
    // Every absolute path of the launch command (pkexec and the installed helper)
    // names a program this process may run.
    bool Available() const override;

private:
    bool Start();
    helper_protocol::Reply Exchange(std::span<const std::uint8_t> frame,
                                    std::size_t dataInLength);
    helper_protocol::Reply Ended();
    helper_protocol::Reply Broken(const std::string& why);
    int Stop();

    std::vector<std::string> launch_;  // of the rights the run has now
    std::vector<std::string> updateLaunch_;
    bool raised_ = false;
    std::mutex mutex_;
    pid_t pid_ = -1;
    UniqueFd socket_;
    bool answered_ = false;       // the running helper has replied at least once
    std::string refusal_;         // set once authorisation was refused
};

}  // namespace kxt::os::linux_impl
