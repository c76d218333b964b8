/*
 * Runs one bulk-only command through the logical unit. Handle first clears stale sense, then
 * Execute answers REQUEST SENSE and the standard commands itself and forwards the rest to the
 * chip, where ReplyFromChip maps the completion into a reply. The reply's direction and length
 * then go through DecideTransport with the CBW, which gives the bytes to send, whether bulk-in
 * stalls and the CSW. A chip that gives no answer ends the command with no CSW at all.
 */
#include "gadget/MassStorageUnit.h"

#include <algorithm>
#include <cerrno>

namespace kxt::gadget {
namespace {

constexpr std::size_t kChipCommandBlockLength = 12;

// Data-in is checked first; a reply that moved no bytes states no data phase, whatever the CBW
// announced.
DeviceIntent IntentOf(const CommandReply& reply) {
    if (!reply.dataIn.empty()) {
        return {DataPhase::In, static_cast<std::uint32_t>(reply.dataIn.size()), reply.passed};
    }
    if (reply.dataOutTaken > 0) {
        return {DataPhase::Out, reply.dataOutTaken, reply.passed};
    }
    return {DataPhase::None, 0, reply.passed};
}

}  // namespace

CommandReply ReplyFromChip(const os::ScsiCommand& command, const os::ScsiCompletion& completion) {
    // A hung or vanished chip gives NoAnswer, which Handle turns into a silent outcome.
    if (completion.errorCode == ETIMEDOUT || completion.errorCode == ENODEV) {
        return CommandReply::NoAnswer();
    }
    if (!completion.completed || completion.errorCode != 0) {
        return CommandReply::CheckCondition(sense::kInvalidCommand);
    }
    // The count is clamped into 0..DataLength, so 600 reported on a 512-byte read keeps 512, and a
    // negative count keeps none.
    const auto moved = static_cast<std::size_t>(std::clamp<std::int64_t>(
        completion.transferred, 0, static_cast<std::int64_t>(command.DataLength())));
    CommandReply reply;
    reply.passed = completion.scsiStatus == os::kScsiStatusGood;
    if (!reply.passed) {
        reply.sense = completion.sense.value_or(sense::kInvalidCommand);
    }
    if (command.direction == os::DataDirection::In) {
        reply.dataIn.assign(command.dataIn.begin(), command.dataIn.begin() + static_cast<std::ptrdiff_t>(moved));
    } else {
        reply.dataOutTaken = static_cast<std::uint32_t>(moved);
    }
    return reply;
}

bool ReachesChip(std::span<const std::uint8_t> block, const Medium& medium) {
    return !block.empty() && block[0] != kRequestSense && !AnswerStandardCommand(block, medium);
}

CommandOutcome MassStorageUnit::Handle(const Cbw& cbw, std::span<const std::uint8_t> dataOut) {
    // Any command but REQUEST SENSE drops the kept sense, so REQUEST SENSE reports only the
    // failure of the command just before it.
    const bool requestSense = cbw.commandBlock[0] == kRequestSense;
    if (!requestSense) {
        pendingSense_.reset();
    }
    CommandReply reply = Execute(cbw, dataOut);
    if (!reply.answered) {
        // Silent, with an empty CSW: the host gets no status for this command.
        return CommandOutcome{{}, false, {}, true};
    }
    if (!reply.passed) {
        pendingSense_ = reply.sense;
    }
    const TransportOutcome transport = DecideTransport(cbw, IntentOf(reply));
    CommandOutcome outcome;
    outcome.dataIn = std::move(reply.dataIn);
    // Cuts or zero-pads the data to the length the transport decided to send.
    outcome.dataIn.resize(transport.sendLength);
    outcome.stallIn = transport.stallIn;
    outcome.csw = BuildCsw(cbw.tag, transport.residue, transport.status);
    return outcome;
}

CommandReply MassStorageUnit::Execute(const Cbw& cbw, std::span<const std::uint8_t> dataOut) {
    // Checked before anything else, so even REQUEST SENSE is refused here, and ForwardToChip never
    // allocates more than kMaxTransferLength.
    if (cbw.dataTransferLength > kMaxTransferLength) {
        return CommandReply::CheckCondition(sense::kInvalidFieldInCdb);
    }
    const auto block = cbw.CommandBlock();
    if (block[0] == kRequestSense) {
        // The sense is consumed, so a second REQUEST SENSE in a row reports no sense; byte 4 of
        // the block is passed on as the host's allocation length.
        const os::SenseCode code = pendingSense_.value_or(sense::kNoSense);
        pendingSense_.reset();
        return CommandReply::Good(FixedSenseData(code, block.size() > 4 ? block[4] : 0));
    }
    if (auto reply = AnswerStandardCommand(block, medium_)) {
        return *std::move(reply);
    }
    return ForwardToChip(cbw, dataOut);
}

CommandReply MassStorageUnit::ForwardToChip(const Cbw& cbw, std::span<const std::uint8_t> dataOut) {
    // With PaddedToTwelve, a 6- or 10-byte block goes out as 12 bytes of the CBW's zero-padded
    // field, and a 16-byte block keeps all 16.
    const std::size_t length =
        blocks_ == ChipBlocks::AsSent
            ? cbw.commandBlockLength
            : std::max<std::size_t>(cbw.commandBlockLength, kChipCommandBlockLength);
    // Sized to the host's full requested length; ReplyFromChip copies out only the bytes the chip
    // reports as transferred.
    std::vector<std::uint8_t> dataIn(cbw.phase == DataPhase::In ? cbw.dataTransferLength : 0);
    os::ScsiCommand command;
    command.cdb = std::span(cbw.commandBlock).first(length);
    // A CBW with no data phase is passed on as Out with an empty data span.
    command.direction = cbw.phase == DataPhase::In ? os::DataDirection::In : os::DataDirection::Out;
    command.dataIn = dataIn;
    command.dataOut = cbw.phase == DataPhase::Out ? dataOut : std::span<const std::uint8_t>{};
    return ReplyFromChip(command, chip_.Submit(command));
}

}  // namespace kxt::gadget
