// Real signals sent to this process: held during flash-changing work, acted on at
// once outside it.
#include "os/linux/SignalInterruptions.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <string>

namespace kxt::os::linux_impl {
namespace {

bool Readable(int fd) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, 0) == 1;
}

TEST(SignalInterruptions, WhileHeldTheFirstSignalIsKeptAndToldOnce) {
    SignalInterruptions interruptions;
    EXPECT_EQ(interruptions.Asked(), std::nullopt);
    EXPECT_FALSE(Readable(interruptions.WakeFd()));
    ::testing::internal::CaptureStderr();
    interruptions.Hold("going on until the write is done\n");
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    interruptions.Release();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "going on until the write is done\n");
    EXPECT_EQ(interruptions.Asked(), Interruption::Terminate);
    EXPECT_TRUE(Readable(interruptions.WakeFd()));
    interruptions.DrainWake();
    EXPECT_FALSE(Readable(interruptions.WakeFd()));
}

class UnheldSignal : public ::testing::TestWithParam<int> {};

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

TEST(SignalInterruptions, LastWordsAreNotSaidWhenNoSignalCame) {
    bool said = false;
    {
        SignalInterruptions interruptions;
        interruptions.SetLastWords([&said](Interruption) { said = true; });
    }
    EXPECT_FALSE(said);
}

TEST(SignalInterruptions, ExitStatusesAreThoseOfAShell) {
    EXPECT_EQ(ExitStatusOf(Interruption::HangUp), 128 + SIGHUP);
    EXPECT_EQ(ExitStatusOf(Interruption::Interrupt), 128 + SIGINT);
    EXPECT_EQ(ExitStatusOf(Interruption::Terminate), 128 + SIGTERM);
}

}  // namespace
}  // namespace kxt::os::linux_impl
