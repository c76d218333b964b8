/*
 * Encodes and decodes the helper protocol's frames, all fields little-endian. A frame is a header
 * of magic, version, type and payload length, then a payload of fixed fields followed by variable
 * parts whose lengths those fields give: node name, command block and outgoing data for a request,
 * reason and incoming data for a reply. FrameWriter appends fields and FrameReader takes them off
 * the front. The decoders read every fixed field, check once for a short payload, reject undefined
 * flag values and non-zero reserved fields, check bounds, and require the variable lengths to add
 * up to exactly what is left.
 */
#include "os/linux/HelperProtocol.h"

#include <algorithm>

namespace kxt::os::linux_impl::helper_protocol {
namespace {

// Four one-byte fields, timeout and data length of four bytes each, node length and a reserved
// field of two: 4 + 8 + 4 = 16.
constexpr std::size_t kRequestFixedLength = 16;
// Eight one-byte fields, error code, transferred count and data length of four bytes each, reason
// length and a reserved field of two: 8 + 12 + 4 = 24.
constexpr std::size_t kReplyFixedLength = 24;

// Appends little-endian fields to a frame.
class FrameWriter {
public:
    // Callers pass header plus payload length, so the frame is built without reallocating.
    explicit FrameWriter(std::size_t capacity) { bytes_.reserve(capacity); }

    void U8(std::uint8_t value) { bytes_.push_back(value); }
    // Low byte first: 0x1234 is written as 0x34, 0x12.
    void U16(std::uint16_t value) {
        U8(static_cast<std::uint8_t>(value));
        U8(static_cast<std::uint8_t>(value >> 8));
    }
    // Low half first, so 0x01020304 becomes 04 03 02 01.
    void U32(std::uint32_t value) {
        U16(static_cast<std::uint16_t>(value));
        U16(static_cast<std::uint16_t>(value >> 16));
    }
    // The cast keeps the two's-complement bits: -5 is written as FB FF FF FF.
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    void Bytes(std::span<const std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    // Writes no terminator and no length; the length travels in a fixed field ahead of it.
    void Text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // Moves the bytes out, leaving the writer empty.
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Takes little-endian fields off the front of a payload. Reading past the end
// yields zeros and marks the reader short, so a decoder checks once at the end.
class FrameReader {
public:
    explicit FrameReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t U8() {
        if (bytes_.empty()) {
            short_ = true;
            return 0;
        }
        const std::uint8_t value = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return value;
    }
    std::uint16_t U16() {
        const std::uint16_t low = U8();
        // The low byte is read in its own statement so it is taken first; inside one expression
        // the two U8 calls would have no fixed order.
        return static_cast<std::uint16_t>(low | U8() << 8);
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | static_cast<std::uint32_t>(U16()) << 16;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    // The returned span points into the payload; decoders copy it before the payload goes away.
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        if (count > bytes_.size()) {
            short_ = true;
            // Asking for more than is left empties the reader, so every later read is short as
            // well.
            bytes_ = {};
            return {};
        }
        const std::span<const std::uint8_t> taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return taken;
    }
    bool Short() const { return short_; }
    std::size_t Left() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    bool short_ = false;
};

// Writes magic, version, frame type and payload length: the layout DecodeHeader reads back.
void WriteHeader(FrameWriter& writer, FrameType type, std::size_t payloadLength) {
    writer.Bytes(kMagic);
    writer.U16(kVersion);
    writer.U16(static_cast<std::uint16_t>(type));
    writer.U32(static_cast<std::uint32_t>(payloadLength));
}

template <typename T>
Decoded<T> Malformed(std::string error) {
    return Decoded<T>{std::nullopt, std::move(error)};
}

// A one-byte flag that is 0 or 1, as a bool; anything else is malformed.
std::optional<bool> Flag(std::uint8_t value) {
    // Only 0 and 1 are defined; a byte of 2 makes the caller's field malformed.
    if (value > 1) {
        return std::nullopt;
    }
    return value == 1;
}

}  // namespace

Decoded<FrameHeader> DecodeHeader(std::span<const std::uint8_t> header) {
    if (header.size() != kHeaderLength) {
        return Malformed<FrameHeader>("a frame header is " + std::to_string(kHeaderLength) +
                                      " bytes");
    }
    FrameReader reader(header);
    // The magic is compared byte by byte against kMagic.
    if (!std::ranges::equal(reader.Bytes(kMagic.size()), kMagic)) {
        return Malformed<FrameHeader>("not a kxtfw-helper frame");
    }
    const std::uint16_t version = reader.U16();
    if (version != kVersion) {
        return Malformed<FrameHeader>("protocol version " + std::to_string(version) +
                                      " is not spoken here (version " +
                                      std::to_string(kVersion) + " is)");
    }
    const std::uint16_t type = reader.U16();
    if (type != static_cast<std::uint16_t>(FrameType::Request) &&
        type != static_cast<std::uint16_t>(FrameType::Reply)) {
        return Malformed<FrameHeader>("unknown frame type " + std::to_string(type));
    }
    const std::uint32_t payloadLength = reader.U32();
    // ReadFrame sizes its payload buffer from this length, so the bound also caps that allocation.
    if (payloadLength > kMaxPayloadLength) {
        return Malformed<FrameHeader>("a frame of " + std::to_string(payloadLength) +
                                      " bytes exceeds the largest of " +
                                      std::to_string(kMaxPayloadLength));
    }
    // The cast to FrameType is done only after the type matched Request or Reply.
    return {FrameHeader{static_cast<FrameType>(type), payloadLength}, {}};
}

std::optional<std::vector<std::uint8_t>> EncodeRequest(const Request& request) {
    // Only an outgoing data phase puts bytes in the frame; for an incoming one only its length
    // travels.
    const std::size_t dataOut = request.direction == DataDirection::Out ? request.dataOut.size() : 0;
    // A request outside the protocol's bounds is not encoded at all; Send answers it with EINVAL.
    if (request.node.empty() || request.node.size() > kMaxNodeLength ||
        request.commandBlock.empty() || request.commandBlock.size() > kMaxCommandBlockLength ||
        request.DataLength() > kMaxData) {
        return std::nullopt;
    }
    // For example node "/dev/sg0" (8 bytes), a 12-byte block and an incoming data phase give 16 +
    // 8 + 12 = 36 bytes of payload.
    const std::size_t payload =
        kRequestFixedLength + request.node.size() + request.commandBlock.size() + dataOut;
    FrameWriter writer(kHeaderLength + payload);
    WriteHeader(writer, FrameType::Request, payload);
    writer.U8(request.direction == DataDirection::Out ? 1 : 0);
    writer.U8(request.mode == ShareMode::Exclusive ? 1 : 0);
    writer.U8(static_cast<std::uint8_t>(request.commandBlock.size()));
    // Reserved bytes are written as zero, and DecodeRequest rejects any other value.
    writer.U8(0);
    writer.U32(request.timeoutSeconds);
    // For an incoming phase this is how much data the helper may return.
    writer.U32(static_cast<std::uint32_t>(request.DataLength()));
    writer.U16(static_cast<std::uint16_t>(request.node.size()));
    writer.U16(0);
    writer.Text(request.node);
    writer.Bytes(request.commandBlock);
    if (request.direction == DataDirection::Out) {
        writer.Bytes(request.dataOut);
    }
    return writer.Take();
}

Decoded<Request> DecodeRequest(std::span<const std::uint8_t> payload) {
    FrameReader reader(payload);
    // All fixed fields are read before any check; a short payload yields zeros and is caught once
    // by Short().
    const std::optional<bool> out = Flag(reader.U8());
    const std::optional<bool> exclusive = Flag(reader.U8());
    const std::uint8_t commandLength = reader.U8();
    const std::uint8_t reserved1 = reader.U8();
    const std::uint32_t timeout = reader.U32();
    const std::uint32_t dataLength = reader.U32();
    const std::uint16_t nodeLength = reader.U16();
    const std::uint16_t reserved2 = reader.U16();
    if (reader.Short()) {
        return Malformed<Request>("a request is shorter than its fixed fields");
    }
    // An empty optional is a flag byte above 1.
    if (!out || !exclusive || reserved1 != 0 || reserved2 != 0) {
        return Malformed<Request>("a request field holds a value the protocol does not define");
    }
    if (nodeLength == 0 || nodeLength > kMaxNodeLength) {
        return Malformed<Request>("a device node name of " + std::to_string(nodeLength) +
                                  " bytes");
    }
    if (commandLength == 0 || commandLength > kMaxCommandBlockLength) {
        return Malformed<Request>("a command block of " + std::to_string(commandLength) +
                                  " bytes");
    }
    if (dataLength > kMaxData) {
        return Malformed<Request>("a data phase of " + std::to_string(dataLength) +
                                  " bytes exceeds the largest of " + std::to_string(kMaxData));
    }
    const std::size_t dataBytes = *out ? dataLength : 0;
    // The variable parts must fill the payload exactly: node 8, block 12 and an incoming phase
    // need 20 bytes left, and the same with 512 outgoing bytes need 532; trailing bytes are
    // refused too.
    if (reader.Left() != std::size_t{nodeLength} + commandLength + dataBytes) {
        return Malformed<Request>("the request's lengths do not add up to its frame");
    }
    Request request;
    const std::span<const std::uint8_t> node = reader.Bytes(nodeLength);
    // A node name with a zero byte is refused before it becomes a string.
    if (std::ranges::find(node, std::uint8_t{0}) != node.end()) {
        return Malformed<Request>("a device node name holds a zero byte");
    }
    request.node.assign(node.begin(), node.end());
    const std::span<const std::uint8_t> block = reader.Bytes(commandLength);
    request.commandBlock.assign(block.begin(), block.end());
    request.direction = *out ? DataDirection::Out : DataDirection::In;
    request.mode = *exclusive ? ShareMode::Exclusive : ShareMode::Shared;
    request.timeoutSeconds = timeout;
    if (*out) {
        const std::span<const std::uint8_t> data = reader.Bytes(dataBytes);
        request.dataOut.assign(data.begin(), data.end());
    } else {
        // An incoming phase keeps only its length; its bytes come back in the reply.
        request.dataInLength = dataLength;
    }
    return {std::move(request), {}};
}

std::vector<std::uint8_t> EncodeReply(const Reply& reply) {
    // The reason is cut to kMaxReasonLength and the data to kMaxData, so the encoder never writes
    // a reply that DecodeReply refuses on its bounds.
    const std::string_view reason =
        std::string_view(reply.reason).substr(0, std::min(reply.reason.size(), kMaxReasonLength));
    const std::size_t dataLength = std::min<std::size_t>(reply.dataIn.size(), kMaxData);
    const std::size_t payload = kReplyFixedLength + reason.size() + dataLength;
    FrameWriter writer(kHeaderLength + payload);
    WriteHeader(writer, FrameType::Reply, payload);
    const ScsiCompletion& completion = reply.completion;
    // Without sense the three sense bytes go out as zeros and the flag byte as 0.
    const SenseCode sense = completion.sense.value_or(SenseCode{});
    writer.U8(reply.refused ? 1 : 0);
    writer.U8(completion.completed ? 1 : 0);
    writer.U8(completion.scsiStatus);
    writer.U8(completion.sense ? 1 : 0);
    writer.U8(sense.key);
    writer.U8(sense.asc);
    writer.U8(sense.ascq);
    writer.U8(0);
    writer.I32(completion.errorCode);
    writer.I32(completion.transferred);
    writer.U32(static_cast<std::uint32_t>(dataLength));
    writer.U16(static_cast<std::uint16_t>(reason.size()));
    writer.U16(0);
    writer.Text(reason);
    writer.Bytes(std::span(reply.dataIn).first(dataLength));
    return writer.Take();
}

Decoded<Reply> DecodeReply(std::span<const std::uint8_t> payload) {
    FrameReader reader(payload);
    const std::optional<bool> refused = Flag(reader.U8());
    const std::optional<bool> completed = Flag(reader.U8());
    const std::uint8_t scsiStatus = reader.U8();
    const std::optional<bool> hasSense = Flag(reader.U8());
    const SenseCode sense{reader.U8(), reader.U8(), reader.U8()};
    const std::uint8_t reserved1 = reader.U8();
    const std::int32_t errorCode = reader.I32();
    const std::int32_t transferred = reader.I32();
    const std::uint32_t dataLength = reader.U32();
    const std::uint16_t reasonLength = reader.U16();
    const std::uint16_t reserved2 = reader.U16();
    if (reader.Short()) {
        return Malformed<Reply>("a reply is shorter than its fixed fields");
    }
    if (!refused || !completed || !hasSense || reserved1 != 0 || reserved2 != 0) {
        return Malformed<Reply>("a reply field holds a value the protocol does not define");
    }
    // A refusal must not be completed, must carry a non-zero error code and no data; Refusal
    // builds replies of that form when given a non-zero errno.
    if (*refused && (*completed || errorCode == 0 || dataLength != 0)) {
        return Malformed<Reply>("a refusal that claims a completion");
    }
    if (dataLength > kMaxData || reasonLength > kMaxReasonLength) {
        return Malformed<Reply>("a reply exceeds the protocol's bounds");
    }
    if (reader.Left() != std::size_t{reasonLength} + dataLength) {
        return Malformed<Reply>("the reply's lengths do not add up to its frame");
    }
    Reply reply;
    reply.refused = *refused;
    // The reason precedes the data in the frame, so it is taken first.
    const std::span<const std::uint8_t> reason = reader.Bytes(reasonLength);
    reply.reason.assign(reason.begin(), reason.end());
    reply.completion.completed = *completed;
    reply.completion.errorCode = errorCode;
    reply.completion.transferred = transferred;
    reply.completion.scsiStatus = scsiStatus;
    // The sense bytes are ignored when the flag is 0, so a reply without sense keeps an empty
    // optional.
    if (*hasSense) {
        reply.completion.sense = sense;
    }
    const std::span<const std::uint8_t> data = reader.Bytes(dataLength);
    reply.dataIn.assign(data.begin(), data.end());
    return {std::move(reply), {}};
}

// Builds a refused reply that carries an errno and a reason and no data; the helper's refusals and
// this client's own use it alike.
Reply Refusal(int errorCode, std::string reason) {
    Reply reply;
    reply.refused = true;
    reply.reason = std::move(reason);
    reply.completion.errorCode = errorCode;
    return reply;
}

}  // namespace kxt::os::linux_impl::helper_protocol
