/*
 * Builds the client's prelogin, login and SQL batch messages in one buffer. A message method
 * reserves room for the packet header with startMessage, appends its body and has finishMessage
 * fill the header in; takeMessage then hands the bytes over, and the next message starts in an
 * empty buffer. Lengths and offsets known only later are written as zeros first and patched in
 * place. The transaction descriptor, the pending connection reset and the federated echo flag are
 * state that outlives a message and shapes later ones.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Protocol/TDSWireWriting.h"

namespace zezuzu {

namespace {

using detail::append;
using detail::put;

// High byte first: 0x1234 is stored as 12 34. Higher bits are dropped, so the caller caps the
// value, and both bytes must already exist in the buffer.
void putBigEndian16(Bytes& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// One variable-length LOGIN7 field: its bytes and the count written into the offset table.
struct LoginField {
    Bytes bytes;
    // In UTF-16 units for text but in bytes for the extension field, so it cannot be derived from
    // bytes.size() alone.
    std::size_t length = 0;
};

LoginField textField(std::string_view text) {
    Bytes bytes = utf16LEBytes(text);
    // Counted before the bytes are moved away. "abc" gives six bytes and a count of 3; a character
    // outside the BMP counts as 2.
    std::size_t units = bytes.size() / 2;
    return {std::move(bytes), units};
}

// The 36 bytes before the table, nine slots of 4 bytes (to 72), the client ID (to 78), three more
// slots (to 90) and the 32-bit SSPI size make 94.
constexpr std::size_t login7FixedLength = 94;
constexpr std::size_t login7OffsetTable = 36;

} // namespace

TDSFrontendMessageEncoder::TDSFrontendMessageEncoder(std::size_t initialCapacity, std::uint32_t processID,
                                                     RandomBytes randomBytes)
    : initialCapacity_(initialCapacity), processID_(processID), randomBytes_(std::move(randomBytes)) {
    buffer_.reserve(initialCapacity_);
}

void TDSFrontendMessageEncoder::startMessage() {
    if (state_ != State::writable) {
        buffer_.clear();
        state_ = State::writable;
    }
    // The header stays zero until finishMessage, because the length is not known yet. Bodies
    // therefore start after it, and their offsets must not be counted from the start of the
    // buffer.
    buffer_.resize(buffer_.size() + TDSPacket::headerLength, 0);
}

// Needs a preceding startMessage, since it writes into the eight header bytes at the front of the
// buffer.
void TDSFrontendMessageEncoder::finishMessage(TDSPacket::MessageType type, TDSPacket::Status status) {
    using TDSPacket::MessageType;
    // The reset rides on one request and is then cleared. Prelogin and login messages leave it
    // pending for the first request after them.
    if (resetConnectionOnNextRequest && (type == MessageType::sqlBatch || type == MessageType::rpc ||
                                         type == MessageType::bulkLoadData ||
                                         type == MessageType::transactionManagerRequest)) {
        resetConnectionOnNextRequest = false;
        status.insert(TDSPacket::StatusFlag::resetConnection);
    }
    std::size_t length = buffer_.size();
    buffer_[0] = TDSPacket::rawValue(type);
    buffer_[1] = status.rawValue;
    // Longer messages carry 0xFFFF until the packetiser writes each packet's own length.
    putBigEndian16(buffer_, 2, std::min<std::size_t>(length, TDSPacket::maximumLength));
    buffer_[4] = 0;
    buffer_[5] = 0;
    buffer_[6] = 1;
    buffer_[7] = 0;
}

Bytes TDSFrontendMessageEncoder::takeMessage() {
    Bytes message = std::move(buffer_);
    // The capacity went with the moved message, so a fresh buffer is reserved for the next one.
    buffer_ = Bytes();
    buffer_.reserve(initialCapacity_);
    state_ = State::flushed;
    return message;
}

void TDSFrontendMessageEncoder::prelogin(std::optional<PreloginEncryption> encryption) {
    startMessage();
    // Stays all zero when no random source was given.
    std::array<std::uint8_t, 36> traceID{};
    if (randomBytes_)
        randomBytes_(traceID);
    Bytes threadID;
    append<std::uint32_t>(threadID, processID_);
    std::vector<std::pair<std::uint8_t, Bytes>> options;
    options.push_back({0x00, {0x09, 0x00, 0x00, 0x00, 0x00, 0x00}});
    // Without a value the option is left out altogether, which also shifts the offsets of the data
    // after it.
    if (encryption)
        options.push_back({0x01, {static_cast<std::uint8_t>(*encryption)}});
    options.push_back({0x02, {0x00}});
    options.push_back({0x03, threadID});
    options.push_back({0x04, {0x00}});
    options.push_back({0x05, Bytes(traceID.begin(), traceID.end())});
    options.push_back({0x06, {0x01}});

    // Offsets count from the start of the option table, not from the packet header. An entry takes
    // 5 bytes and the terminator 1: seven options put the first data at 36, and its 6 bytes put
    // the next at 42.
    std::size_t offset = options.size() * 5 + 1;
    for (const auto& [token, data] : options) {
        buffer_.push_back(token);
        buffer_.push_back(static_cast<std::uint8_t>(offset >> 8));
        buffer_.push_back(static_cast<std::uint8_t>(offset));
        buffer_.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        buffer_.push_back(static_cast<std::uint8_t>(data.size()));
        offset += data.size();
    }
    buffer_.push_back(0xFF);
    // The data must follow in the order of the table, as the offsets were added up in that order.
    for (const auto& option : options)
        buffer_.insert(buffer_.end(), option.second.begin(), option.second.end());
    finishMessage(TDSPacket::MessageType::prelogin, TDSPacket::StatusFlag::eom);
}

void TDSFrontendMessageEncoder::writeAllHeaders() {
    const std::size_t start = buffer_.size();
    append<std::uint32_t>(buffer_, 0);
    // 18 is this header's own size: 4 for the length, 2 for the type, 8 for the descriptor and 4
    // for the request count.
    append<std::uint32_t>(buffer_, 18);
    append<std::uint16_t>(buffer_, 2);
    // A descriptor of any other length cannot be one the server sent; none is sent instead.
    if (transactionDescriptor.size() == 8)
        buffer_.insert(buffer_.end(), transactionDescriptor.begin(), transactionDescriptor.end());
    else
        buffer_.resize(buffer_.size() + 8, 0);
    append<std::uint32_t>(buffer_, 1);
    // The total includes its own four bytes, so it comes to 22.
    put<std::uint32_t>(buffer_, start, static_cast<std::uint32_t>(buffer_.size() - start));
}

void TDSFrontendMessageEncoder::sqlBatch(std::string_view sql) {
    startMessage();
    writeAllHeaders();
    Bytes text = utf16LEBytes(sql);
    buffer_.insert(buffer_.end(), text.begin(), text.end());
    finishMessage(TDSPacket::MessageType::sqlBatch, TDSPacket::StatusFlag::eom);
}

Bytes TDSFrontendMessageEncoder::obfuscatedPassword(std::string_view password) {
    Bytes bytes = utf16LEBytes(password);
    // Swaps the two halves of a byte, then XORs it with 0xA5: "a" is 61 00 in UTF-16LE and becomes
    // B3 A5. The size does not change, so a count taken from the plain text still holds.
    for (auto& byte : bytes) {
        auto swapped = static_cast<std::uint8_t>((byte << 4) | (byte >> 4));
        byte = static_cast<std::uint8_t>(swapped ^ 0xA5);
    }
    return bytes;
}

// Entries are an id byte, a 32-bit data length and the data, with 0xFF after the last.
// Authentication other than the two federated kinds adds no entry of its own, leaving just the
// 0x0A one.
Bytes TDSFrontendMessageEncoder::featureExtensions(const TDSLoginConfiguration::Authentication& authentication,
                                                   bool echo) {
    Bytes block;
    const std::uint8_t echoBit = echo ? 1 : 0;
    if (auto* federated = std::get_if<TDSLoginConfiguration::FederatedAuthentication>(&authentication)) {
        block.push_back(0x02);
        append<std::uint32_t>(block, 2);
        block.push_back(static_cast<std::uint8_t>(0x04 | echoBit));
        block.push_back(static_cast<std::uint8_t>(federated->workflow));
    } else if (auto* token = std::get_if<TDSLoginConfiguration::FederatedAuthenticationToken>(&authentication)) {
        Bytes tokenBytes = utf16LEBytes(token->token);
        block.push_back(0x02);
        // The 5 covers the option byte and the inner 32-bit length. A token of 10 ASCII characters
        // takes 20 bytes, so the outer length is 25 and the inner one 20.
        append<std::uint32_t>(block, static_cast<std::uint32_t>(5 + tokenBytes.size()));
        block.push_back(static_cast<std::uint8_t>(0x02 | echoBit));
        append<std::uint32_t>(block, static_cast<std::uint32_t>(tokenBytes.size()));
        block.insert(block.end(), tokenBytes.begin(), tokenBytes.end());
    }
    block.push_back(0x0A);
    append<std::uint32_t>(block, 1);
    block.push_back(0x01);
    block.push_back(0xFF);
    return block;
}

std::optional<TDSEncodingError> TDSFrontendMessageEncoder::login7(const TDSLoginConfiguration& configuration) {
    using Configuration = TDSLoginConfiguration;
    const auto* sspi = std::get_if<Configuration::SSPI>(&configuration.authentication);
    const Bytes featureBlock = featureExtensions(configuration.authentication, federatedAuthenticationEchoRequired);
    const Bytes noBytes;
    const Bytes& sspiData = sspi ? sspi->token : noBytes;
    // Keeps the 32-bit message length from wrapping; 0x10000 leaves room for the fixed part and
    // the names, which are limited further down.
    if (sspiData.size() > 0xFFFFFFFFu - 0x10000 - featureBlock.size())
        return TDSEncodingError{"The SSPI token is too large to send in the login message."};

    // The order is that of the offset table, and the loop below finds the extension field by its
    // index, 5. With SSPI the user name and password go out empty.
    std::vector<LoginField> fields;
    fields.push_back(textField(configuration.clientHostName));
    fields.push_back(sspi ? LoginField{} : textField(configuration.username));
    LoginField password = textField(sspi ? std::string_view() : std::string_view(configuration.password));
    password.bytes = obfuscatedPassword(sspi ? std::string_view() : std::string_view(configuration.password));
    fields.push_back(std::move(password));
    fields.push_back(textField(configuration.applicationName));
    fields.push_back(textField(configuration.host));
    // Holds the place of the feature block's 32-bit offset, which is patched in once the block has
    // been written.
    fields.push_back(LoginField{Bytes(4, 0), 4});
    fields.push_back(textField("ZEZUZU"));
    fields.push_back(textField(configuration.language.value_or("")));
    fields.push_back(textField(configuration.database.value_or("")));

    // The offsets and counts of the table are 16 bits: every field must end inside the first 64 KiB.
    std::size_t end = login7FixedLength;
    for (const auto& field : fields)
        end += field.bytes.size();
    if (end > 0xFFFF)
        return TDSEncodingError{"The login message's host, user, password, application, server, language and "
                                "database names are too long: together they must fit in 64 KiB."};

    startMessage();
    // Offsets inside the login message count from here, after the packet header.
    const std::size_t start = buffer_.size();
    buffer_.resize(start + login7FixedLength, 0);
    put<std::uint32_t>(buffer_, start + 4, loginValue(configuration.protocolVersion));
    put<std::uint32_t>(buffer_, start + 8, static_cast<std::uint32_t>(configuration.packetSize));
    put<std::uint32_t>(buffer_, start + 12, 1);
    put<std::uint32_t>(buffer_, start + 16, processID_);
    put<std::uint32_t>(buffer_, start + 20, 1);
    buffer_[start + 24] = 0xE0;
    buffer_[start + 25] = sspi ? 0x80 : 0x00;
    buffer_[start + 26] = configuration.applicationIntent == Configuration::ApplicationIntent::readOnly ? 0x20 : 0x00;
    buffer_[start + 27] = featureBlock.empty() ? 0x00 : 0x10;
    put<std::uint32_t>(buffer_, start + 28, 1);
    put<std::uint32_t>(buffer_, start + 32, 0x0409);
    // The client ID sits between the name slots and the SSPI slot at 78, so it has six bytes of
    // room.
    std::copy(configuration.clientID.begin(), configuration.clientID.end(), buffer_.begin() + start + 72);

    std::size_t extensionAt = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::size_t slot = start + login7OffsetTable + 4 * i;
        // Taken before the bytes are appended, so it points at the field's first byte. The first
        // field is at 94; a host name "abc" puts the second at 100.
        put<std::uint16_t>(buffer_, slot, static_cast<std::uint16_t>(buffer_.size() - start));
        put<std::uint16_t>(buffer_, slot + 2, static_cast<std::uint16_t>(fields[i].length));
        if (i == 5)
            extensionAt = buffer_.size();
        buffer_.insert(buffer_.end(), fields[i].bytes.begin(), fields[i].bytes.end());
    }
    const std::size_t sspiAt = buffer_.size() - start;
    buffer_.insert(buffer_.end(), sspiData.begin(), sspiData.end());
    // AtchDBFile and ChangePassword are always empty; only their offsets are written.
    const std::size_t afterSSPI = buffer_.size() - start;
    // The feature block follows the SSPI token, which may push it past 64 KiB; its offset is
    // therefore 32 bits wide.
    const std::size_t featureAt = buffer_.size() - start;
    buffer_.insert(buffer_.end(), featureBlock.begin(), featureBlock.end());
    put<std::uint32_t>(buffer_, extensionAt, static_cast<std::uint32_t>(featureAt));

    auto capped16 = [](std::size_t value) { return static_cast<std::uint16_t>(std::min<std::size_t>(value, 0xFFFF)); };
    put<std::uint16_t>(buffer_, start + 78, sspiData.empty() ? 0 : capped16(sspiAt));
    // A token too long for 16 bits shows 0xFFFF here, and the 32-bit field at 90 has its real
    // size: 70000 bytes give 0xFFFF and 70000.
    put<std::uint16_t>(buffer_, start + 80, capped16(sspiData.size()));
    put<std::uint16_t>(buffer_, start + 82, capped16(afterSSPI));
    put<std::uint16_t>(buffer_, start + 84, 0);
    put<std::uint16_t>(buffer_, start + 86, capped16(afterSSPI));
    put<std::uint16_t>(buffer_, start + 88, 0);
    put<std::uint32_t>(buffer_, start + 90, static_cast<std::uint32_t>(sspiData.size()));
    // Patched last, when the body is complete; unlike the length in the packet header, it leaves
    // out the header's bytes.
    put<std::uint32_t>(buffer_, start, static_cast<std::uint32_t>(buffer_.size() - start));
    finishMessage(TDSPacket::MessageType::tds7Login, TDSPacket::StatusFlag::eom);
    return std::nullopt;
}

} // namespace zezuzu
