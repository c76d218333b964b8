/*
 * Runs the privileged helper as a child over a socket pair and passes one request and its reply at
 * a time, under one mutex. Send starts the helper lazily, writes the encoded request and reads a
 * single reply in Exchange. When the stream ends, Ended reaps the child and tells a pkexec refusal
 * before the first reply, kept in refusal_ for every later request, from a helper that died and is
 * restarted on demand. RaiseToUpdateRights switches the launch command once per client and may
 * start the update helper at once to ask for its authorisation.
 */
#include "os/linux/HelperClient.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/linux/HelperChannel.h"

// The child is given this process's environment through posix_spawn.
extern char** environ;

namespace kxt::os::linux_impl {
namespace {

using helper_protocol::Refusal;
using helper_protocol::Reply;
using helper_protocol::Request;

// pkexec's exit statuses when it did not run the program.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

// Renders a waitpid status for messages: a helper that exited with 3 gives "exit status 3", one
// killed by signal 9 gives "signal 9".
std::string DescribeEnd(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// The reason begins with kAuthorisationRefused, and the errno is EKEYREJECTED.
Reply AuthorisationRefusal(const std::string& detail) {
    return Refusal(EKEYREJECTED, std::string(kAuthorisationRefused) + ": " + detail);
}

// The helper's standard input and output, and nothing else of ours, go to the child.
class SpawnActions {
public:
    explicit SpawnActions(int childEnd) {
        posix_spawn_file_actions_init(&actions_);
        // dup2 onto descriptors 0 and 1 gives copies without close-on-exec, so the child's end
        // survives the exec while the pair's own descriptors, opened close-on-exec, do not.
        posix_spawn_file_actions_adddup2(&actions_, childEnd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, childEnd, STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

// The length of the bridge's command blocks.
constexpr std::size_t kNothingLength = 12;

std::vector<std::string> InstalledHelperLaunch(HelperRights rights) {
    return {KXT_PKEXEC_PATH, KXT_HELPER_INSTALL_PATH,
            rights == HelperRights::ReadOnly ? "--read-only" : "--update"};
}

HelperClient::HelperClient()
    : HelperClient(InstalledHelperLaunch(HelperRights::ReadOnly),
                   InstalledHelperLaunch(HelperRights::Update)) {}

HelperClient::HelperClient(std::vector<std::string> launch) : HelperClient(launch, launch) {}

HelperClient::HelperClient(std::vector<std::string> readOnlyLaunch,
                           std::vector<std::string> updateLaunch)
    : launch_(std::move(readOnlyLaunch)), updateLaunch_(std::move(updateLaunch)) {}

HelperClient::~HelperClient() {
    Stop();
}

// Relative arguments such as "--update" are not checked; an empty launch means no helper.
bool HelperClient::Available() const {
    return !launch_.empty() && std::ranges::all_of(launch_, [](const std::string& argument) {
               return !argument.starts_with('/') || ::access(argument.c_str(), X_OK) == 0;
           });
}

Reply HelperClient::Send(const Request& request) {
    std::lock_guard lock(mutex_);
    // Once set, the refusal answers every request without starting a helper; only
    // RaiseToUpdateRights clears it.
    if (!refusal_.empty()) {
        return AuthorisationRefusal(refusal_);
    }
    const std::optional<std::vector<std::uint8_t>> frame = helper_protocol::EncodeRequest(request);
    if (!frame) {
        return Refusal(EINVAL, "the request exceeds what the helper protocol carries");
    }
    // On failure Start has set refusal_, so this request and all later ones get the same refusal.
    if (!socket_.Valid() && !Start()) {
        return AuthorisationRefusal(refusal_);
    }
    // The requested length bounds how much data the reply may carry.
    return Exchange(*frame, request.dataInLength);
}

std::string HelperClient::RaiseToUpdateRights(bool askNow) {
    std::lock_guard lock(mutex_);
    // Only the first call switches rights; later calls report the state and start nothing.
    if (raised_) {
        return refusal_.empty() ? std::string() : AuthorisationRefusal(refusal_).reason;
    }
    raised_ = true;
    Stop();  // the read-only helper, if one runs
    launch_ = updateLaunch_;
    refusal_.clear();  // another action: its own question
    // Without askNow the next Send starts the update helper, and its authorisation is asked for
    // then.
    if (!askNow) {
        return {};
    }
    if (!Start()) {
        return AuthorisationRefusal(refusal_).reason;
    }
    // A block of zeros, none of the bridge's commands: the helper refuses it on its
    // face, before it looks at any device, and its answer shows that it runs, that
    // is, that the update was authorised.
    Request nothing;
    nothing.node = "/dev/null";
    nothing.commandBlock.assign(kNothingLength, 0);
    const std::optional<std::vector<std::uint8_t>> frame = helper_protocol::EncodeRequest(nothing);
    // No data is expected for this probe, so any data in the reply makes it Broken.
    const Reply reply = Exchange(*frame, 0);
    // An EINVAL refusal can only come from a helper that ran and judged the block; a pkexec
    // refusal comes back through Ended as EKEYREJECTED and its reason is returned.
    if (reply.refused && reply.completion.errorCode == EINVAL) {
        return {};
    }
    return reply.reason;
}

bool HelperClient::Start() {
    if (launch_.empty()) {
        refusal_ = "no command starts the privileged helper";
        return false;
    }
    int ends[2];
    // Close-on-exec keeps both ends out of any other child this process runs.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        refusal_ = std::string("the privileged helper cannot be started: ") + std::strerror(errno);
        return false;
    }
    UniqueFd ours(ends[0]);
    // theirs closes when Start returns, leaving the child the only holder, so our reads see end of
    // input once the helper exits instead of blocking.
    UniqueFd theirs(ends[1]);
    std::vector<char*> argv;
    // argv points into launch_'s strings, which must stay unchanged until posix_spawn returns; the
    // mutex held by the callers covers that.
    for (std::string& argument : launch_) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const SpawnActions actions(theirs.Get());
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    const int error = ::posix_spawn(&pid, argv[0], actions.Get(), nullptr, argv.data(), environ);
    if (error != 0) {
        // posix_spawn returns its error instead of setting errno.
        refusal_ = launch_[0] + " cannot be started: " + std::strerror(error);
        return false;
    }
    pid_ = pid;
    socket_ = std::move(ours);
    // A fresh helper has not answered, so an exit of 126 or 127 before its first reply counts as a
    // pkexec refusal.
    answered_ = false;
    return true;
}

Reply HelperClient::Exchange(std::span<const std::uint8_t> frame, std::size_t dataInLength) {
    // A failed write means the helper is gone; Ended reaps it to learn why.
    if (helper_protocol::WriteFrame(socket_.Get(), frame) != 0) {
        return Ended();
    }
    const helper_protocol::FrameRead read = helper_protocol::ReadFrame(socket_.Get());
    if (read.status == helper_protocol::ReadStatus::EndOfInput ||
        read.status == helper_protocol::ReadStatus::Truncated ||
        read.status == helper_protocol::ReadStatus::Failed) {
        return Ended();
    }
    if (read.status == helper_protocol::ReadStatus::Malformed) {
        return Broken(read.reason);
    }
    // Only this side sends requests, so a request coming back breaks the protocol.
    if (read.header.type != helper_protocol::FrameType::Reply) {
        return Broken("the helper sent a request");
    }
    helper_protocol::Decoded<Reply> reply = helper_protocol::DecodeReply(read.payload);
    if (!reply.value) {
        return Broken(reply.error);
    }
    // The reply may not bring more data than the caller made room for.
    if (reply.value->dataIn.size() > dataInLength) {
        return Broken("the helper returned more data than was asked for");
    }
    answered_ = true;
    return std::move(*reply.value);
}

// The helper closed its output: why it ended decides what the request gets.
Reply HelperClient::Ended() {
    // Stop clears answered_, so it is read first.
    const bool answeredBefore = answered_;
    const int status = Stop();
    // pkexec exiting 126 before any reply gives "the authentication was dismissed" and sticks for
    // the run; the same status after the helper had answered is treated as a crash, EIO, and the
    // next request starts a new helper.
    const bool pkexecRefused = WIFEXITED(status) && (WEXITSTATUS(status) == kPkexecDismissed ||
                                                     WEXITSTATUS(status) == kPkexecRefused);
    if (!answeredBefore && pkexecRefused) {
        refusal_ = WEXITSTATUS(status) == kPkexecDismissed
                       ? "the authentication was dismissed"
                       : "the system did not authorise the helper (pkexec " + DescribeEnd(status) + ")";
        return AuthorisationRefusal(refusal_);
    }
    return Refusal(EIO, "the privileged helper ended (" + DescribeEnd(status) + ")");
}

// A helper that no longer speaks the protocol is ended; the next request starts
// a new one.
Reply HelperClient::Broken(const std::string& why) {
    Stop();
    return Refusal(EPROTO, "the privileged helper's reply cannot be read: " + why);
}

int HelperClient::Stop() {
    // Closing our end first ends the helper's input so that it exits and the waitpid below
    // returns.
    socket_.Reset();
    answered_ = false;
    // With no child to reap the status is 0, which no WIFEXITED check takes for 126 or 127.
    if (pid_ < 0) {
        return 0;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

}  // namespace kxt::os::linux_impl
