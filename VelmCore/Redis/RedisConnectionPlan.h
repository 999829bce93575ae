#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velm {

// One step of a connection's start: AUTH (with an ACL user or the password alone) or SELECT.
struct RedisHandshakeStep {
    struct Authenticate {
        std::optional<std::string> username;
        std::string password;
        friend bool operator==(const Authenticate&, const Authenticate&) = default;
    };
    struct SelectDatabase {
        std::int64_t index = 0;
        friend bool operator==(const SelectDatabase&, const SelectDatabase&) = default;
    };

    std::variant<Authenticate, SelectDatabase> step;

    static RedisHandshakeStep authenticate(std::optional<std::string> username, std::string password) {
        return {Authenticate{std::move(username), std::move(password)}};
    }
    static RedisHandshakeStep selectDatabase(std::int64_t index) { return {SelectDatabase{index}}; }

    friend bool operator==(const RedisHandshakeStep&, const RedisHandshakeStep&) = default;
};

// The steps a connection's start takes for its settings. The connection itself goes by its
// configuration (RedisConnection), which does not trim the secrets.
struct RedisConnectionPlan {
    RedisConnectionPlan() = delete;

    // The user name and password are trimmed of white space; AUTH comes first when either is then not
    // empty, SELECT follows when an index is given (0 included).
    static std::vector<RedisHandshakeStep> handshakeSteps(const std::optional<std::string>& username,
                                                          const std::string& password,
                                                          std::optional<std::int64_t> databaseIndex);
};

} // namespace velm
