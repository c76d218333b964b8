// Fuzz target: a recording's text (docs/recording.md). Reading it either gives a
// recording or throws std::runtime_error naming what does not fit; anything else, a
// crash or a sanitizer report is a finding. A recording that reads is then written
// and read again, which must give the same text, and replayed with its own requests
// in their order, which must never diverge and must answer each as recorded.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/VirtualClock.h"
#include "recording/Recording.h"
#include "recording/Replayer.h"

namespace {

using kxt::recording::RecordedRequest;
using kxt::recording::Recording;
using kxt::recording::RequestKind;

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

bool SameEnding(const kxt::os::ScsiCompletion& given, const kxt::os::ScsiCompletion& recorded) {
    return given.completed == recorded.completed && given.errorCode == recorded.errorCode &&
           given.transferred == recorded.transferred && given.scsiStatus == recorded.scsiStatus &&
           given.sense == recorded.sense;
}

// Sends the recorded command again through the device's last open; false when the
// recording has no open for it to go through.
bool Resend(const RecordedRequest& request,
            std::map<kxt::os::DevicePath, std::unique_ptr<kxt::os::ScsiHandle>>& handles) {
    const auto open = handles.find(request.device);
    if (open == handles.end() || !open->second) {
        return false;
    }
    std::vector<std::uint8_t> reply(request.direction == kxt::os::DataDirection::In ? request.length
                                                                                    : 0);
    const kxt::os::ScsiCompletion answered =
        open->second->Submit({.cdb = request.cdb,
                              .name = request.name,
                              .direction = request.direction,
                              .dataIn = reply,
                              .dataOut = request.dataOut,
                              .timeoutSeconds = request.timeoutSeconds});
    if (!SameEnding(answered, request.completion) || reply != request.dataIn) {
        Finding("a replayed command answered otherwise than recorded");
    }
    return true;
}

void ReplayItself(const Recording& recording) {
    kxt::emulator::VirtualClock clock;
    kxt::recording::ReplayedDevices devices(
        recording, clock, [](const std::string& message) { Finding("diverged: " + message); });
    for (const auto& listing : recording.listings) {
        static_cast<void>(devices.List(listing.kind));
    }
    std::map<kxt::os::DevicePath, std::unique_ptr<kxt::os::ScsiHandle>> handles;
    for (const RecordedRequest& request : recording.requests) {
        if (request.kind == RequestKind::Open) {
            handles[request.device] = devices.Open(request.device, request.mode).handle;
            if (!handles[request.device] != (request.completion.errorCode != 0)) {
                Finding("a replayed open answered otherwise than recorded");
            }
            continue;
        }
        if (!Resend(request, handles)) {
            return;  // a command without an open: nothing can send it
        }
    }
    devices.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Recording recording;
    try {
        recording = kxt::recording::RecordingFromText(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string written = kxt::recording::RecordingToText(recording);
    try {
        if (kxt::recording::RecordingToText(kxt::recording::RecordingFromText(written)) !=
            written) {
            Finding("a recording written and read again reads otherwise");
        }
    } catch (const std::runtime_error& refused) {
        Finding(std::string("a recording as written is refused: ") + refused.what());
    }
    ReplayItself(recording);
    return 0;
}
