#pragma once

#include "app/FlashRunOutcome.h"
#include "os/Platform.h"
#include "os/Result.h"

// The boxes a run ends with, through the platform's user interface, for a front
// end that shows no window state before them.
namespace kxt::app {

// After a failure the user can do something about: one error box that says what.
void TellWhatToDo(os::Platform& p, const os::Result& outcome);

// After an update whose chip was reset: the box that asks to wait for it.
void TellResetNotice(os::Platform& p, const FlashRunOutcome& outcome);

}  // namespace kxt::app
