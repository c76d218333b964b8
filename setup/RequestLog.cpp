/*
 * Logs device traffic as a layer over another pass-through. Open forwards the open, writes one
 * line on how it ended, and wraps a handle it got in a Handle that writes a line after each Submit
 * returns. The request counter belongs to the RequestLog, so numbers run across every handle and
 * path it opened. Lines go to the sink given at construction.
 */
#include "setup/RequestLog.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace kxt::setup {
namespace {

// The C library's text for the code, followed by the code itself in parentheses.
std::string ErrorText(int code) {
    return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")";
}

std::string SenseText(const os::SenseCode& sense) {
    char text[32];
    // The key is hex without padding and asc and ascq take two hex digits each: key 5, asc 0x24,
    // ascq 0 give "sense 5/24/00".
    std::snprintf(text, sizeof text, "sense %X/%02X/%02X", sense.key, sense.asc, sense.ascq);
    return text;
}

}  // namespace

std::string CompletionText(const os::ScsiCompletion& completion) {
    if (!completion.completed) {
        return "failed: " + ErrorText(completion.errorCode);
    }
    // Any status but good is worded CHECK CONDITION; a completed good request that moved 8192
    // bytes without sense reads "done, 8192 moved".
    std::string text = completion.scsiStatus == os::kScsiStatusGood ? "done" : "CHECK CONDITION";
    if (completion.sense) text += ", " + SenseText(*completion.sense);
    return text + ", " + std::to_string(completion.transferred) + " moved";
}

class RequestLog::Handle final : public os::ScsiHandle {
public:
    Handle(std::unique_ptr<os::ScsiHandle> below, RequestLog& log, os::DevicePath path)
        : below_(std::move(below)), log_(log), path_(std::move(path)) {}

    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        // The line is written only after the request below has returned, so it carries the
        // outcome, and the number is taken then.
        const os::ScsiCompletion completion = below_->Submit(command);
        const std::string name = command.name.empty() ? "unnamed block" : std::string(command.name);
        const char* direction = command.direction == os::DataDirection::In ? "in" : "out";
        log_.line_("request " + std::to_string(++log_.requests_) + ": " + path_ + " " + name + " " +
                   direction + " " + std::to_string(command.DataLength()) +
                   " bytes: " + CompletionText(completion));
        return completion;
    }

private:
    std::unique_ptr<os::ScsiHandle> below_;
    RequestLog& log_;
    os::DevicePath path_;
};

os::OpenResult RequestLog::Open(const os::DevicePath& path, os::ShareMode mode) {
    os::OpenResult opened = Below().Open(path, mode);
    // Failed opens are logged too; only a handle that exists is wrapped, so requests on it are
    // logged.
    line_("open " + path + ": " + (opened.handle ? "done" : "failed: " + ErrorText(opened.errorCode)));
    if (opened.handle) {
        opened.handle = std::make_unique<Handle>(std::move(opened.handle), *this, path);
    }
    return opened;
}

}  // namespace kxt::setup
