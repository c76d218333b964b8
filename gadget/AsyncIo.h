#pragma once

#include <linux/aio_abi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "os/linux/UniqueFd.h"

namespace kxt::gadget {

// Kernel AIO on FunctionFS endpoint files: a transfer is started, and its end is
// signalled on an eventfd that a poll loop watches, so one thread serves ep0 and
// both bulk pipes and can cancel a transfer that a reset makes stale.
class AsyncIo {
public:
    struct Completion {
        std::uint64_t token = 0;
        std::int64_t result = 0;  // bytes moved, or -errno
    };

    // Throws std::system_error when the kernel offers no AIO context.
    AsyncIo();
    ~AsyncIo();
    AsyncIo(const AsyncIo&) = delete;
    AsyncIo& operator=(const AsyncIo&) = delete;

    int EventFd() const { return eventFd_.Get(); }

    // Starts reading into or writing from `buffer`, which must outlive the
    // transfer; `token` names it in its completion. 0, or the errno.
    int Start(int fd, bool read, std::span<std::uint8_t> buffer, std::uint64_t token);
    // Asks the kernel to end the transfer early; its completion still arrives.
    void Cancel(std::uint64_t token);
    // The transfers that ended since the last call.
    std::vector<Completion> Collect();

private:
    aio_context_t context_ = 0;
    os::linux_impl::UniqueFd eventFd_;
    std::map<std::uint64_t, std::unique_ptr<iocb>> running_;
    std::vector<Completion> cancelled_;
};

}  // namespace kxt::gadget
