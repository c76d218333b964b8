// Real signals sent to this process: held during flash-changing work, acted on at
// once outside it.
#include "os/linux/SignalInterruptions.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace kxt::os::linux_impl {
namespace {

// A zero timeout makes poll return at once, so this is true only when data is waiting on fd now.
bool Readable(int fd) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, 0) == 1;
}

TEST(SignalInterruptions, WhileHeldTheFirstSignalIsKeptAndToldOnce) {
    SignalInterruptions interruptions;
    EXPECT_EQ(interruptions.Asked(), std::nullopt);
    EXPECT_FALSE(Readable(interruptions.WakeFd()));
    ::testing::internal::CaptureStderr();
    // While held, the three signals are kept rather than acted on. stderr is expected to get the
    // Hold message exactly once.
    interruptions.Hold("going on until the write is done\n");
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    interruptions.Release();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "going on until the write is done\n");
    // Asked reports the first signal, SIGTERM, not SIGINT or SIGHUP. The wake fd stays readable
    // until DrainWake empties it.
    EXPECT_EQ(interruptions.Asked(), Interruption::Terminate);
    EXPECT_TRUE(Readable(interruptions.WakeFd()));
    interruptions.DrainWake();
    EXPECT_FALSE(Readable(interruptions.WakeFd()));
}

class UnheldSignal : public ::testing::TestWithParam<int> {};

// After Hold and Release, a later signal takes its default action. _exit(0) would run only if the
// signal did not end the process.
TEST_P(UnheldSignal, EndsTheProgramAtOnceAsItsDefaultAction) {
    EXPECT_EXIT(
        {
            SignalInterruptions interruptions;
            interruptions.Hold("held\n");
            interruptions.Release();
            ::raise(GetParam());
            ::_exit(0);
        },
        ::testing::KilledBySignal(GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, UnheldSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// The child must die by SIGTERM only after the last words have been written to stderr. pause keeps
// it alive until then.
TEST(SignalInterruptions, AnUnheldSignalSaysTheLastWordsThenEndsTheProgram) {
    EXPECT_EXIT(
        {
            SignalInterruptions interruptions;
            interruptions.SetLastWords([](Interruption interruption) {
                ::fprintf(stderr, "last words for %s\n", NameOf(interruption));
            });
            ::raise(SIGTERM);
            // The program goes on until the last words are said; then the signal ends it.
            ::pause();
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "last words for SIGTERM");
}

// Last words that wait until the test lets them end: however long they take, no
// held work may begin meanwhile.
struct Latch {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // The wait is bounded at 30 seconds, so a latch that is never opened cannot hang the child.
    void Wait() {
        std::unique_lock lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    // open is set under the lock and the waiters are notified after it is released.
    void Open() {
        {
            const std::scoped_lock lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// The last words block on the latch, so the Hold that follows runs while they are pending. The
// anchored pattern requires Hold to return false and print nothing, and Asked to report SIGINT,
// before the last words end and SIGINT kills the child.
TEST(SignalInterruptions, NoWorkIsHeldOnceLastWordsHaveBegun) {
    EXPECT_EXIT(
        {
            Latch latch;
            SignalInterruptions interruptions;
            interruptions.SetLastWords([&latch](Interruption) {
                latch.Wait();
                std::fputs("last words said\n", stderr);
            });
            ::raise(SIGINT);
            const bool held = interruptions.Hold("held\n");
            const std::optional<Interruption> asked = interruptions.Asked();
            std::fprintf(stderr, "held: %s, asked: %s\n", held ? "yes" : "no",
                         asked ? NameOf(*asked) : "nothing");
            latch.Open();
            ::pause();
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "^held: no, asked: SIGINT\nlast words said\n$");
}

// A signal that arrives during Hold does not run the last words or kill the process. The child
// exits on its own with 143, which is 128 + 15 for SIGTERM.
TEST(SignalInterruptions, HeldWorkWinsOverLastWords) {
    EXPECT_EXIT(
        {
            SignalInterruptions interruptions;
            interruptions.SetLastWords([](Interruption) { std::fputs("last words said\n", stderr); });
            if (!interruptions.Hold("held\n")) {
                ::_exit(1);
            }
            ::raise(SIGTERM);
            interruptions.Release();
            const std::optional<Interruption> asked = interruptions.Asked();
            std::fprintf(stderr, "asked: %s\n", asked ? NameOf(*asked) : "nothing");
            ::_exit(ExitStatusOf(asked.value_or(Interruption::Interrupt)));
        },
        ::testing::ExitedWithCode(143), "^held\nasked: SIGTERM\n$");
}

// Destroying the object with no signal received must not run the last words.
TEST(SignalInterruptions, LastWordsAreNotSaidWhenNoSignalCame) {
    bool said = false;
    {
        SignalInterruptions interruptions;
        interruptions.SetLastWords([&said](Interruption) { said = true; });
    }
    EXPECT_FALSE(said);
}

// A signal's status is 128 plus its number, so SIGINT (2) gives 130.
TEST(SignalInterruptions, ExitStatusesAreThoseOfAShell) {
    EXPECT_EQ(ExitStatusOf(Interruption::HangUp), 128 + SIGHUP);
    EXPECT_EQ(ExitStatusOf(Interruption::Interrupt), 128 + SIGINT);
    EXPECT_EQ(ExitStatusOf(Interruption::Terminate), 128 + SIGTERM);
}

}  // namespace
}  // namespace kxt::os::linux_impl
