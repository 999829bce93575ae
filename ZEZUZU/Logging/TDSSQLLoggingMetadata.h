#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zezuzu {

// A logger's or a line's metadata: key text to value text.
using LogMetadata = std::map<std::string, std::string>;

namespace TDSSQLConnection {

// The keys under which the library's log lines carry their values; log consumers find them by
// these texts.
enum class LoggerMetadataKey {
    connectionID,     // "tdssql_connection_id": the connection's number in decimal
    sessionID,        // "tdssql_session_id"
    connectionAction, // "tdssql_connection_action": the action the connection engine is about to run
    error,            // "tdssql_error"
    warning,          // "tdssql_warning"
    message,          // "tdssql_message": a message the server sent
    userEvent,        // "tdssql_user_event"
};

std::string_view rawValue(LoggerMetadataKey key);
// The key with exactly this text (case-sensitive), or none.
std::optional<LoggerMetadataKey> loggerMetadataKey(std::string_view rawValue);

} // namespace TDSSQLConnection

// The metadata of one log line, keyed by the library's own keys.
class TDSSQLLoggingMetadata {
public:
    using Key = TDSSQLConnection::LoggerMetadataKey;

    TDSSQLLoggingMetadata() = default;
    // Each key at most once: a repeated key is a programming error.
    TDSSQLLoggingMetadata(std::initializer_list<std::pair<Key, std::string>> entries);

    // Keyed by the keys' texts, as the logger takes it.
    const LogMetadata& representation() const { return baseRepresentation_; }

    std::optional<std::string> value(Key key) const;
    // None removes the entry.
    void setValue(Key key, std::optional<std::string> value);

    friend bool operator==(const TDSSQLLoggingMetadata&, const TDSSQLLoggingMetadata&) = default;

private:
    LogMetadata baseRepresentation_;
};

} // namespace zezuzu

template <> struct std::hash<zezuzu::TDSSQLConnection::LoggerMetadataKey> {
    std::size_t operator()(zezuzu::TDSSQLConnection::LoggerMetadataKey key) const noexcept {
        return std::hash<std::string_view>()(zezuzu::TDSSQLConnection::rawValue(key));
    }
};
