/*
 * Wraps the pass-through, listing and notice interfaces so that each open, command, listing and
 * drained notice is appended to one Recording owned by the Recorder, under one mutex. Listings and
 * notices store how many requests had been recorded when they arrived, which places them within
 * the request sequence. Serials are hashed as each listing is added, so KeepSerials must come
 * before the first listing for it to apply to that listing. Snapshot copies the whole recording
 * under the lock, and WriteTo turns that copy into text and hands it to the file writer.
 */
#include "recording/Recorder.h"

#include <sys/utsname.h>

#include <algorithm>

#include "os/Sha256.h"

namespace kxt::recording {
namespace {

// Enough of the digest to tell devices apart, not enough to matter to anyone
// guessing a serial number from it.
constexpr std::size_t kSerialHashDigits = 16;

// Gives empty text when uname fails, so a recording is still made without the release.
std::string KernelRelease() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return {};
    }
    return names.release;
}

// An empty serial stays empty. Any other serial becomes "sha256:" followed by the first 16 hex
// digits of the digest of its bytes, so the same serial gives the same text in every recording.
std::string HiddenSerial(const std::string& serial) {
    if (serial.empty()) {
        return serial;
    }
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(serial.data()), serial.size());
    return "sha256:" + os::Sha256Hex(bytes).substr(0, kSerialHashDigits);
}

}  // namespace

// Only the kernel release is filled here; every other field waits for Describe, SetCommand and the
// Add calls.
Recorder::Recorder() {
    recording_.kernel = KernelRelease();
}

void Recorder::KeepSerials(bool keep) {
    const std::scoped_lock lock(mutex_);
    recording_.serialsKept = keep;
}

void Recorder::Describe(std::string program, std::string versionText, bool standInImages,
                        bool emulated) {
    const std::scoped_lock lock(mutex_);
    recording_.program = std::move(program);
    recording_.versionText = std::move(versionText);
    recording_.standInImages = standInImages;
    recording_.emulated = emulated;
}

void Recorder::SetCommand(std::vector<std::string> command) {
    const std::scoped_lock lock(mutex_);
    recording_.command = std::move(command);
}

void Recorder::AddListing(os::InterfaceKind kind, std::vector<os::ListedInterface> interfaces) {
    const std::scoped_lock lock(mutex_);
    // The flag is read at this moment, so listings added before a later KeepSerials call keep
    // whatever form they were given then.
    if (!recording_.serialsKept) {
        for (os::ListedInterface& interface : interfaces) {
            interface.serial = HiddenSerial(interface.serial);
        }
    }
    // requests.size() at this moment is how many requests precede this listing, which lets a
    // reader interleave listings with requests.
    recording_.listings.push_back({kind, recording_.requests.size(), std::move(interfaces)});
}

void Recorder::AddRequest(RecordedRequest request) {
    const std::scoped_lock lock(mutex_);
    recording_.requests.push_back(std::move(request));
}

void Recorder::AddNotice(std::uint32_t code) {
    const std::scoped_lock lock(mutex_);
    // Like a listing, the notice is placed after however many requests had been recorded when it
    // was drained.
    recording_.notices.push_back({recording_.requests.size(), code});
}

void Recorder::End(RecordedEnding ending) {
    const std::scoped_lock lock(mutex_);
    recording_.ending = std::move(ending);
}

// Returns a copy, so the caller can format or write it without holding the lock while other
// threads keep adding.
Recording Recorder::Snapshot() const {
    const std::scoped_lock lock(mutex_);
    return recording_;
}

os::Result Recorder::WriteTo(os::FileWriter& files, const std::filesystem::path& file) const {
    const std::string text = RecordingToText(Snapshot());
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (os::Result written = files.Write(file, bytes); !written) {
        return std::move(written).Within("saving the recording");
    }
    return os::Result::Success();
}

class RecordingPassThrough::Handle final : public os::ScsiHandle {
public:
    Handle(std::unique_ptr<os::ScsiHandle> below, os::DevicePath path, Recorder& recorder,
           os::Clock& clock)
        : below_(std::move(below)), path_(std::move(path)), recorder_(recorder), clock_(clock) {}

    // The data out is copied before the command goes below and the data in after it returns, so
    // each buffer is recorded as it stood when it mattered. Only the buffer of the command's own
    // direction is kept. The elapsed time is the clock's difference around the lower Submit alone.
    os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
        RecordedRequest request;
        request.device = path_;
        request.name = std::string(command.name);
        request.cdb.assign(command.cdb.begin(), command.cdb.end());
        request.direction = command.direction;
        request.length = command.DataLength();
        request.timeoutSeconds = command.timeoutSeconds;
        if (command.direction == os::DataDirection::Out) {
            request.dataOut.assign(command.dataOut.begin(), command.dataOut.end());
        }
        const auto start = clock_.Now();
        request.completion = below_->Submit(command);
        request.milliseconds = (clock_.Now() - start).count();
        if (command.direction == os::DataDirection::In) {
            request.dataIn.assign(command.dataIn.begin(), command.dataIn.end());
        }
        // The completion is copied out before the request is moved into the recorder, because the
        // moved-from request is not read again.
        const os::ScsiCompletion completion = request.completion;
        recorder_.AddRequest(std::move(request));
        return completion;
    }

private:
    std::unique_ptr<os::ScsiHandle> below_;
    os::DevicePath path_;
    Recorder& recorder_;
    os::Clock& clock_;
};

os::OpenResult RecordingPassThrough::Open(const os::DevicePath& path, os::ShareMode mode) {
    os::OpenResult opened = Below().Open(path, mode);
    RecordedRequest open;
    open.kind = RequestKind::Open;
    open.device = path;
    open.mode = mode;
    // A failed open records its errno; a successful one records 0, whatever errorCode the result
    // holds.
    open.completion.errorCode = opened.handle ? 0 : opened.errorCode;
    recorder_.AddRequest(std::move(open));
    // Only a real handle is wrapped, so every command later sent through it is recorded under this
    // path.
    if (opened.handle) {
        opened.handle = std::make_unique<Handle>(std::move(opened.handle), path, recorder_, clock_);
    }
    return opened;
}

std::vector<os::DevicePath> RecordingListing::List(os::InterfaceKind kind) {
    std::vector<os::DevicePath> paths;
    // Goes through Describe, so the listing is recorded once with full detail even when the caller
    // asks only for paths.
    for (os::ListedInterface& interface : Describe(kind)) {
        paths.push_back(std::move(interface.path));
    }
    return paths;
}

std::vector<os::ListedInterface> RecordingListing::Describe(os::InterfaceKind kind) {
    std::vector<os::ListedInterface> interfaces = below_.Describe(kind);
    // AddListing takes its vector by value, so the recorder gets a copy and hashes serials there.
    // The caller still receives the serials unchanged.
    recorder_.AddListing(kind, interfaces);
    return interfaces;
}

std::vector<std::uint32_t> RecordingNotices::Drain() {
    // Each code is recorded in the order drained, and the codes are returned unchanged.
    std::vector<std::uint32_t> codes = below_->Drain();
    for (const std::uint32_t code : codes) {
        recorder_.AddNotice(code);
    }
    return codes;
}

}  // namespace kxt::recording
