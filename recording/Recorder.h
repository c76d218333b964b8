#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "os/DeviceChangeNotices.h"
#include "os/FileWriter.h"
#include "os/InterfaceListing.h"
#include "os/ForwardingPassThrough.h"
#include "os/ScsiPassThrough.h"
#include "recording/Recording.h"

namespace kxt::recording {

// Collects what a session saw of its devices, in order, from any thread; the front
// end writes it out when the program ends, however it ends. Serial numbers are kept
// only when asked for; otherwise each becomes a stable hash of itself, so that two
// recordings of one device still show it is the same one.
class Recorder {
public:
    Recorder();

    // Serial numbers seen from now on are kept as they are; else hashed.
    void KeepSerials(bool keep);

    // What the program is and where it runs; the kernel's release is read here.
    void Describe(std::string program, std::string versionText, bool standInImages, bool emulated);
    void SetCommand(std::vector<std::string> command);

    void AddListing(os::InterfaceKind kind, std::vector<os::ListedInterface> interfaces);
    void AddRequest(RecordedRequest request);
    void AddNotice(std::uint32_t code);
    void End(RecordedEnding ending);

    Recording Snapshot() const;
    // The document so far, through the file writer.
    os::Result WriteTo(os::FileWriter& files, const std::filesystem::path& file) const;

private:
    mutable std::mutex mutex_;
    Recording recording_;
};

// The pass-through layer that records every open and command through it, with the
// time each took on `clock`.
class RecordingPassThrough final : public os::ForwardingPassThrough {
public:
    RecordingPassThrough(os::ScsiPassThrough& below, Recorder& recorder, os::Clock& clock)
        : ForwardingPassThrough(below), recorder_(recorder), clock_(clock) {}

    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override;

private:
    class Handle;
    Recorder& recorder_;
    os::Clock& clock_;
};

// A listing that records what it saw, with what the system says of each interface.
class RecordingListing final : public os::InterfaceListing {
public:
    RecordingListing(os::InterfaceListing& below, Recorder& recorder)
        : below_(below), recorder_(recorder) {}
    std::vector<os::DevicePath> List(os::InterfaceKind kind) override;
    std::vector<os::ListedInterface> Describe(os::InterfaceKind kind) override;

private:
    os::InterfaceListing& below_;
    Recorder& recorder_;
};

// Device-change notices that are recorded as the program takes them.
class RecordingNotices final : public os::DeviceChangeNotices {
public:
    RecordingNotices(std::unique_ptr<os::DeviceChangeNotices> below, Recorder& recorder)
        : below_(std::move(below)), recorder_(recorder) {}
    int ReadyFd() const override { return below_->ReadyFd(); }
    std::vector<std::uint32_t> Drain() override;

private:
    std::unique_ptr<os::DeviceChangeNotices> below_;
    Recorder& recorder_;
};

}  // namespace kxt::recording
