// kxtfw-helper: sends the bridge's command blocks for a front end that runs as
// the user. pkexec starts it as root; it reads requests on standard input and
// answers on standard output (docs/helper-protocol.md) until its input ends. It
// checks every request itself and takes nothing from its environment. Its one
// argument names the polkit action it was started under (pkexec picks the action
// by it): --read-only (org.kxtfw.read-bridge) sends only what changes nothing on
// the device, --update (org.kxtfw.update-firmware) the whole command set. Before it reads a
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
    if (argc != 2) {
        return std::nullopt;
    }
    const std::string_view argument(argv[1]);
    if (argument == "--read-only") {
        return kxt::helper::Rights::ReadOnly;
    }
    if (argument == "--update") {
        return kxt::helper::Rights::Update;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<kxt::helper::Rights> rights = RightsOf(argc, argv);
    if (!rights) {
        std::cerr << "usage: kxtfw-helper --read-only|--update: kxtfw starts it through pkexec and "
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
