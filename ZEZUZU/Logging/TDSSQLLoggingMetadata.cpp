/*
 * Maps the typed logging keys to their text names and stores metadata under those names. One table
 * serves both directions, and the metadata class converts each key through it before touching its
 * map.
 */
#include "ZEZUZU/Logging/TDSSQLLoggingMetadata.h"

#include <array>
#include <cassert>

namespace zezuzu {
namespace TDSSQLConnection {
namespace {

using K = LoggerMetadataKey;
// The row order matters: rawValue uses the key's numeric value as the index, so each row must sit
// at its enumerator's number.
constexpr std::array<std::pair<K, std::string_view>, 7> rawValues{{
    {K::connectionID, "tdssql_connection_id"},
    {K::sessionID, "tdssql_session_id"},
    {K::connectionAction, "tdssql_connection_action"},
    {K::error, "tdssql_error"},
    {K::warning, "tdssql_warning"},
    {K::message, "tdssql_message"},
    {K::userEvent, "tdssql_user_event"},
}};

} // namespace

std::string_view rawValue(LoggerMetadataKey key) {
    return rawValues[static_cast<std::size_t>(key)].second;
}

// The match is exact and case-sensitive; unknown text gives nullopt.
std::optional<LoggerMetadataKey> loggerMetadataKey(std::string_view text) {
    for (const auto& [key, raw] : rawValues) {
        if (raw == text)
            return key;
    }
    return std::nullopt;
}

} // namespace TDSSQLConnection

TDSSQLLoggingMetadata::TDSSQLLoggingMetadata(std::initializer_list<std::pair<Key, std::string>> entries) {
    for (const auto& [key, value] : entries) {
        // emplace keeps the first entry of a repeated key: with error given as "a" then "b", "a"
        // stays and inserted is false. Without asserts the variable goes unread, hence
        // maybe_unused.
        [[maybe_unused]] bool inserted = baseRepresentation_.emplace(TDSSQLConnection::rawValue(key), value).second;
        assert(inserted && "a logging metadata literal names a key twice");
    }
}

std::optional<std::string> TDSSQLLoggingMetadata::value(Key key) const {
    auto found = baseRepresentation_.find(std::string(TDSSQLConnection::rawValue(key)));
    if (found == baseRepresentation_.end())
        return std::nullopt;
    return found->second;
}

// Replaces an existing value, unlike the constructor; nullopt removes the entry.
void TDSSQLLoggingMetadata::setValue(Key key, std::optional<std::string> value) {
    std::string raw(TDSSQLConnection::rawValue(key));
    if (value)
        baseRepresentation_.insert_or_assign(std::move(raw), std::move(*value));
    else
        baseRepresentation_.erase(raw);
}

} // namespace zezuzu
