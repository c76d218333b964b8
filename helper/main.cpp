// kxtfw-helper: sends the bridge's command blocks for a front end that runs as
// the user. pkexec starts it as root; it reads requests on standard input and
// answers on standard output (docs/helper-protocol.md) until its input ends. It
// checks every request itself and takes nothing from its environment; its one
// argument, --read-only (org.kxtfw.read-bridge), only narrows what it sends. Before it reads a
// request it gives up every power of root but the two it needs to open a node and send a command
// block.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "helper/Confinement.h"
#include "helper/NodeOpening.h"
#include "helper/RequestLoop.h"
#include "os/linux/LinuxScsiPassThrough.h"

namespace {

std::optional<kxt::helper::Rights> RightsOf(int argc, char** argv) {
    if (argc == 1) {
        return kxt::helper::Rights::Update;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--read-only") {
        return kxt::helper::Rights::ReadOnly;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<kxt::helper::Rights> rights = RightsOf(argc, argv);
    if (!rights) {
        std::cerr << "usage: kxtfw-helper [--read-only]: kxtfw starts it through pkexec and "
                     "sends its requests on standard input\n";
        return kxt::helper::kUsage;
    }
    if (const kxt::helper::ConfinementFailure failed = kxt::helper::Confine(); failed.step) {
        std::cerr << "kxtfw-helper cannot " << failed.step << ": "
                  << std::strerror(failed.errorCode) << "\n";
        return kxt::helper::kNotConfined;
    }
    // A front end that went away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    kxt::os::linux_impl::LinuxScsiPassThrough scsi(
        [](const char* path, int flags) { return kxt::helper::OpenCheckedNode(path, flags); });
    kxt::helper::RequestService service(scsi, kxt::os::linux_impl::CheckListedNode, *rights);
    return kxt::helper::RunRequestLoop(STDIN_FILENO, STDOUT_FILENO, service);
}
