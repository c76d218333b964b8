// A real signal outside held work while the program has last words to say (the
// recording of --record): from then on no flash-changing work may begin, however
// long the last words take; work that began first always finishes. Raised at every
// request of an update before its held work and at the first held one, on the
// emulator's virtual clock, with last words slowed until the command has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Session.h"
#include "cli/UpdateCommand.h"
#include "emulator/EmulatedBus.h"
#include "os/linux/SignalInterruptions.h"
#include "tests/support/InterceptingPassThrough.h"
#include "tests/support/RaisedInterruptions.h"
#include "tests/support/ScratchDirectory.h"

namespace kxt {
namespace {

namespace fs = std::filesystem;
using Flash = std::vector<std::uint8_t>;

constexpr const char* kScenario =
    R"({"devices": [{"id": "kxt850", "chip": "kxt850", "flash": {"part": "MXIC", "regions": [
        {"offset": "0x0000", "random": 850, "length": "0xBFF0"},
        {"offset": "0xBFF0", "hex": "55 AA AA 55 38 35 30 30"},
        {"offset": "0xC000", "random": 7, "length": 254},
        {"offset": "0xC0FE", "text": "KX"}]}}]})";

Flash FlashOf(emulator::EmulatedBus& bus) {
    const auto bytes = bus.Devices().front()->chip.Flash().Bytes();
    return {bytes.begin(), bytes.end()};
}

// Counts every request; raises SIGINT for real at the n-th (0: never). With
// `holding` it also counts the requests sent before held work began.
class SignalAtRequest final : public testing::InterceptingPassThrough {
public:
    SignalAtRequest(emulator::EmulatedBus& bus, int at, Flash& before, Flash& after,
                    const testing::RaisedInterruptions* holding, int& unheld)
        : InterceptingPassThrough(bus),
          bus_(bus),
          at_(at),
          after_(after),
          holding_(holding),
          unheld_(unheld) {
        before = FlashOf(bus);
    }
    ~SignalAtRequest() override { after_ = FlashOf(bus_); }

protected:
    os::ScsiCompletion Intercept(os::ScsiHandle& device, const os::ScsiCommand& command) override {
        if (++sent_ == at_) {
            ::raise(SIGINT);
        }
        if (holding_ != nullptr && !holding_->Holding() && !heldBegun_) {
            unheld_ = sent_;
        } else {
            heldBegun_ = true;
        }
        return device.Submit(command);
    }

private:
    emulator::EmulatedBus& bus_;
    int at_;
    Flash& after_;
    const testing::RaisedInterruptions* holding_;
    int& unheld_;
    int sent_ = 0;
    bool heldBegun_ = false;
};

// Last words that take as long as the command does: they end only once the command
// has returned (or after a bound, should it never return), so any work the command
// may still begin does begin while they are said.
class SlowLastWords {
public:
    void Say() {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::seconds(30), [this] { return commandEnded_; });
        std::fputs("last words said\n", stderr);
    }
    void CommandEnded() {
        {
            const std::scoped_lock lock(mutex_);
            commandEnded_ = true;
        }
        ended_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool commandEnded_ = false;
};

class SignalBeforeFlashWork : public ::testing::Test {
protected:
    SignalBeforeFlashWork() { std::ofstream(scenario_) << kScenario; }

    int Update(os::Interruptions& interruptions, int at, Flash& before, Flash& after,
               const testing::RaisedInterruptions* holding, int& unheld) {
        ::setenv("XDG_STATE_HOME", (scratch_.Path() / "state").c_str(), 1);
        cli::SessionOptions options;
        options.emulate = scenario_.string();
        options.interruptions = &interruptions;
        options.interpose = [&](os::ScsiPassThrough& devices) {
            return std::make_unique<SignalAtRequest>(dynamic_cast<emulator::EmulatedBus&>(devices),
                                                     at, before, after, holding, unheld);
        };
        int status = -1;
        CLI::App app;
        cli::AddUpdateCommand(app, options, status);
        app.parse(std::vector<std::string>{"--yes", "update"});
        return status;
    }

    // The update of a child process with the real signal handlers and slow last
    // words, SIGINT raised at request `at`. It reports on standard error how the
    // command ended and whether the flash changed, then lets the last words end.
    void UpdateInChild(int at) {
        SlowLastWords lastWords;  // outlives the thread that says them
        int status = -1;
        {
            os::linux_impl::SignalInterruptions interruptions;
            interruptions.SetLastWords([&lastWords](os::Interruption) { lastWords.Say(); });
            Flash before, after;
            int unused = 0;
            status = Update(interruptions, at, before, after, nullptr, unused);
            std::fprintf(stderr, "status %d, flash %s\n", status,
                         after == before ? "as it was" : "changed");
            lastWords.CommandEnded();
            // Waits for last words that have begun, and the end they lead to.
        }
        ::_exit(status);
    }

    testing::ScratchDirectory scratch_;
    fs::path scenario_ = scratch_.Path() / "scenario.json";
};

TEST_F(SignalBeforeFlashWork, NoHeldWorkBeginsOnceLastWordsHaveAndHeldWorkWins) {
    testing::RaisedInterruptions watched;
    Flash before, after;
    int unheld = 0;
    ASSERT_EQ(Update(watched, 0, before, after, &watched, unheld), 0);
    ASSERT_NE(after, before) << "the update changes the flash";
    ASSERT_GT(unheld, 0) << "requests are sent before the held work";

    for (int at = 1; at <= unheld; ++at) {
        SCOPED_TRACE("SIGINT at request " + std::to_string(at) + " of the " +
                     std::to_string(unheld) + " before held work");
        EXPECT_EXIT(UpdateInChild(at), ::testing::KilledBySignal(SIGINT),
                    "SIGINT came before the flash was changed.*status 130, flash as it was\n"
                    "last words said");
    }
    // At the first held request the work has begun: it finishes, the program ends
    // with 130 on its own, and no last words are said.
    SCOPED_TRACE("SIGINT at the first held request");
    EXPECT_EXIT(UpdateInChild(unheld + 1), ::testing::ExitedWithCode(130),
                "SIGINT came while the flash was being changed.*status 130, flash changed\n$");
}

}  // namespace
}  // namespace kxt
