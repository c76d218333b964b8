/*
 * Serve checks the command block against the rights first and the node second, so a refused
 * request never opens a node; an allowed one is opened, submitted once and closed before the reply
 * is built.
 */
#include "helper/RequestService.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper/CommandCheck.h"

namespace kxt::helper {

using os::linux_impl::helper_protocol::Refusal;
using os::linux_impl::helper_protocol::Reply;
using os::linux_impl::helper_protocol::Request;

RequestService::RequestService(os::ScsiPassThrough& scsi, NodeCheck checkNode, Rights rights)
    : scsi_(scsi), checkNode_(std::move(checkNode)), rights_(rights) {}

Reply RequestService::Serve(const Request& request) {
    const CommandVerdict verdict = CheckCommand(request, rights_);
    if (!verdict.Allowed()) {
        return Refusal(EINVAL, verdict.refusal);
    }
    const os::linux_impl::ListedNodeCheck node = checkNode_(request.node);
    if (!node.Listed()) {
        return Refusal(node.errorCode, node.reason);
    }

    Reply reply;
    os::OpenResult opened = scsi_.Open(request.node, request.mode);
    // A failed open is answered as a reply carrying the error and the node's name, with no data,
    // not as a refusal.
    if (!opened.handle) {
        reply.completion.errorCode = opened.errorCode;
        reply.reason = request.node + ": " + std::strerror(opened.errorCode);
        return reply;
    }
    // Sized to the length the request asks for, which the command check has already bounded.
    std::vector<std::uint8_t> dataIn(request.dataInLength);
    os::ScsiCommand command;
    command.cdb = request.commandBlock;
    // What the check found the bytes to be; the client names nothing it sends.
    command.name = verdict.command;
    command.direction = request.direction;
    command.dataIn = dataIn;
    command.dataOut = request.dataOut;
    command.timeoutSeconds = verdict.timeoutSeconds;
    reply.completion = opened.handle->Submit(command);
    opened.handle.reset();

    // The bytes the device transferred, however oddly it counts them.
    const std::int32_t transferred =
        std::clamp<std::int32_t>(reply.completion.transferred, 0,
                                 static_cast<std::int32_t>(dataIn.size()));
    // A count outside the buffer is clamped: -4 gives 0, and 600 with a 512-byte buffer gives 512.
    dataIn.resize(static_cast<std::size_t>(transferred));
    reply.dataIn = std::move(dataIn);
    return reply;
}

}  // namespace kxt::helper
