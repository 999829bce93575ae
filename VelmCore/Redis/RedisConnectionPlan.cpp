/*
 * Turns connection settings into the ordered list of start-up steps, AUTH before SELECT, without
 * talking to a server.
 */
#include "Redis/RedisConnectionPlan.h"

#include "Base/Unicode.h"

namespace velm {

std::vector<RedisHandshakeStep> RedisConnectionPlan::handshakeSteps(const std::optional<std::string>& username,
                                                                    const std::string& password,
                                                                    std::optional<std::int64_t> databaseIndex) {
    std::vector<RedisHandshakeStep> steps;
    const std::string secret = unicode::trimmed(password);
    std::optional<std::string> user;
    if (username)
        if (std::string trimmedUser = unicode::trimmed(*username); !trimmedUser.empty())
            user = std::move(trimmedUser);
    // A user name alone is enough for an AUTH step, which then carries an empty password; a name
    // of blanks alone counts as none.
    if (!secret.empty() || user)
        steps.push_back(RedisHandshakeStep::authenticate(std::move(user), secret));
    if (databaseIndex)
        steps.push_back(RedisHandshakeStep::selectDatabase(*databaseIndex));
    return steps;
}

} // namespace velm
