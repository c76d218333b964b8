#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/ScsiPassThrough.h"
#include "recording/Recording.h"

// What every replay of a recording shares, whether the program's requests come
// through the pass-through (kxtfw --replay) or over a real USB bus (kxtfw-gadget
// --recording): when a command is the recorded one, what it is answered with, and
// how a divergence is told.
namespace kxt::recording {

// How the command differs from the recorded one (command block, direction, data
// length, data sent); empty when it does not.
std::string CommandDifference(const os::ScsiCommand& command, const RecordedRequest& recorded);

// The recorded answer to a command found equal: the recorded data-in bytes copied
// into the command's buffer (bounded by it, so a hand-made recording is harmless
// too), and the recorded completion.
os::ScsiCompletion RecordedAnswer(const RecordedRequest& recorded, const os::ScsiCommand& command);

// "the command ReadFlashBlock to /dev/sg0", "an open of /dev/sg0"
std::string WhatWasRecorded(const RecordedRequest& request);

// "replay diverged at request 7 (ReadFlashBlock): <difference>", with `index`
// counted from 0 as `Recording::requests` holds them and shown from 1.
std::string DivergenceMessage(std::size_t index, std::string_view name,
                              std::string_view difference);

// The divergence of a run that ended before the recorded request at `index`.
std::string EndedEarlyMessage(std::size_t index, const RecordedRequest& missed);

}  // namespace kxt::recording
