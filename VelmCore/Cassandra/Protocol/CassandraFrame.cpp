/*
 * Builds request frames and cuts the server's byte stream back into response frames. Each request
 * starts with header(), appends its body in wire order and passes through finished(), which fills
 * in the length. On the way back, receive() appends bytes to one buffer and next() takes frames
 * from it, with start_ marking how much is already consumed. The caller should call next() until
 * it returns none, then look at error(), since none means either that more bytes are needed or
 * that decoding has failed.
 */
#include "Cassandra/Protocol/CassandraFrame.h"

#include "Cassandra/Protocol/CassandraByteReader.h"

namespace velm {
namespace {

constexpr std::uint8_t compressionFlag = 0x01;
constexpr std::uint8_t tracingFlag = 0x02;
constexpr std::uint8_t customPayloadFlag = 0x04;
constexpr std::uint8_t warningFlag = 0x08;

void putShort(CassandraBytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Goes through an unsigned value so that the shifts work on the plain bit pattern: -1 is written
// as FF FF FF FF.
void putInt(CassandraBytes& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void putRaw(CassandraBytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void putString(CassandraBytes& out, std::string_view text) {
    putShort(out, static_cast<std::uint16_t>(text.size()));
    putRaw(out, text);
}

// Leaves four zero bytes where the length belongs, so a frame is not ready to send until
// finished() has run. The zero after the version is the flags byte, which asks for neither
// compression nor tracing.
CassandraBytes header(std::int16_t stream, CassandraOpcode opcode) {
    CassandraBytes out{CassandraRequest::requestVersion, 0};
    putShort(out, static_cast<std::uint16_t>(stream));
    out.push_back(static_cast<std::uint8_t>(opcode));
    putInt(out, 0); // the body length, set by finished()
    return out;
}

// The length counts the body alone and sits at offset 5, after version, flags, two stream bytes
// and opcode. A frame of 309 bytes has a body of 300, stored as 00 00 01 2C. It must run after the
// last body byte is appended.
CassandraBytes finished(CassandraBytes frame) {
    const auto length = static_cast<std::uint32_t>(frame.size() - CassandraRequest::headerSize);
    for (int i = 0; i < 4; ++i)
        frame[5 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return frame;
}

} // namespace

CassandraBytes CassandraRequest::startup(std::int16_t stream) {
    CassandraBytes frame = header(stream, CassandraOpcode::startup);
    putShort(frame, 1);
    putString(frame, "CQL_VERSION");
    putString(frame, "3.0.0");
    return finished(std::move(frame));
}

CassandraBytes CassandraRequest::plainAuthResponse(std::int16_t stream, std::string_view user,
                                                   std::string_view password) {
    CassandraBytes frame = header(stream, CassandraOpcode::authResponse);
    // The token is a zero byte, the user, a zero byte and the password, hence the 2: user "bob"
    // with password "pw" gives 3 + 2 + 2 = 7.
    putInt(frame, static_cast<std::int32_t>(user.size() + password.size() + 2));
    frame.push_back(0);
    putRaw(frame, user);
    frame.push_back(0);
    putRaw(frame, password);
    return finished(std::move(frame));
}

CassandraBytes CassandraRequest::query(std::int16_t stream, std::string_view cql, CassandraConsistency consistency,
                                       std::int32_t pageSize, std::span<const std::uint8_t> pagingState) {
    constexpr std::uint8_t pageSizeFlag = 0x04;
    constexpr std::uint8_t pagingStateFlag = 0x08;
    CassandraBytes frame = header(stream, CassandraOpcode::query);
    putInt(frame, static_cast<std::int32_t>(cql.size()));
    putRaw(frame, cql);
    putShort(frame, static_cast<std::uint16_t>(consistency));
    // The flags tell the server which optional fields follow, so they must match what is appended
    // below: 0x04 for a first page, 0x0C when a paging state continues one. The page size goes
    // before the paging state.
    frame.push_back(static_cast<std::uint8_t>(pageSizeFlag | (pagingState.empty() ? 0 : pagingStateFlag)));
    putInt(frame, pageSize);
    if (!pagingState.empty()) {
        putInt(frame, static_cast<std::int32_t>(pagingState.size()));
        frame.insert(frame.end(), pagingState.begin(), pagingState.end());
    }
    return finished(std::move(frame));
}

void CassandraFrameDecoder::receive(std::span<const std::uint8_t> bytes) {
    if (error_)
        return;
    // Drops consumed bytes before appending. A fully consumed buffer is simply cleared; otherwise
    // the rest moves to the front only once more than half is consumed, so each move copies fewer
    // bytes than it frees. Both invalidate the body views of earlier frames.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Once error_ is set, receive() ignores further bytes and next() returns none, so decoding never
// resumes at an unknown position in the stream.
std::optional<CassandraFrame> CassandraFrameDecoder::fail(std::string message) {
    error_ = CassandraProtocolError{std::move(message)};
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
}

std::optional<CassandraFrame> CassandraFrameDecoder::next() {
    if (error_)
        return std::nullopt;
    const std::span<const std::uint8_t> pending = std::span<const std::uint8_t>(buffer_).subspan(start_);
    if (pending.empty())
        return std::nullopt;
    // The version byte arrives first: a server of another protocol or version is told at once.
    if (pending[0] != CassandraRequest::responseVersion)
        return fail("The server did not answer in the Cassandra native protocol version 4.");
    if (pending.size() < CassandraRequest::headerSize)
        return std::nullopt;
    // All nine header bytes are present from here on, so the reads below can be dereferenced
    // unchecked.
    CassandraByteReader reader(pending);
    reader.readByte();
    const std::uint8_t flags = *reader.readByte();
    const auto stream = static_cast<std::int16_t>(*reader.readShort());
    const auto opcode = static_cast<CassandraOpcode>(*reader.readByte());
    const auto length = static_cast<std::uint32_t>(*reader.readInt());
    if ((flags & compressionFlag) != 0)
        return fail("The Cassandra server sent a compressed frame, which was not asked for.");
    // Checked before waiting for the body, so an oversized length fails at once instead of letting
    // the buffer grow towards it.
    if (length > maximumLength_)
        return fail("The Cassandra server sent a frame longer than the protocol allows.");
    // Nothing is consumed yet, so a later call reads the same header again. With a length of 20,
    // it waits until 29 bytes are pending.
    if (pending.size() - CassandraRequest::headerSize < length)
        return std::nullopt;

    CassandraFrame frame;
    frame.stream = stream;
    frame.opcode = opcode;
    CassandraByteReader body(pending.subspan(CassandraRequest::headerSize, length));
    // The flagged parts are read in their wire order, since each one starts where the previous one
    // ends. The reader covers this body alone, so a wrong count cannot run into the next frame.
    if ((flags & tracingFlag) != 0 && !body.readRaw(16))
        return fail("The Cassandra server sent a frame with a cut tracing id.");
    if ((flags & warningFlag) != 0) {
        auto count = body.readShort();
        if (!count)
            return fail("The Cassandra server sent a frame with cut warnings.");
        for (std::uint16_t i = 0; i < *count; ++i) {
            auto warning = body.readString();
            if (!warning)
                return fail("The Cassandra server sent a frame with cut warnings.");
            frame.warnings.emplace_back(*warning);
        }
    }
    if ((flags & customPayloadFlag) != 0) {
        auto count = body.readShort();
        if (!count)
            return fail("The Cassandra server sent a frame with a cut custom payload.");
        for (std::uint16_t i = 0; i < *count; ++i)
            if (!body.readString() || !body.readBytes())
                return fail("The Cassandra server sent a frame with a cut custom payload.");
    }
    frame.body = body.rest();
    // Moves past the frame only now that it is whole. The bytes stay in the buffer, which keeps
    // the body view readable until the next receive().
    start_ += CassandraRequest::headerSize + length;
    return frame;
}

} // namespace velm
