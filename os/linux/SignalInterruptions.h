#pragma once

#include <functional>
#include <thread>

#include "os/Interruptions.h"
#include "os/linux/UniqueFd.h"

namespace kxt::os::linux_impl {

// SIGINT, SIGTERM and SIGHUP as requests to stop. Outside held work the handler puts
// the signal's default action back and raises it again, so the program ends as if it
// had no handler. While held it notes the first signal, writes the notice to
// standard error once, and makes WakeFd() readable; all of it async-signal-safe
// (atomics, write(2)). One object per process: the handlers are the process's.
class SignalInterruptions final : public Interruptions {
public:
    SignalInterruptions();
    ~SignalInterruptions() override;
    SignalInterruptions(const SignalInterruptions&) = delete;
    SignalInterruptions& operator=(const SignalInterruptions&) = delete;

    bool Hold(const std::string& notice) override;
    void Release() override;
    std::optional<Interruption> Asked() const override;

    // Readable once a signal came while held: for an event loop to watch. Read it
    // empty with DrainWake().
    int WakeFd() const { return wakeRead_.Get(); }
    void DrainWake() const;

    // What must still be done when a signal ends the program outside held work
    // (saving a recording of the session): from now on such a signal runs
    // `lastWords` on a thread of its own, then takes its default action. A second
    // signal meanwhile ends the program at once, and no held work begins once the
    // last words have (Hold() refuses). Once only, before any signal.
    void SetLastWords(std::function<void(Interruption)> lastWords);

private:
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    UniqueFd lastWordsRead_;
    UniqueFd lastWordsWrite_;
    std::thread lastWords_;
};

}  // namespace kxt::os::linux_impl
