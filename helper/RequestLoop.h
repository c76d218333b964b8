#pragma once

#include "helper/RequestService.h"

namespace kxt::helper {

// Exit statuses of the helper. pkexec keeps 126 and 127 for itself.
inline constexpr int kInputEnded = 0;
inline constexpr int kStreamBroken = 1;
inline constexpr int kUsage = 2;
inline constexpr int kNotConfined = 3;  // it could not give up root's other powers

// Answers the requests read from `in` on `out`, one reply per request, until the
// input ends between two frames. A frame that cannot be read whole (truncated,
// oversize, not one of ours) still gets a refusal, then the loop ends: the stream
// cannot be trusted past it.
int RunRequestLoop(int in, int out, RequestService& service);

}  // namespace kxt::helper
