/*
 * Tests the helper's wire format. A frame is a header of kHeaderLength bytes followed by a
 * payload. Each test encodes a request or reply, splits the frame into header and payload, and
 * feeds them to DecodeHeader and DecodeRequest or DecodeReply. The corruption tests change one
 * byte of a valid frame and check that the decoder's error names what is wrong.
 */
#include "os/linux/HelperProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace kxt::os::linux_impl::helper_protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Every field is set to a value other than its default, so the layout test sees each one. The
// 8-byte node, 12-byte block and 3 data bytes fix the payload length of 39 and the offsets the
// corruption cases use.
Request WriteRequest() {
    Request request;
    request.node = "/dev/sg1";
    request.mode = ShareMode::Exclusive;
    request.direction = DataDirection::Out;
    request.commandBlock = {0xDF, 0x82, 0x00, 0x00, 0x03, 0, 0, 0, 0x00, 0x10, 0x00, 0xFB};
    request.dataOut = {1, 2, 3};
    request.timeoutSeconds = 10;
    return request;
}

// The request and reply decoders take the payload alone, so the header is cut off first.
std::span<const std::uint8_t> Payload(const std::vector<std::uint8_t>& frame) {
    return std::span(frame).subspan(kHeaderLength);
}

TEST(HelperProtocol, ARequestFrameIsLaidOutAsDocumented) {
    const std::vector<std::uint8_t> frame = *EncodeRequest(WriteRequest());
    // Header: magic, version 1, type 1 (request), payload length 16 + 8 + 12 + 3 = 39,
    // all little-endian.
    EXPECT_THAT(std::span(frame).first(kHeaderLength),
                ElementsAre('K', 'X', 'T', 'H', 1, 0, 1, 0, 39, 0, 0, 0));
    // Out, exclusive, 12-byte block, timeout 10, 3 data bytes, 8-byte node name.
    EXPECT_THAT(Payload(frame).first(16),
                ElementsAre(1, 1, 12, 0, 10, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0));
    // 12 header bytes plus a payload of 16 fixed bytes, the 8-byte node, the 12-byte block and 3
    // data bytes: 51 in all.
    EXPECT_EQ(frame.size(), kHeaderLength + 39);
    // The data bytes come last in the frame, after the node name and the command block.
    EXPECT_THAT(std::span(frame).last(3), ElementsAre(1, 2, 3));
}

TEST(HelperProtocol, RequestsSurviveTheRoundTrip) {
    Request read;
    read.node = "/dev/sdc";
    read.commandBlock = {0xFF, 0x04, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The read asks for 0x100000 bytes (1,048,576) but carries none, so only the length travels in
    // its frame.
    read.dataInLength = 0x100000;
    read.timeoutSeconds = 20;
    for (const Request& original : {WriteRequest(), read}) {
        const std::vector<std::uint8_t> frame = *EncodeRequest(original);
        const Decoded<FrameHeader> header = DecodeHeader(std::span(frame).first(kHeaderLength));
        ASSERT_TRUE(header.value) << header.error;
        EXPECT_EQ(header.value->type, FrameType::Request);
        // The header's payload length must equal the number of bytes that actually follow it.
        EXPECT_EQ(header.value->payloadLength, frame.size() - kHeaderLength);
        const Decoded<Request> decoded = DecodeRequest(Payload(frame));
        ASSERT_TRUE(decoded.value) << decoded.error;
        EXPECT_EQ(decoded.value->node, original.node);
        EXPECT_EQ(decoded.value->mode, original.mode);
        EXPECT_EQ(decoded.value->direction, original.direction);
        EXPECT_EQ(decoded.value->commandBlock, original.commandBlock);
        EXPECT_EQ(decoded.value->dataInLength, original.dataInLength);
        EXPECT_EQ(decoded.value->dataOut, original.dataOut);
        EXPECT_EQ(decoded.value->timeoutSeconds, original.timeoutSeconds);
    }
}

// Covers both kinds of reply: a completed command with status, sense and data, and a refusal that
// carries only an error code and a reason.
TEST(HelperProtocol, RepliesSurviveTheRoundTrip) {
    Reply sent;
    sent.completion.completed = true;
    sent.completion.transferred = 3;
    sent.completion.scsiStatus = kScsiStatusCheckCondition;
    sent.completion.sense = SenseCode{5, 0x24, 0};
    sent.dataIn = {7, 8, 9};
    const Reply refused = Refusal(EKEYREJECTED, "authorisation refused: dismissed");
    for (const Reply& original : {sent, refused}) {
        const std::vector<std::uint8_t> frame = EncodeReply(original);
        const Decoded<FrameHeader> header = DecodeHeader(std::span(frame).first(kHeaderLength));
        ASSERT_TRUE(header.value) << header.error;
        EXPECT_EQ(header.value->type, FrameType::Reply);
        const Decoded<Reply> decoded = DecodeReply(Payload(frame));
        ASSERT_TRUE(decoded.value) << decoded.error;
        EXPECT_EQ(decoded.value->refused, original.refused);
        EXPECT_EQ(decoded.value->reason, original.reason);
        EXPECT_EQ(decoded.value->completion.completed, original.completion.completed);
        EXPECT_EQ(decoded.value->completion.errorCode, original.completion.errorCode);
        EXPECT_EQ(decoded.value->completion.transferred, original.completion.transferred);
        EXPECT_EQ(decoded.value->completion.scsiStatus, original.completion.scsiStatus);
        EXPECT_EQ(decoded.value->completion.sense, original.completion.sense);
        EXPECT_EQ(decoded.value->dataIn, original.dataIn);
    }
}

// The encoder cuts the 5000-byte reason rather than failing, and the shortened reply still
// decodes.
TEST(HelperProtocol, ALongReasonIsCutToTheLimit) {
    const std::vector<std::uint8_t> frame = EncodeReply(Refusal(EINVAL, std::string(5000, 'x')));
    const Decoded<Reply> decoded = DecodeReply(Payload(frame));
    ASSERT_TRUE(decoded.value) << decoded.error;
    EXPECT_EQ(decoded.value->reason.size(), kMaxReasonLength);
}

// Each request breaks exactly one bound: one data byte past kMaxData, a node longer than
// kMaxNodeLength once "/dev/" is added, an empty node, and a 17-byte command block. EncodeRequest
// gives no frame for any of them.
TEST(HelperProtocol, RequestsBeyondTheBoundsAreNotEncoded) {
    Request tooMuchData = WriteRequest();
    tooMuchData.dataOut.assign(kMaxData + 1, 0);
    Request longNode = WriteRequest();
    longNode.node = "/dev/" + std::string(kMaxNodeLength, 'a');
    Request noNode = WriteRequest();
    noNode.node.clear();
    Request longBlock = WriteRequest();
    longBlock.commandBlock.assign(17, 0);
    for (const Request& request : {tooMuchData, longNode, noNode, longBlock}) {
        EXPECT_FALSE(EncodeRequest(request).has_value());
    }
}

// `name` becomes the test's name, `change` edits an encoded frame in place, and `error` is text
// the decoder's message must contain.
struct Corruption {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    const char* error;
};

class MalformedHeader : public ::testing::TestWithParam<Corruption> {};

// Only the first 12 bytes reach DecodeHeader, so every header corruption must fall inside them.
// Byte 4 holds the version, byte 6 the type and bytes 8 to 11 the length. Setting byte 10 to 0x20
// turns a length of 39 into 0x200027 (2,097,191).
TEST_P(MalformedHeader, IsNamedForWhatIsWrong) {
    std::vector<std::uint8_t> frame = *EncodeRequest(WriteRequest());
    GetParam().change(frame);
    const Decoded<FrameHeader> header = DecodeHeader(std::span(frame).first(kHeaderLength));
    EXPECT_FALSE(header.value);
    EXPECT_THAT(header.error, HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MalformedHeader,
    ::testing::Values(
        Corruption{"Garbage", [](auto& f) { std::fill_n(f.begin(), 12, 0x3F); }, "not a kxtfw-helper frame"},
        Corruption{"OtherVersion", [](auto& f) { f[4] = 2; }, "protocol version 2 is not spoken here"},
        Corruption{"UnknownType", [](auto& f) { f[6] = 9; }, "unknown frame type 9"},
        Corruption{"Oversize", [](auto& f) { f[10] = 0x20; }, "exceeds the largest"}),
    [](const auto& test) { return std::string(test.param.name); });

class MalformedRequest : public ::testing::TestWithParam<Corruption> {};

// Payload offsets used by the cases: byte 12 is the direction, 14 the block length, 15 a reserved
// byte, bytes 20 to 23 the data length, 24 the node length, and 28 the start of the node name.
// Cutting the frame to 12 + 10 bytes leaves less than the 16 fixed bytes.
TEST_P(MalformedRequest, IsRefused) {
    std::vector<std::uint8_t> frame = *EncodeRequest(WriteRequest());
    GetParam().change(frame);
    const Decoded<Request> request = DecodeRequest(Payload(frame));
    EXPECT_FALSE(request.value);
    EXPECT_THAT(request.error, HasSubstr(GetParam().error));
}

// Offsets are into the frame: the payload starts at 12.
INSTANTIATE_TEST_SUITE_P(
    Payloads, MalformedRequest,
    ::testing::Values(
        Corruption{"DirectionOutOfRange", [](auto& f) { f[12] = 2; }, "does not define"},
        Corruption{"ReservedByteSet", [](auto& f) { f[15] = 1; }, "does not define"},
        Corruption{"MoreDataClaimedThanCarried", [](auto& f) { f[20] = 16; }, "do not add up"},
        Corruption{"DataCarriedButNotClaimed", [](auto& f) { f[20] = 0; }, "do not add up"},
        Corruption{"DataBeyondTheMaximum", [](auto& f) { f[22] = 0x20; }, "exceeds the largest"},
        Corruption{"NoCommandBlock", [](auto& f) { f[14] = 0; }, "a command block of 0 bytes"},
        Corruption{"NoNode", [](auto& f) { f[24] = 0; }, "a device node name of 0 bytes"},
        Corruption{"ZeroInTheNodeName", [](auto& f) { f[28 + 4] = 0; }, "zero byte"},
        Corruption{"CutShort", [](auto& f) { f.resize(12 + 10); }, "shorter than its fixed fields"}),
    [](const auto& test) { return std::string(test.param.name); });

// Payload byte 1 is the completed flag. The decoder rejects a refusal that also claims a
// completion, even when the rest of the frame is well formed.
TEST(HelperProtocol, ARefusalMayNotClaimACompletion) {
    Reply reply = Refusal(EPERM, "no");
    std::vector<std::uint8_t> frame = EncodeReply(reply);
    frame[kHeaderLength + 1] = 1;  // completed
    EXPECT_THAT(DecodeReply(Payload(frame)).error, HasSubstr("refusal that claims a completion"));
}

// After the last byte is dropped, the reply still declares 4 data bytes but carries only 3, so the
// lengths do not match.
TEST(HelperProtocol, AReplyWhoseLengthsDisagreeIsRefused) {
    Reply reply;
    reply.completion.completed = true;
    reply.dataIn = {1, 2, 3, 4};
    std::vector<std::uint8_t> frame = EncodeReply(reply);
    frame.pop_back();
    EXPECT_THAT(DecodeReply(Payload(frame)).error, HasSubstr("do not add up"));
}

}  // namespace
}  // namespace kxt::os::linux_impl::helper_protocol
