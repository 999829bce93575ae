// The handshake steps a Redis connection's settings describe.
#include "Redis/RedisConnectionPlan.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(RedisConnectionPlan, AuthenticatesWithTrimmedSecretsThenSelects) {
    using Step = RedisHandshakeStep;
    EXPECT_EQ(RedisConnectionPlan::handshakeSteps(std::nullopt, "  secret \n", std::nullopt),
              (std::vector{Step::authenticate(std::nullopt, "secret")}));
    // Empty strings for both count as no login, so AUTH is left out, but database 0 is still
    // selected; only a missing index drops that step.
    EXPECT_EQ(RedisConnectionPlan::handshakeSteps(std::string(""), "", 0), (std::vector{Step::selectDatabase(0)}));
    // A username alone is enough for AUTH, with an empty password behind it.
    EXPECT_EQ(RedisConnectionPlan::handshakeSteps(std::string(" ann "), "", 3),
              (std::vector{Step::authenticate("ann", ""), Step::selectDatabase(3)}));
    EXPECT_TRUE(RedisConnectionPlan::handshakeSteps(std::nullopt, " ", std::nullopt).empty());
}

} // namespace
} // namespace velm
