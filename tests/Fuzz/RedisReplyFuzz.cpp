#include "Redis/Protocol/RedisCommandEncoder.h"
#include "Redis/Protocol/RedisReplyParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velm;

namespace {

// Touches every byte a reply holds, so a view past its data would be read.
std::size_t walk(const RedisReply& reply) {
    std::size_t sum = reply.text().size() + static_cast<std::size_t>(reply.integerValue() & 1);
    for (const auto& element : reply.elements())
        sum += walk(element);
    for (char c : reply.text())
        sum += static_cast<unsigned char>(c) & 1;
    return sum;
}

// An array of bulk strings is a command; encoded and parsed again it must come back unchanged.
void checkRoundTrip(const RedisReply& reply) {
    if (!reply.isArray() || reply.elements().empty())
        return;
    std::vector<std::string> arguments;
    for (const auto& element : reply.elements()) {
        if (element.kind() != RedisReply::Kind::bulkString)
            return;
        arguments.push_back(element.text());
    }
    const std::string wire = RedisCommandEncoder::encode(arguments);
    RedisReplyParser parser;
    parser.receive({reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()});
    auto again = parser.next();
    if (!again || !(*again == reply) || parser.next() || parser.error())
        std::abort();
}

} // namespace

// The first byte picks the chunk size the stream is cut into, so splits are fuzzed as well; small
// limits make the over-long and too-deep paths reachable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    RedisReplyParser::Limits limits;
    limits.bulkLength = 1 << 16;
    limits.lineLength = 1 << 12;
    limits.depth = 32;
    RedisReplyParser parser(limits);
    std::size_t sum = 0;
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        parser.receive({data + offset, std::min(chunk, size - offset)});
        while (auto reply = parser.next()) {
            sum += walk(*reply);
            checkRoundTrip(*reply);
        }
        if (parser.error())
            break;
    }
    return sum == static_cast<std::size_t>(-1) ? 1 : 0;
}
