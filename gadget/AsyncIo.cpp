/*
 * Runs file reads and writes through the kernel's native asynchronous I/O, called by raw system
 * calls, with every finished transfer signalling one eventfd. Start submits one transfer tagged
 * with a caller's token and keeps its control block in running_ until the transfer is collected or
 * cancelled. Collect drains the eventfd, then returns cancelled completions and every finished
 * event without waiting. Buffers passed to Start must stay valid until their transfer's completion
 * comes back.
 */
#include "gadget/AsyncIo.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace kxt::gadget {
namespace {

// Sizes the kernel context and is the most events one Collect poll takes in at a time.
constexpr unsigned kMaxTransfers = 8;

long IoSetup(unsigned count, aio_context_t* context) { return ::syscall(SYS_io_setup, count, context); }
long IoDestroy(aio_context_t context) { return ::syscall(SYS_io_destroy, context); }
long IoSubmit(aio_context_t context, long count, iocb** blocks) {
    return ::syscall(SYS_io_submit, context, count, blocks);
}
long IoCancel(aio_context_t context, iocb* block, io_event* result) {
    return ::syscall(SYS_io_cancel, context, block, result);
}
long IoGetEvents(aio_context_t context, long least, long most, io_event* events, timespec* timeout) {
    return ::syscall(SYS_io_getevents, context, least, most, events, timeout);
}

}  // namespace

// The eventfd is non-blocking, so Collect's drain loop ends once the counter is empty instead of
// waiting.
AsyncIo::AsyncIo() : eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!eventFd_.Valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    if (IoSetup(kMaxTransfers, &context_) < 0) {
        throw std::system_error(errno, std::generic_category(), "io_setup");
    }
}

AsyncIo::~AsyncIo() {
    // Waits for the transfers still running; their buffers live until then.
    IoDestroy(context_);
}

int AsyncIo::Start(int fd, bool read, std::span<std::uint8_t> buffer, std::uint64_t token) {
    auto block = std::make_unique<iocb>();
    block->aio_data = token;
    block->aio_lio_opcode = read ? IOCB_CMD_PREAD : IOCB_CMD_PWRITE;
    block->aio_fildes = static_cast<std::uint32_t>(fd);
    block->aio_buf = reinterpret_cast<std::uintptr_t>(buffer.data());
    block->aio_nbytes = buffer.size();
    // Makes the kernel signal the eventfd when this transfer finishes.
    block->aio_flags = IOCB_FLAG_RESFD;
    block->aio_resfd = static_cast<std::uint32_t>(eventFd_.Get());
    iocb* blocks[] = {block.get()};
    // errno is cleared so that a refused submit that sets no errno is reported as EIO.
    errno = 0;
    if (IoSubmit(context_, 1, blocks) != 1) {
        return errno != 0 ? errno : EIO;
    }
    running_[token] = std::move(block);
    return 0;
}

// Unknown tokens are ignored; when the cancel is refused, the transfer stays running and its
// completion arrives through Collect.
void AsyncIo::Cancel(std::uint64_t token) {
    const auto it = running_.find(token);
    if (it == running_.end()) {
        return;
    }
    io_event event{};
    // Kernels before 4.19 hand the cancelled completion back here; later ones
    // post it to the ring like any other.
    if (IoCancel(context_, it->second.get(), &event) == 0) {
        cancelled_.push_back({event.data, event.res});
        running_.erase(it);
    }
}

// A zero timeout makes each poll return at once; polling repeats until no event is left, so more
// than kMaxTransfers completions are all gathered.
std::vector<AsyncIo::Completion> AsyncIo::Collect() {
    std::uint64_t signalled = 0;
    while (::read(eventFd_.Get(), &signalled, sizeof signalled) > 0) {
    }
    std::vector<Completion> completions = std::move(cancelled_);
    cancelled_.clear();
    io_event events[kMaxTransfers];
    timespec noWait{};
    long count = 0;
    while ((count = IoGetEvents(context_, 0, kMaxTransfers, events, &noWait)) > 0) {
        for (long i = 0; i < count; ++i) {
            completions.push_back({events[i].data, events[i].res});
            running_.erase(events[i].data);
        }
    }
    return completions;
}

}  // namespace kxt::gadget
