#include "os/linux/SignalInterruptions.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace kxt::os::linux_impl {
namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

// What the handler reads; lock-free atomics and a fixed buffer, nothing it must
// allocate or lock.
// Held work and the program's end exclude each other: one atomic decides which came
// first, so held work that has begun always finishes, and none begins once a signal
// has started the end (the last words, then the signal's default action).
enum State : int { kFree, kHolding, kEnding };
std::atomic<int> gState{kFree};
std::atomic<int> gAsked{0};  // the first signal that came while held or began the end
std::atomic<int> gWakeFd{-1};
std::atomic<int> gLastWordsFd{-1};  // takes the signal's number when last words are to be said
std::array<char, 1024> gNotice{};
std::atomic<std::size_t> gNoticeLength{0};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

void WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

void EndAsIfUnhandled(int signal) {
    // Blocked while this handler runs: delivered, with its default action, on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void KeepWhileHeld(int signal) {
    int none = 0;
    if (gAsked.compare_exchange_strong(none, signal)) {
        WriteAll(STDERR_FILENO, gNotice.data(), gNoticeLength.load());
    }
    if (const int fd = gWakeFd.load(); fd >= 0) {
        const char byte = 1;
        static_cast<void>(::write(fd, &byte, 1));  // a full pipe is readable already
    }
}

void OnSignal(int signal) {
    const int savedErrno = errno;
    int state = kFree;
    if (gState.compare_exchange_strong(state, kEnding)) {
        // From here no held work may begin: the program is ending, for this signal.
        int none = 0;
        gAsked.compare_exchange_strong(none, signal);
        if (const int fd = gLastWordsFd.load(); fd >= 0) {
            const auto number = static_cast<char>(signal);
            static_cast<void>(::write(fd, &number, 1));
        } else {
            EndAsIfUnhandled(signal);
        }
    } else if (state == kHolding) {
        KeepWhileHeld(signal);
    } else {
        EndAsIfUnhandled(signal);  // a second signal while the last words are said
    }
    errno = savedErrno;
}

std::optional<Interruption> InterruptionOf(int signal) {
    switch (signal) {
        case SIGINT:
            return Interruption::Interrupt;
        case SIGTERM:
            return Interruption::Terminate;
        case SIGHUP:
            return Interruption::HangUp;
        default:
            return std::nullopt;
    }
}

}  // namespace

SignalInterruptions::SignalInterruptions() {
    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the pipe that signals wake the program through");
    }
    wakeRead_ = UniqueFd(pipe[0]);
    wakeWrite_ = UniqueFd(pipe[1]);
    gAsked.store(0);
    gState.store(kFree);
    gWakeFd.store(wakeWrite_.Get());
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        ::sigaddset(&action.sa_mask, signal);  // one handler at a time
    }
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

SignalInterruptions::~SignalInterruptions() {
    for (const int signal : kSignals) {
        ::signal(signal, SIG_DFL);
    }
    gWakeFd.store(-1);
    gLastWordsFd.store(-1);
    if (lastWords_.joinable()) {
        // A zero byte: no signal came, the thread ends. If one came, this waits for
        // the last words and the end they lead to.
        const char none = 0;
        static_cast<void>(::write(lastWordsWrite_.Get(), &none, 1));
        lastWords_.join();
    }
}

void SignalInterruptions::SetLastWords(std::function<void(Interruption)> lastWords) {
    std::array<int, 2> pipe{-1, -1};
    if (lastWords_.joinable() || ::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        return;  // without last words a signal still ends the program as it always did
    }
    lastWordsRead_ = UniqueFd(pipe[0]);
    lastWordsWrite_ = UniqueFd(pipe[1]);
    lastWords_ = std::thread([read = lastWordsRead_.Get(), lastWords = std::move(lastWords)] {
        char number = 0;
        ssize_t got = 0;
        do {
            got = ::read(read, &number, 1);
        } while (got < 0 && errno == EINTR);
        const std::optional<Interruption> interruption = InterruptionOf(number);
        if (got != 1 || !interruption) {
            return;
        }
        lastWords(*interruption);
        ::signal(number, SIG_DFL);
        ::raise(number);
    });
    gLastWordsFd.store(lastWordsWrite_.Get());
}

bool SignalInterruptions::Hold(const std::string& notice) {
    if (gState.load() == kEnding) {
        return false;
    }
    // Only changed while not held, so the handler never reads a notice half written.
    const std::size_t length = std::min(notice.size(), gNotice.size());
    std::copy_n(notice.begin(), length, gNotice.begin());
    gNoticeLength.store(length);
    int free = kFree;
    return gState.compare_exchange_strong(free, kHolding) || free == kHolding;
}

void SignalInterruptions::Release() {
    int holding = kHolding;
    gState.compare_exchange_strong(holding, kFree);
}

std::optional<Interruption> SignalInterruptions::Asked() const {
    return InterruptionOf(gAsked.load());
}

void SignalInterruptions::DrainWake() const {
    std::array<char, 64> bytes{};
    while (::read(wakeRead_.Get(), bytes.data(), bytes.size()) > 0) {
    }
}

}  // namespace kxt::os::linux_impl
