// kxtfw-helper: sends the bridge's command blocks for a front end that runs as
// the user. pkexec starts it as root; it reads requests on standard input and
// answers on standard output (docs/helper-protocol.md) until its input ends. It
// checks every request itself and takes nothing from its arguments or its
// environment. Before it reads a request it gives up every power of root but
// the two it needs to open a node and send a command block.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "helper/Confinement.h"
#include "helper/NodeOpening.h"
#include "helper/RequestLoop.h"
#include "os/linux/LinuxScsiPassThrough.h"

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "kxtfw-helper takes no arguments: kxtfw starts it through pkexec and "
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
    kxt::helper::RequestService service(scsi);
    return kxt::helper::RunRequestLoop(STDIN_FILENO, STDOUT_FILENO, service);
}
