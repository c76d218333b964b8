// kxt_helper_probe [--erase] NODE LAUNCH...: sends one ReadFlashStatus request
// (with --erase, one EraseFlashSector) for NODE to a helper started by the command
// line LAUNCH, and prints what came back:
//   refused=1 errno=EPERM reason=/dev/null: neither an sg node nor the node of a disk
// For the test that runs the helper through a real polkit.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "os/linux/HelperClient.h"

int main(int argc, char** argv) {
    const bool erase = argc > 1 && std::strcmp(argv[1], "--erase") == 0;
    const int first = erase ? 2 : 1;
    if (argc < first + 2) {
        std::cerr << "usage: kxt_helper_probe [--erase] NODE LAUNCH...\n";
        return 2;
    }
    kxt::os::linux_impl::helper_protocol::Request request;
    request.node = argv[first];
    if (erase) {
        request.commandBlock = {0xFF, 0x04, 0x14, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
        request.direction = kxt::os::DataDirection::Out;
    } else {
        request.commandBlock = {0xFF, 0x04, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        request.dataInLength = 2;
    }
    request.timeoutSeconds = 20;
    kxt::os::linux_impl::HelperClient client(
        std::vector<std::string>(argv + first + 1, argv + argc));
    const auto reply = client.Send(request);
    const char* name = ::strerrorname_np(reply.completion.errorCode);
    std::cout << "refused=" << reply.refused << " errno=" << (name != nullptr ? name : "0")
              << " reason=" << reply.reason << '\n';
    return 0;
}
