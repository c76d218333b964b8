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
std::atomic<bool> gHolding{false};
std::atomic<int> gAsked{0};  // the first signal number that came while held
std::atomic<int> gWakeFd{-1};
std::atomic<int> gLastWordsFd{-1};  // takes the signal's number when last words are to be said
std::atomic<bool> gLastWordsBegun{false};
std::array<char, 1024> gNotice{};
std::atomic<std::size_t> gNoticeLength{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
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

void OnSignal(int signal) {
    const int savedErrno = errno;
    if (!gHolding.load()) {
        if (const int fd = gLastWordsFd.load(); fd >= 0 && !gLastWordsBegun.exchange(true)) {
            const auto number = static_cast<char>(signal);
            static_cast<void>(::write(fd, &number, 1));
            errno = savedErrno;
            return;
        }
        // Blocked while this handler runs: delivered, with its default action, on return.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    int none = 0;
    if (gAsked.compare_exchange_strong(none, signal)) {
        WriteAll(STDERR_FILENO, gNotice.data(), gNoticeLength.load());
    }
    if (const int fd = gWakeFd.load(); fd >= 0) {
        const char byte = 1;
        static_cast<void>(::write(fd, &byte, 1));  // a full pipe is readable already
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
    gHolding.store(false);
    gLastWordsBegun.store(false);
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

void SignalInterruptions::Hold(const std::string& notice) {
    // Only changed while not held, so the handler never reads a notice half written.
    const std::size_t length = std::min(notice.size(), gNotice.size());
    std::copy_n(notice.begin(), length, gNotice.begin());
    gNoticeLength.store(length);
    gHolding.store(true);
}

void SignalInterruptions::Release() {
    gHolding.store(false);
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
