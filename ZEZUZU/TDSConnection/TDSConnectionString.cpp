/*
 * Turns a connection string into a TDSConnectionConfiguration. The text is split into pairs under
 * lowercased keys, then each setting is looked up under its aliases and converted, with a default
 * or an error where the key is absent. Text that cannot be converted is thrown as a
 * TDSConnectionStringError, and a TLS context that cannot be made as a TLSContextError. Settings
 * are read one after another, so a string with several mistakes reports the first in this order:
 * server, port, user, password, packet size, encryption, application intent. Keys that match no
 * alias are ignored.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <initializer_list>
#include <variant>

#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"
#include "ZEZUZU/TDSConnection/TDSConnectionStringError.h"
#include "ZEZUZU/TDSConnection/WhiteSpace.h"

namespace zezuzu {

namespace {

using Pairs = std::map<std::string, std::string>;

// The value of the first alias present, even when it is empty; later aliases are not consulted.
const std::string* lookUp(const Pairs& pairs, std::initializer_list<const char*> aliases) {
    // Aliases must be given in lower case, because the parser lowercases the keys and find
    // compares exactly. Their order here ranks them: "addr=b;server=a" yields a when "server" is
    // listed first.
    for (const char* alias : aliases) {
        if (auto found = pairs.find(alias); found != pairs.end())
            return &found->second;
    }
    return nullptr;
}

// An optional sign and one or more digits, nothing else, within a 64-bit signed integer.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    const bool isNegative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // A sign alone leaves no digits and yields none. Without the digit test "+-5" would lose its
    // plus sign and then be read as -5.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const std::string_view number = isNegative ? text : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number beyond 64 bits sets the error, so 9223372036854775808 yields none instead of a
    // clipped value.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// Lets keywords match whatever their case and outer white space. The parser trims before it
// removes braces, so "{ True }" still arrives here with its inner spaces.
std::string normalisedWord(std::string_view value) {
    return lowercased(detail::trimmingWhiteSpace(value));
}

bool isOneOf(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* candidate : words) {
        if (word == candidate)
            return true;
    }
    return false;
}

// A word outside these three counts as no instead of raising an error, and the login then needs a
// user and a password.
bool isYes(std::string_view value) {
    return isOneOf(normalisedWord(value), {"true", "yes", "sspi"});
}

std::string localHostName() {
    // The array is one byte longer than the length passed to gethostname, so the zero in the last
    // byte ends the name even if the call cuts it short without a terminator. On failure the host
    // name is simply empty.
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size() - 1) != 0)
        return "";
    return std::string(name.data());
}

// An absent key means no TLS, but a key with an empty value matches none of the words and is
// refused.
TDSConnectionConfiguration::TLS tlsMode(const std::string* value) {
    using TLS = TDSConnectionConfiguration::TLS;
    if (!value)
        return TLS::disable();
    const std::string word = normalisedWord(*value);
    // "optional" turns encryption off; a connection string never merely prefers TLS.
    if (isOneOf(word, {"false", "no", "optional", "disable", "disabled"}))
        return TLS::disable();
    if (isOneOf(word, {"true", "yes", "mandatory", "required", "require", "strict"})) {
        // The result holds either a context or an error. Throwing on the error here is what lets
        // the std::get below rely on finding a context.
        auto context = TLSClientContext::verifying();
        if (auto* error = std::get_if<TLSError>(&context))
            throw TLSContextError(error->message);
        return TLS::require(std::get<std::shared_ptr<const TLSClientContext>>(std::move(context)));
    }
    throw TDSConnectionStringError::invalidEncryptValue(*value);
}

// An absent key means read-write. The spaced spellings need exactly one space between the words,
// since only the outer white space is trimmed.
TDSConnectionConfiguration::ApplicationIntent intent(const std::string* value) {
    using Intent = TDSConnectionConfiguration::ApplicationIntent;
    if (!value)
        return Intent::readWrite;
    const std::string word = normalisedWord(*value);
    if (isOneOf(word, {"readonly", "read only"}))
        return Intent::readOnly;
    if (isOneOf(word, {"readwrite", "read write"}))
        return Intent::readWrite;
    throw TDSConnectionStringError::invalidApplicationIntent(*value);
}

} // namespace

std::map<std::string, std::string>
TDSConnectionConfiguration::parseConnectionString(std::string_view connectionString) {
    // Braces protect semicolons; they do not nest and have no escape. Both stay in the piece.
    std::vector<std::string_view> pieces;
    // A flag, not a depth: the next closing brace ends the protection however many were opened.
    // "pwd={a;b};uid=x" gives the pieces "pwd={a;b}" and "uid=x"; a brace left open keeps the rest
    // of the string in one piece.
    bool insideBraces = false;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i < connectionString.size(); ++i) {
        const char c = connectionString[i];
        if (c == '{') {
            insideBraces = true;
        } else if (c == '}') {
            insideBraces = false;
        } else if (c == ';' && !insideBraces) {
            pieces.push_back(connectionString.substr(pieceStart, i - pieceStart));
            pieceStart = i + 1;
        }
    }
    // No semicolon follows the last piece, so it is added here. After a trailing semicolon it is
    // empty and is skipped below for want of an equals sign.
    pieces.push_back(connectionString.substr(pieceStart));

    Pairs pairs;
    for (std::string_view piece : pieces) {
        // The first equals sign splits the piece, so "pwd=a=b" keeps "a=b" as its value.
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string key = lowercased(detail::trimmingWhiteSpace(piece.substr(0, equals)));
        std::string_view value = detail::trimmingWhiteSpace(piece.substr(equals + 1));
        // Braces come off only when they enclose the whole value, and white space inside them
        // survives. The length test also keeps front and back from being called on an empty value.
        if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
            value = value.substr(1, value.size() - 2);
        // A repeated key keeps its last value. Two aliases of one setting are separate keys here
        // and are ranked later by lookUp.
        pairs.insert_or_assign(std::move(key), std::string(value));
    }
    return pairs;
}

std::pair<std::string, std::int64_t> TDSConnectionConfiguration::parseServer(std::string_view server) {
    std::string_view text = detail::trimmingWhiteSpace(server);
    if (text.size() >= 4 && lowercased(text.substr(0, 4)) == "tcp:")
        text.remove_prefix(4);
    // "tcp:db1,1500" loses its prefix and splits into the host "db1" and the port 1500; without a
    // comma the whole text is the host.
    const auto comma = text.rfind(',');
    if (comma == std::string_view::npos)
        return {std::string(text), 1433};
    const std::string_view portText = text.substr(comma + 1);
    const auto port = decimalInteger(portText);
    if (!port)
        throw TDSConnectionStringError::invalidPort(std::string(portText));
    return {std::string(text.substr(0, comma)), *port};
}

TDSConnectionConfiguration TDSConnectionConfiguration::fromConnectionString(std::string_view connectionString) {
    const Pairs pairs = parseConnectionString(connectionString);

    const std::string* server = lookUp(pairs, {"server", "data source", "addr", "address", "network address"});
    // An empty value counts as missing, even if a later alias such as "data source" holds a name,
    // because lookUp stops at the first alias present.
    if (!server || server->empty())
        throw TDSConnectionStringError::missingServer();
    auto [host, port] = parseServer(*server);

    const std::string* integrated = lookUp(pairs, {"integrated security", "trusted_connection", "trusted connection"});
    const bool isIntegrated = integrated && isYes(*integrated);

    const std::string* user = lookUp(pairs, {"user id", "uid", "user", "username"});
    const std::string* password = lookUp(pairs, {"password", "pwd"});
    std::string username = user ? *user : std::string();
    std::string secret = password ? *password : std::string();
    // An integrated login needs neither value, but whatever the string gives is still passed on to
    // the configuration.
    if (!isIntegrated) {
        if (username.empty())
            throw TDSConnectionStringError::missingUsername();
        if (secret.empty())
            throw TDSConnectionStringError::missingPassword();
    }

    const std::string* database = lookUp(pairs, {"database", "initial catalog"});
    const std::string* language = lookUp(pairs, {"language", "current language"});
    const std::string* applicationName = lookUp(pairs, {"application name", "app"});

    // Stands only when the key is absent; "packet size=" with nothing after it is refused as not a
    // number.
    std::int64_t packetSize = 4096;
    if (const std::string* value = lookUp(pairs, {"packet size", "packet_size"})) {
        const auto number = decimalInteger(*value);
        if (!number)
            throw TDSConnectionStringError::invalidPacketSize(*value);
        packetSize = *number;
    }

    TLS tls = tlsMode(lookUp(pairs, {"encrypt", "encryption"}));
    const ApplicationIntent applicationIntent = intent(lookUp(pairs, {"application intent", "applicationintent"}));

    Authentication authentication = TDSLoginConfiguration::SQLServer{};
    if (isIntegrated)
        authentication = TDSLoginConfiguration::SSPI{};
    // Absent and empty differ for the database and the language: no key gives none, while
    // "database=" passes on an empty string. The application name likewise falls back only when
    // its key is absent.
    return TDSConnectionConfiguration(std::move(host), port, std::move(username), std::move(secret),
                                      database ? std::optional<std::string>(*database) : std::nullopt,
                                      language ? std::optional<std::string>(*language) : std::nullopt, std::move(tls),
                                      packetSize, applicationName ? *applicationName : std::string("ZEZUZU"),
                                      localHostName(), Bytes(6, 0), TDSProtocolVersion::v7_4, applicationIntent,
                                      std::move(authentication));
}

} // namespace zezuzu
