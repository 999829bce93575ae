/*
 * Builds MongoDB connection texts and moves passwords in and out of them. The functions that add
 * or remove a password rely on userPart to find the user part, and they encode or decode the
 * password at that boundary, so callers handle it in plain form. A text without a scheme or an "@"
 * passes through unchanged. A saved connection text takes precedence over the separate host, port,
 * database and TLS settings.
 */
#include "Mongo/MongoConnectionText.h"

#include "Base/HexDigit.h"
#include "Base/PercentEncoding.h"
#include "Base/Unicode.h"

namespace velm {
namespace {

constexpr std::int64_t defaultPort = 27017;

// What a user or password keeps unencoded besides the unreserved characters: the sub-delimiters.
constexpr std::string_view subDelimiters = "!$&'()*+,;=";

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
            // Both digits must be valid: "%40" gives 4 * 16 + 0 = 64, which is "@", while "%4x" is
            // copied unchanged.
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Where the user part of a connection text lies: "scheme://" ends at `userStart`, the user part
// (without its "@") is [userStart, at). The hosts end at the first "/" or "?", so a password holding
// "@" unescaped still ends at the last "@" before them.
struct UserPart {
    std::size_t userStart = 0;
    std::size_t at = 0;
};

std::optional<UserPart> userPart(std::string_view text) {
    std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    std::size_t start = scheme + 3;
    std::size_t hostsEnd = text.find_first_of("/?", start);
    std::string_view authority = text.substr(start, hostsEnd == std::string_view::npos ? text.npos : hostsEnd - start);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    // The "@" was found relative to the authority, so the start is added to give a position in the
    // whole text.
    return UserPart{start, start + at};
}

} // namespace

std::string MongoConnectionText::percentEncoded(std::string_view text) {
    std::string out;
    appendPercentEncoded(out, text, subDelimiters);
    return out;
}

std::string MongoConnectionText::build(const SavedConnection& connection, const std::string& password,
                                       const std::string& host, std::int64_t port) {
    std::string saved = unicode::trimmed(connection.httpURL);
    // The saved text gains only a password it lacks; host, port and the other settings are not
    // applied to it.
    if (!saved.empty())
        return withPassword(saved, password);
    std::string text = "mongodb://";
    // Without a user no credentials are written, even if a password was given.
    if (!connection.user.empty())
        text += percentEncoded(connection.user) + ":" + percentEncoded(password) + "@";
    text += host;
    // The default port and values below 1 are left out of the text.
    if (port >= 1 && port != defaultPort)
        text += ":" + std::to_string(port);
    std::string database = unicode::trimmed(connection.databaseName);
    text += "/" + (database.empty() ? std::string("admin") : database);
    if (connection.sslMode != SSLMode::disable)
        text += "?tls=true";
    return text;
}

MongoConnectionText::Split MongoConnectionText::withoutPassword(std::string_view text) {
    std::optional<UserPart> part = userPart(text);
    if (!part)
        return {std::string(text), std::nullopt};
    std::string_view user = text.substr(part->userStart, part->at - part->userStart);
    // The first colon separates user and password, so later colons belong to the password. No
    // colon means no password, which differs from an empty one after a colon.
    std::size_t colon = user.find(':');
    if (colon == std::string_view::npos)
        return {std::string(text), std::nullopt};
    std::string out(text.substr(0, part->userStart + colon));
    out += text.substr(part->at);
    return {std::move(out), percentDecoded(user.substr(colon + 1))};
}

std::string MongoConnectionText::withPassword(std::string_view text, std::string_view password) {
    std::optional<UserPart> part = userPart(text);
    if (password.empty() || !part)
        return std::string(text);
    std::string_view user = text.substr(part->userStart, part->at - part->userStart);
    // A password already in the text wins, and without a user name there is nothing to attach one
    // to.
    if (user.empty() || user.find(':') != std::string_view::npos)
        return std::string(text);
    std::string out(text.substr(0, part->at));
    out += ":" + percentEncoded(password);
    out += text.substr(part->at);
    return out;
}

std::optional<std::string> MongoConnectionText::takePassword(SavedConnection& connection) {
    if (connection.driver != DatabaseDriver::mongodb)
        return std::nullopt;
    Split split = withoutPassword(unicode::trimmed(connection.httpURL));
    if (!split.password)
        return std::nullopt;
    connection.httpURL = std::move(split.text);
    // An empty password, as in "u:@h", is still removed from the text together with its colon, but
    // nothing is returned and the storage setting stays as it was.
    if (split.password->empty())
        return std::nullopt;
    // The text's password was always the one sent, whatever the storage said: keep it that way.
    connection.passwordStorage = PasswordStorage::keychain;
    return split.password;
}

// Passwords shorter than four bytes are not masked, and the message comes back unchanged.
std::string MongoConnectionText::hidingPassword(std::string message, std::string_view password) {
    if (password.size() < 4)
        return message;
    // A message may quote the password plain or as it stands in the connection text, so both forms
    // are masked.
    for (const std::string& form : {std::string(password), percentEncoded(password)}) {
        // The search resumes after the four asterisks just written; otherwise a password of "****"
        // would match its own mask forever.
        for (std::size_t at = message.find(form); at != std::string::npos; at = message.find(form, at + 4))
            message.replace(at, form.size(), "****");
    }
    return message;
}

} // namespace velm
