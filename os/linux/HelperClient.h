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
    // False when there is no helper to start: requests then stay with the kernel's
    // refusal, and nobody is asked for an authorisation.
    virtual bool Available() const { return true; }
};

// The text every authorisation failure starts with.
inline constexpr std::string_view kAuthorisationRefused = "authorisation refused";

// The command line that starts the installed helper through pkexec; both paths
// are fixed when the program is built.
std::vector<std::string> InstalledHelperLaunch();

// kxtfw-helper as a child process whose standard input and output are one end of
// a socket pair. It is started at the first request and kept for the program's
// run; destroying the client closes its input, which ends it. When pkexec ends
// without running it (authorisation refused or dismissed: exit status 126 or
// 127) or it cannot be started at all, every request of the run is answered with
// EKEYREJECTED: the user is asked once, not at every command. A helper that ends
// later is started again at the next request.
class HelperClient final : public PrivilegedHelper {
public:
    explicit HelperClient(std::vector<std::string> launch = InstalledHelperLaunch());
    ~HelperClient() override;
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    helper_protocol::Reply Send(const helper_protocol::Request& request) override;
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

    std::vector<std::string> launch_;
    std::mutex mutex_;
    pid_t pid_ = -1;
    UniqueFd socket_;
    bool answered_ = false;       // the running helper has replied at least once
    std::string refusal_;         // set once authorisation was refused
};

}  // namespace kxt::os::linux_impl
