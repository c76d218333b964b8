/*
 * Tests PassThroughIn, PassThroughOut and Verdict against ScriptedPassThrough, whose handle
 * records each submitted command, copies a fixed reply into the inbound buffer and returns a
 * preset completion. The cases pin the staging rules: a one-byte transfer goes out as two, and
 * inbound data reaches the caller only within its span, even after a failed request. Inbound
 * requests open the device shared and outbound ones exclusive, and each request carries the
 * timeout passed with it. A failed open submits nothing, and the handle is closed when a call
 * returns. Verdict's cases map completions, SCSI statuses and errno values to a FailureKind and a
 * reason.
 */
#include "device/PassThrough.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

// A platform double that answers every request with a fixed reply and completion,
// and remembers the request, so each staging rule can be seen in isolation.
os::ScsiCompletion Completed(std::int32_t transferred, std::uint8_t status = os::kScsiStatusGood,
                             std::optional<os::SenseCode> sense = std::nullopt) {
    // Marks the request as finished by the device with the given byte count and SCSI status; sense
    // stays empty unless a case supplies it, as RejectedWithoutSense relies on.
    os::ScsiCompletion completion;
    completion.completed = true;
    completion.transferred = transferred;
    completion.scsiStatus = status;
    completion.sense = sense;
    return completion;
}

// Leaves completed unset and carries only an errno value, the shape of a request the transport
// could not finish; Verdict maps that value to a FailureKind.
os::ScsiCompletion Failed(int error) {
    os::ScsiCompletion completion;
    completion.errorCode = error;
    return completion;
}

// Open returns no handle and the preset openError when one is set, so Submit never runs. Otherwise
// it counts the handle, and the handle's destructor uncounts it, letting a test see whether the
// device was closed by the time a call returned.
class ScriptedPassThrough final : public os::ScsiPassThrough {
public:
    struct Seen {
        os::ShareMode mode;
        os::DataDirection direction;
        std::size_t length;
        std::uint32_t timeout;
        std::vector<std::uint8_t> dataOut;
    };

    os::OpenResult Open(const os::DevicePath&, os::ShareMode mode) override {
        if (openError != 0) return {nullptr, openError};
        // lastMode is recorded at open and copied into every Seen, so a test can read the share
        // mode of each request.
        lastMode = mode;
        ++openHandles;
        return {std::make_unique<Handle>(*this), 0};
    }
    std::vector<os::DevicePath> PermissionDenials() const override { return {}; }
    bool Emulated() const override { return true; }

    std::vector<std::uint8_t> reply;
    // By default a request completes with nothing transferred, which Verdict accepts only when no
    // bytes are required.
    os::ScsiCompletion completion = Completed(0);
    int openError = 0;
    int openHandles = 0;
    int handlesOpenDuringLastSubmit = 0;
    os::ShareMode lastMode = os::ShareMode::Shared;
    std::vector<Seen> seen;

private:
    class Handle final : public os::ScsiHandle {
    public:
        explicit Handle(ScriptedPassThrough& owner) : owner_(owner) {}
        ~Handle() override { --owner_.openHandles; }
        // Records the command, then copies the reply into dataIn up to the shorter of the two. For
        // example, a two-byte reply fills a two-byte staged buffer even when the caller asked for
        // one byte.
        os::ScsiCompletion Submit(const os::ScsiCommand& command) override {
            owner_.handlesOpenDuringLastSubmit = owner_.openHandles;
            owner_.seen.push_back({owner_.lastMode, command.direction, command.DataLength(),
                                   command.timeoutSeconds,
                                   {command.dataOut.begin(), command.dataOut.end()}});
            for (std::size_t i = 0; i < command.dataIn.size() && i < owner_.reply.size(); ++i) {
                command.dataIn[i] = owner_.reply[i];
            }
            return owner_.completion;
        }

    private:
        ScriptedPassThrough& owner_;
    };
};

// Two command blocks that differ only in their last byte; the timeout test uses both to show that
// a request's timeout follows the argument passed, not the block.
constexpr CommandBlock kBlock{0xFF, 0x04, 0x12};
constexpr CommandBlock kChipEraseBlock{0xFF, 0x04, 0x13};

// requestedLength is the data length the device must see for a given caller length; only a caller
// length of 1 differs, becoming 2.
struct InLengthCase {
    std::size_t callerLength;
    std::size_t requestedLength;
};

class PassThroughInLength : public ::testing::TestWithParam<InLengthCase> {};

TEST_P(PassThroughInLength, StagesShortTransfersAndSendsOneByteAsTwo) {
    ScriptedPassThrough scsi;
    // Reply bytes 0xA0, 0xA1 and onward differ from the 0xEE fill, so an uncopied byte would show.
    // transferred is set to the requested length so Verdict sees a whole transfer.
    for (std::uint8_t i = 0; i < 64; ++i) scsi.reply.push_back(static_cast<std::uint8_t>(0xA0 + i));
    scsi.completion.transferred = static_cast<std::int32_t>(GetParam().requestedLength);
    std::vector<std::uint8_t> buffer(GetParam().callerLength + 1, 0xEE);  // one guard byte

    const Exchange exchange =
        PassThroughIn(scsi, "dev", kBlock, std::span(buffer).first(GetParam().callerLength), 20);
    // Verdict needs callerLength bytes. For a caller length of 1 the device reports 2, which still
    // passes because more than required is accepted.
    ASSERT_TRUE(Verdict(exchange, GetParam().callerLength));

    ASSERT_EQ(scsi.seen.size(), 1U);
    EXPECT_EQ(scsi.seen[0].length, GetParam().requestedLength);
    EXPECT_EQ(scsi.seen[0].direction, os::DataDirection::In);
    // Inbound requests open the device Shared; the outbound tests below expect Exclusive.
    EXPECT_EQ(scsi.seen[0].mode, os::ShareMode::Shared);
    EXPECT_EQ(scsi.seen[0].timeout, 20U);
    EXPECT_EQ(exchange.completion.transferred, static_cast<std::int32_t>(GetParam().requestedLength));
    for (std::size_t i = 0; i < GetParam().callerLength; ++i) {
        EXPECT_EQ(buffer[i], scsi.reply[i]) << "byte " << i;
    }
    // For a caller length of 1 the device's second byte can only go to a staging buffer; the
    // intact guard shows nothing was copied beyond the caller's span.
    EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the caller's length";
}

// 0 stays 0, 1 becomes 2, and 2, 3, 4 and 40 go out as given.
INSTANTIATE_TEST_SUITE_P(Lengths, PassThroughInLength,
                         ::testing::Values(InLengthCase{0, 0}, InLengthCase{1, 2},
                                           InLengthCase{2, 2}, InLengthCase{3, 3},
                                           InLengthCase{4, 4}, InLengthCase{40, 40}));

// The pad byte is 0x00 and follows the caller's byte.
TEST(PassThroughOut, OneByteGoesOutAsTwoWithATrailingZero) {
    ScriptedPassThrough scsi;
    const std::array<std::uint8_t, 1> data{0x5A};
    ASSERT_TRUE(Verdict(PassThroughOut(scsi, "dev", kBlock, data, 10)));
    ASSERT_EQ(scsi.seen.size(), 1U);
    EXPECT_EQ(scsi.seen[0].dataOut, (std::vector<std::uint8_t>{0x5A, 0x00}));
    EXPECT_EQ(scsi.seen[0].mode, os::ShareMode::Exclusive);
    EXPECT_EQ(scsi.seen[0].direction, os::DataDirection::Out);
}

TEST(PassThroughOut, LengthsThreeAndFourAndZeroAreSentAsGiven) {
    ScriptedPassThrough scsi;
    const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    ASSERT_TRUE(Verdict(PassThroughOut(scsi, "dev", kBlock, std::span(data).first(3), 10)));
    ASSERT_TRUE(Verdict(PassThroughOut(scsi, "dev", kBlock, data, 10)));
    // An empty span still sends a request, recorded with a data length of 0.
    ASSERT_TRUE(Verdict(PassThroughOut(scsi, "dev", kBlock, {}, 10)));
    EXPECT_EQ(scsi.seen[0].dataOut, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(scsi.seen[1].dataOut, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(scsi.seen[2].length, 0U);
}

TEST(PassThroughTimeouts, EachRequestCarriesTheTimeoutOfItsCommand) {
    ScriptedPassThrough scsi;
    ASSERT_TRUE(Verdict(PassThroughOut(scsi, "dev", kChipEraseBlock, {}, 100)));
    ASSERT_TRUE(Verdict(PassThroughOut(scsi, "dev", kBlock, {}, 10)));
    ASSERT_TRUE(Verdict(PassThroughIn(scsi, "dev", kChipEraseBlock, {}, 20)));
    EXPECT_EQ(scsi.seen[0].timeout, 100U);
    EXPECT_EQ(scsi.seen[1].timeout, 10U);
    EXPECT_EQ(scsi.seen[2].timeout, 20U);
}

// With openError set, every call returns opened false with the errno in completion.errorCode. No
// request is recorded and neither the 2-byte nor the 8-byte buffer is touched, so no staged copy
// comes back on this path.
TEST(PassThroughIn, AFailedOpenSendsNothingAndTouchesNoBuffer) {
    ScriptedPassThrough scsi;
    scsi.openError = ENOENT;
    std::array<std::uint8_t, 2> small{0xEE, 0xEE};
    std::array<std::uint8_t, 8> large{};
    large.fill(0xEE);
    const Exchange smallIn = PassThroughIn(scsi, "dev", kBlock, small, 20);
    EXPECT_FALSE(PassThroughIn(scsi, "dev", kBlock, large, 20).opened);
    EXPECT_FALSE(PassThroughOut(scsi, "dev", kBlock, large, 10).opened);
    EXPECT_FALSE(smallIn.opened);
    EXPECT_EQ(smallIn.completion.errorCode, ENOENT);
    EXPECT_EQ(small, (std::array<std::uint8_t, 2>{0xEE, 0xEE}));
    EXPECT_EQ(large[0], 0xEE);
    EXPECT_TRUE(scsi.seen.empty());
}

// Although the completion reports EIO, the first reply byte reaches the one-byte caller buffer, so
// staged data is copied back whatever the outcome; the handle count must also be back to zero.
TEST(PassThroughIn, TheStagingCopyArrivesWhateverTheOutcome) {
    ScriptedPassThrough scsi;
    scsi.completion = Failed(EIO);
    scsi.reply = {0x42, 0x43};
    std::array<std::uint8_t, 1> status{0};
    const Exchange exchange = PassThroughIn(scsi, "dev", kBlock, status, 20);
    EXPECT_FALSE(Verdict(exchange));
    EXPECT_EQ(status[0], 0x42);
    EXPECT_EQ(scsi.openHandles, 0) << "the device must be closed when the call returns";
}

// Each case sets how Open fails, what the single request completes with, and how many bytes
// Verdict must see.
struct VerdictCase {
    const char* name;
    int openError;
    os::ScsiCompletion completion;
    std::size_t required;
    os::FailureKind kind;  // None: success
    const char* reason;    // a part of the failure's reason
};

class PassThroughVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(PassThroughVerdict, SucceedsOnlyWhenCompletedAcceptedAndWhole) {
    ScriptedPassThrough scsi;
    scsi.openError = GetParam().openError;
    scsi.completion = GetParam().completion;
    std::array<std::uint8_t, 16> buffer{};
    const os::Result verdict = Verdict(PassThroughIn(scsi, "dev", kBlock, buffer, 20), GetParam().required);
    EXPECT_EQ(verdict.Kind(), GetParam().kind) << verdict.Reason();
    EXPECT_NE(verdict.Reason().find(GetParam().reason), std::string::npos) << verdict.Reason();
}

// Success needs a completed request, good status and at least the required bytes: 16 of 12 passes
// and 12 of 16 fails. A check condition fails even with all data, and its sense is shown as key,
// ASC and ASCQ in hex. Any other status is named by value. Request errors map EPERM to
// PermissionDenied, ENODEV to DeviceGone, EKEYREJECTED to AuthorisationRefused, and ETIMEDOUT and
// EIO to Device. Open errors map EACCES to PermissionDenied and ENOENT to DeviceGone, and the
// preset completion is never submitted.
INSTANTIATE_TEST_SUITE_P(
    Completions, PassThroughVerdict,
    ::testing::Values(
        VerdictCase{"Whole", 0, Completed(16), 16, os::FailureKind::None, ""},
        VerdictCase{"MoreThanAsked", 0, Completed(16), 12, os::FailureKind::None, ""},
        VerdictCase{"NoDataPhase", 0, Completed(0), 0, os::FailureKind::None, ""},
        VerdictCase{"Short", 0, Completed(12), 16, os::FailureKind::Device, "only 12 of 16 bytes arrived"},
        VerdictCase{"NothingArrived", 0, Completed(0), 16, os::FailureKind::Device, "no data arrived"},
        VerdictCase{"Rejected", 0, Completed(0, os::kScsiStatusCheckCondition, os::SenseCode{5, 0x24, 0}),
                    16, os::FailureKind::Device, "the device rejected the command (sense 5/24/00)"},
        VerdictCase{"RejectedEvenWithData", 0,
                    Completed(16, os::kScsiStatusCheckCondition, os::SenseCode{3, 0x11, 0x01}), 16,
                    os::FailureKind::Device, "(sense 3/11/01)"},
        VerdictCase{"RejectedWithoutSense", 0, Completed(0, os::kScsiStatusCheckCondition), 0,
                    os::FailureKind::Device, "no sense data"},
        VerdictCase{"Busy", 0, Completed(0, 0x08), 0, os::FailureKind::Device, "SCSI status 0x08"},
        VerdictCase{"RefusedForPermission", 0, Failed(EPERM), 0, os::FailureKind::PermissionDenied,
                    "Operation not permitted"},
        VerdictCase{"DeviceLeft", 0, Failed(ENODEV), 0, os::FailureKind::DeviceGone, "No such device"},
        VerdictCase{"TimedOut", 0, Failed(ETIMEDOUT), 0, os::FailureKind::Device, "did not answer in time"},
        VerdictCase{"HelperRefused", 0, Failed(EKEYREJECTED), 0, os::FailureKind::AuthorisationRefused,
                    "not authorised"},
        VerdictCase{"TransportError", 0, Failed(EIO), 0, os::FailureKind::Device, "Input/output error"},
        VerdictCase{"OpenRefused", EACCES, Completed(16), 0, os::FailureKind::PermissionDenied,
                    "opening the device"},
        VerdictCase{"OpenedNothing", ENOENT, Completed(16), 0, os::FailureKind::DeviceGone, "gone"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::device
