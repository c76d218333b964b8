/*
 * Drives a MassStorageUnit with hand-built CBWs and checks each CommandOutcome: the data-in bytes,
 * whether the in pipe stalls, the CSW status and residue, and the sense that a following REQUEST
 * SENSE reports. Most tests put an emulated chip, loaded from scenario text, behind the unit
 * through a shared bus handle, so the bus log and the chip's flash show what actually reached the
 * device. The last group calls ReplyFromChip directly, to show how each kind of platform
 * completion becomes a pass, or a failure with sense.
 */
#include "gadget/MassStorageUnit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "emulator/Scenario.h"

namespace kxt::gadget {
namespace {

using Block = std::vector<std::uint8_t>;

// The tag is fixed because no test in this file matches replies by tag; the command block is
// copied to the front of the CBW's block array.
Cbw MakeCbw(DataPhase phase, std::uint32_t length, const Block& block) {
    Cbw cbw;
    cbw.tag = 0x5A5A0001;
    cbw.phase = phase;
    cbw.dataTransferLength = length;
    cbw.commandBlockLength = static_cast<std::uint8_t>(block.size());
    std::copy(block.begin(), block.end(), cbw.commandBlock.begin());
    return cbw;
}

// The CSW status is byte 12 and the residue is bytes 8 to 11, little-endian: bytes 18 00 00 00
// read as 24.
CswStatus StatusOf(const CommandOutcome& outcome) { return static_cast<CswStatus>(outcome.csw[12]); }
std::uint32_t ResidueOf(const CommandOutcome& outcome) {
    // Only the top byte is cast before shifting; the lower ones promote to int, and a byte shifted
    // into bit 31 of an int could overflow.
    return outcome.csw[8] | outcome.csw[9] << 8 | outcome.csw[10] << 16 |
           static_cast<std::uint32_t>(outcome.csw[11]) << 24;
}

// One scenario device behind the unit, as kxtfw-gadget sets it up.
class UnitOnEmulatedChip : public ::testing::Test {
protected:
    // Builds the scenario from one device's JSON and takes the first device listed. A
    // MassStorageUnit with a blank medium of that chip's interface is put in front of the device's
    // handle. If the open fails, ASSERT_TRUE returns from Load only, leaving unit_ null.
    void Load(const std::string& device) {
        emulator::LoadScenarioText(R"({"devices": [)" + device + "]}", "unit test", ".", bus_);
        emulated_ = bus_.Devices().front();
        handle_ = bus_.Open(emulated_->path, os::ShareMode::Shared).handle;
        ASSERT_TRUE(handle_);
        unit_ = std::make_unique<MassStorageUnit>(
            BlankMedium(emulated_->chip.GetPersonality().interface), *handle_);
    }
    CommandOutcome Run(DataPhase phase, std::uint32_t length, const Block& block,
                       const Block& dataOut = {}) {
        return unit_->Handle(MakeCbw(phase, length, block), dataOut);
    }
    // Asks for 18 bytes of fixed-format sense and takes byte 2 as it stands, then the additional
    // code and qualifier from bytes 12 and 13.
    os::SenseCode RequestSense() {
        const CommandOutcome outcome = Run(DataPhase::In, 18, {0x03, 0, 0, 0, 18, 0});
        EXPECT_EQ(StatusOf(outcome), CswStatus::Passed);
        EXPECT_EQ(outcome.dataIn.size(), 18U);
        return {outcome.dataIn.at(2), outcome.dataIn.at(12), outcome.dataIn.at(13)};
    }

    // clock_ is declared before bus_ because bus_ is built from it, and members are constructed in
    // declaration order.
    emulator::VirtualClock clock_;
    emulator::EmulatedBus bus_{clock_};
    emulator::EmulatedDevice* emulated_ = nullptr;
    std::unique_ptr<os::ScsiHandle> handle_;
    std::unique_ptr<MassStorageUnit> unit_;
};

// The kernel's 6-byte INQUIRY: the chip answers it, padded to the length of its
// own command blocks, with its texts and the peripheral type of its interface.
void ExpectInquiryAnswer(const CommandOutcome& outcome, const emulator::EmulatedBus& bus,
                         std::uint8_t type) {
    // The reply is the full 36 bytes even though the unit widened the command block for the chip;
    // the log check shows exactly one Inquiry reached the chip, with a 12-byte block.
    ASSERT_EQ(outcome.dataIn.size(), 36U);
    EXPECT_EQ(outcome.dataIn[0], type);
    // Bytes 8 to 13 are the start of the standard vendor field, taken from the chip's own answer.
    EXPECT_EQ(std::string(outcome.dataIn.begin() + 8, outcome.dataIn.begin() + 14), "Kavrix");
    EXPECT_EQ(StatusOf(outcome), CswStatus::Passed);
    EXPECT_EQ(ResidueOf(outcome), 0U);
    EXPECT_FALSE(outcome.stallIn);
    const auto logged = emulator::CommandsNamed(bus.Log(), "Inquiry");
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].cdbLength, 12U);
}

// The allocation length in byte 4 is 36, matching the transfer length the tests pass with this
// block.
const Block kKernelInquiry{0x12, 0, 0, 0, 36, 0};

TEST_F(UnitOnEmulatedChip, TheKernelsInquiryOfADiskGetsTheChipsTexts) {
    Load(R"({"chip": "kxt850"})");
    ExpectInquiryAnswer(Run(DataPhase::In, 36, kKernelInquiry), bus_, 0x00);
}

TEST_F(UnitOnEmulatedChip, TheKernelsInquiryOfACdRomGetsItsPeripheralType) {
    Load(R"({"chip": "kxt850", "interface": "cdrom"})");
    ExpectInquiryAnswer(Run(DataPhase::In, 36, kKernelInquiry), bus_, 0x05);
}

TEST_F(UnitOnEmulatedChip, AShorterReplyEndsWithAStallAndTheResidue) {
    Load(R"({"chip": "kxt850"})");
    // The host allows 64 bytes and the chip sends 40. The unit returns those 40 and stalls the in
    // pipe because the transfer ended short. It reports a residue of 64 - 40 = 24, and the status
    // is still Passed.
    const CommandOutcome outcome = Run(DataPhase::In, 64, {0x12, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(outcome.dataIn.size(), 40U);
    EXPECT_EQ(std::string(outcome.dataIn.begin() + 36, outcome.dataIn.end()), "k850");
    EXPECT_TRUE(outcome.stallIn);
    EXPECT_EQ(StatusOf(outcome), CswStatus::Passed);
    EXPECT_EQ(ResidueOf(outcome), 24U);
}

TEST_F(UnitOnEmulatedChip, ACommandTheChipDoesNotAnswerIsAnIllegalRequestWithSense) {
    Load(R"({"chip": "kxt850"})");
    // The chip does not answer this vendor block, so no data moves, the whole 16 bytes stay as
    // residue, and kInvalidCommand becomes the pending sense.
    const CommandOutcome outcome = Run(DataPhase::In, 16, {0xFF, 0x04, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(outcome.dataIn.empty());
    EXPECT_TRUE(outcome.stallIn);
    EXPECT_EQ(StatusOf(outcome), CswStatus::Failed);
    EXPECT_EQ(ResidueOf(outcome), 16U);
    EXPECT_EQ(RequestSense(), sense::kInvalidCommand);
    EXPECT_EQ(RequestSense(), sense::kNoSense) << "the sense is reported once";
}

// It is a passing TEST UNIT READY, not only a REQUEST SENSE, that clears the sense left by the
// earlier failure.
TEST_F(UnitOnEmulatedChip, APassingCommandClearsTheSenseOfAnEarlierFailure) {
    Load(R"({"chip": "kxt850"})");
    Run(DataPhase::None, 0, {0xFF, 0x04, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(StatusOf(Run(DataPhase::None, 0, {0x00, 0, 0, 0, 0, 0})), CswStatus::Passed);
    EXPECT_EQ(RequestSense(), sense::kNoSense);
}

TEST_F(UnitOnEmulatedChip, APlannedFaultBecomesACheckConditionAndTheNextReadPasses) {
    // The fault with occurrence 1 fails only the first ReadFlashBlock; the same read sent again
    // passes and returns the region written at offset 0.
    Load(R"({"chip": "kxt850", "flash": {"regions": [{"offset": 0, "text": "KAVRIX"}]},
            "faults": [{"kind": "fail", "command": "ReadFlashBlock", "occurrence": 1}]})");
    const Block read{0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xFA};
    const CommandOutcome refused = Run(DataPhase::In, 512, read);
    EXPECT_EQ(StatusOf(refused), CswStatus::Failed);
    EXPECT_EQ(ResidueOf(refused), 512U);
    EXPECT_EQ(RequestSense(), sense::kInvalidCommand);

    const CommandOutcome passed = Run(DataPhase::In, 512, read);
    EXPECT_EQ(StatusOf(passed), CswStatus::Passed);
    ASSERT_EQ(passed.dataIn.size(), 512U);
    EXPECT_EQ(std::string(passed.dataIn.begin(), passed.dataIn.begin() + 6), "KAVRIX");
}

TEST_F(UnitOnEmulatedChip, ARejectedReadIsACheckConditionWithTheChipsSense) {
    // A rejected command carries the chip's own sense, and the host gets that sense unchanged
    // instead of kInvalidCommand.
    Load(R"({"chip": "kxt850", "faults": [{"kind": "reject", "command": "ReadFlashBlock"}]})");
    const CommandOutcome outcome =
        Run(DataPhase::In, 512, {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0xFA});
    EXPECT_TRUE(outcome.dataIn.empty());
    EXPECT_TRUE(outcome.stallIn);
    EXPECT_EQ(StatusOf(outcome), CswStatus::Failed);
    EXPECT_EQ(ResidueOf(outcome), 512U);
    EXPECT_EQ(RequestSense(), (os::SenseCode{0x05, 0x24, 0x00}));
}

TEST_F(UnitOnEmulatedChip, AChipThatHangsOrResetsMidwayGivesNoAnswer) {
    // A hang and a reset both leave the host with no CSW at all. Only the reset takes the device
    // off the bus, as the change listener shows.
    Load(R"({"chip": "kxt850", "faults": [{"kind": "hang", "command": "ReadFlashStatus"},
                                          {"kind": "reset", "command": "WriteFlashBlock"}]})");
    std::vector<emulator::DeviceChange> changes;
    bus_.SetChangeListener([&changes](const os::DevicePath&, emulator::DeviceChange change) {
        changes.push_back(change);
    });
    const CommandOutcome hung = Run(DataPhase::In, 2, {0xFF, 0x04, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(hung.silent);
    EXPECT_TRUE(hung.dataIn.empty());
    EXPECT_TRUE(changes.empty());

    const CommandOutcome reset = Run(DataPhase::Out, 4096, {0xDF, 0x02, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0xFB},
                                     Block(4096, 0x5A));
    EXPECT_TRUE(reset.silent);
    EXPECT_EQ(changes, std::vector{emulator::DeviceChange::Removal});
    // The listener captures a local vector by reference, while bus_ lives on in the fixture, so
    // the listener is cleared before the vector goes out of scope.
    bus_.SetChangeListener({});
}

TEST_F(UnitOnEmulatedChip, DataOutReachesTheChipsFlash) {
    Load(R"({"chip": "kxt850"})");
    Block data(4096);
    // Each byte is i * 7 + 3 truncated to 8 bits, so neighbouring bytes differ and a shifted or
    // partial write would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Erase the large block at 0x1000, then program it.
    const Block write{0xDF, 0x02, 0x00, 0x10, 0x00, 0, 0, 0, 0x00, 0x10, 0x00, 0xFB};
    const CommandOutcome outcome = Run(DataPhase::Out, 4096, write, data);
    EXPECT_EQ(StatusOf(outcome), CswStatus::Passed);
    EXPECT_EQ(ResidueOf(outcome), 0U);
    // The flash is compared from offset 0x1000 for the 4096 bytes that were sent.
    const auto flash = emulated_->chip.Flash().Bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1000));
}

TEST_F(UnitOnEmulatedChip, DataTheDeviceDoesNotExpectIsAPhaseError) {
    Load(R"({"chip": "kxt850"})");
    // READ CAPACITY with no data phase, and with data-out.
    const Block readCapacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(StatusOf(Run(DataPhase::None, 0, readCapacity)), CswStatus::PhaseError);
    EXPECT_EQ(StatusOf(Run(DataPhase::Out, 8, readCapacity, Block(8))), CswStatus::PhaseError);
    // An allocation length beyond the host's transfer length.
    const CommandOutcome excess = Run(DataPhase::In, 2, {0x1A, 0, 0x3F, 0, 192, 0});
    EXPECT_EQ(StatusOf(excess), CswStatus::PhaseError);
    EXPECT_EQ(excess.dataIn.size(), 2U);
}

TEST_F(UnitOnEmulatedChip, ATransferBeyondTheLimitIsRefusedBeforeTheChip) {
    Load(R"({"chip": "kxt850"})");
    // A transfer one byte over kMaxTransferLength is refused by the unit itself. The empty bus log
    // shows the chip never saw it, and the sense names an invalid CDB field.
    const CommandOutcome outcome =
        Run(DataPhase::In, kMaxTransferLength + 1, {0xDF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA});
    EXPECT_EQ(StatusOf(outcome), CswStatus::Failed);
    EXPECT_TRUE(outcome.dataIn.empty());
    EXPECT_TRUE(bus_.Log().empty());
    EXPECT_EQ(RequestSense(), sense::kInvalidFieldInCdb);
}

// One row: the platform's completion, whether the host should see a pass, the sense expected on
// failure, and how many data-in bytes the reply keeps.
struct CompletionCase {
    const char* name;
    os::ScsiCompletion completion;
    bool passed;
    os::SenseCode sense;
    std::size_t dataIn;
};

class ChipCompletions : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(ChipCompletions, BecomeWhatTheHostLearns) {
    const CompletionCase& c = GetParam();
    // The 16-byte buffer gives the command's data-in room, and the size of reply.dataIn shows how
    // much of it the reply keeps.
    std::vector<std::uint8_t> buffer(16, 0xAB);
    const Block block{0xE0, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    os::ScsiCommand command;
    command.cdb = block;
    command.direction = os::DataDirection::In;
    command.dataIn = buffer;
    const CommandReply reply = ReplyFromChip(command, c.completion);
    EXPECT_EQ(reply.passed, c.passed);
    // Sense is compared only on failure, because the rows that pass leave it at its default.
    if (!c.passed) {
        EXPECT_EQ(reply.sense, c.sense);
    }
    EXPECT_EQ(reply.dataIn.size(), c.dataIn);
}

constexpr os::SenseCode kChipSense{0x05, 0x24, 0x00};

os::ScsiCompletion Completion(bool completed, int error, std::int32_t transferred,
                              std::uint8_t status = os::kScsiStatusGood,
                              std::optional<os::SenseCode> sense = std::nullopt) {
    os::ScsiCompletion completion;
    completion.completed = completed;
    completion.errorCode = error;
    completion.transferred = transferred;
    completion.scsiStatus = status;
    completion.sense = sense;
    return completion;
}

// The reply's data is the transferred count clamped to the 16-byte buffer, and a negative count
// gives none: 99 keeps 16, and -5 keeps 0. A completion that did not complete fails with
// kInvalidCommand whatever its error code, and so does a check condition without sense. A check
// condition with sense passes the chip's sense through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChipCompletions,
    ::testing::Values(
        CompletionCase{"Answered", Completion(true, 0, 16), true, {}, 16},
        CompletionCase{"Short", Completion(true, 0, 12), true, {}, 12},
        CompletionCase{"MoreThanAsked", Completion(true, 0, 99), true, {}, 16},
        CompletionCase{"NegativeLength", Completion(true, 0, -5), true, {}, 0},
        CompletionCase{"NotAnswered", Completion(false, EIO, 0), false, sense::kInvalidCommand, 0},
        CompletionCase{"RefusedByThePlatform", Completion(false, EPERM, 0), false, sense::kInvalidCommand, 0},
        CompletionCase{"CheckConditionWithSense",
                       Completion(true, 0, 0, os::kScsiStatusCheckCondition, kChipSense), false, kChipSense, 0},
        CompletionCase{"CheckConditionWithoutSense",
                       Completion(true, 0, 0, os::kScsiStatusCheckCondition), false,
                       sense::kInvalidCommand, 0}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::gadget
