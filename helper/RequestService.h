#pragma once

#include <functional>

#include "helper/CommandCheck.h"
#include "os/ScsiPassThrough.h"
#include "os/linux/HelperProtocol.h"
#include "os/linux/LinuxInterfaceListing.h"

namespace kxt::helper {

// The helper's one service: check a request (with the rights it was started
// for), then open its node and send its
// command block. A request that fails a check is refused with the reason and
// reaches no device.
class RequestService {
public:
    using NodeCheck = std::function<os::linux_impl::ListedNodeCheck(const os::DevicePath&)>;

    explicit RequestService(os::ScsiPassThrough& scsi,
                            NodeCheck checkNode = os::linux_impl::CheckListedNode,
                            Rights rights = Rights::Update);

    os::linux_impl::helper_protocol::Reply Serve(
        const os::linux_impl::helper_protocol::Request& request);

private:
    os::ScsiPassThrough& scsi_;
    NodeCheck checkNode_;
    Rights rights_;
};

}  // namespace kxt::helper
