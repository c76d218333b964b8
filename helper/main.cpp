// kxtfw-helper: sends the bridge's command blocks for a front end that runs as
// the user. pkexec starts it as root; it reads requests on standard input and
// answers on standard output (docs/helper-protocol.md) until its input ends. It
// checks every request itself and takes nothing from its arguments or its
// environment.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "helper/RequestLoop.h"
#include "os/linux/LinuxScsiPassThrough.h"

namespace {

// Only the node itself is opened, never a link that might have taken its place.
int OpenNodeItself(const char* path, int flags) {
    return ::open(path, flags | O_NOFOLLOW);
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "kxtfw-helper takes no arguments: kxtfw starts it through pkexec and "
                     "sends its requests on standard input\n";
        return kxt::helper::kUsage;
    }
    // A front end that went away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    kxt::os::linux_impl::LinuxScsiPassThrough scsi(OpenNodeItself);
    kxt::helper::RequestService service(scsi);
    return kxt::helper::RunRequestLoop(STDIN_FILENO, STDOUT_FILENO, service);
}
