#include "Redis/Protocol/RedisCommandEncoder.h"
#include "Redis/Protocol/RedisReplyParser.h"

#include "RedisReplyPrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(RedisCommandEncoder, WritesAnArrayOfBulkStrings) {
    const std::vector<std::string> command{"SET", "key", ""};
    EXPECT_EQ(RedisCommandEncoder::encode(command), "*3\r\n$3\r\nSET\r\n$3\r\nkey\r\n$0\r\n\r\n");
}

// Arguments reach the server byte for byte: the server's own framing, read back by our parser,
// gives the same bytes whatever they hold.
TEST(RedisCommandEncoder, KeepsEveryArgumentByteForByte) {
    const std::vector<std::string> command{"HSET", "it's \"quoted\"", std::string("cr\r\nlf\0nul", 10),
                                           "\xff\xfe not UTF-8", "*3\r\n$3\r\nDEL"};
    std::string wire;
    RedisCommandEncoder::append(command, wire);
    RedisCommandEncoder::append(command, wire);
    RedisReplyParser parser;
    parser.receive({reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()});
    for (int copy = 0; copy < 2; ++copy) {
        auto reply = parser.next();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->elements().size(), command.size());
        for (std::size_t i = 0; i < command.size(); ++i)
            EXPECT_EQ(reply->elements()[i], RedisReply::bulkString(command[i]));
    }
    EXPECT_FALSE(parser.next());
    EXPECT_FALSE(parser.error());
}

} // namespace
} // namespace velm
