#pragma once

#include "Model/SavedConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

// The MongoDB connection text ("mongodb://user:password@host:port/database?options") of a profile,
// and the password inside a saved text, which is kept in the keychain rather than in the profile.
struct MongoConnectionText {
    MongoConnectionText() = delete;

    // The text the client connects with. A saved text (`httpURL`, trimmed) is used as given, with
    // `password` put back into its user part when it names a user without one; otherwise it is
    // built from the profile's user, `password`, `host`, `port`, database ("admin" when empty) and
    // "?tls=true" unless TLS is disabled. A password is sent only with a user.
    static std::string build(const SavedConnection& connection, const std::string& password, const std::string& host,
                             std::int64_t port);

    // Keeps ASCII letters, digits and - . _ ~ ! $ & ' ( ) * + , ; = and writes every other byte as
    // "%" and two upper-case hexadecimal digits.
    static std::string percentEncoded(std::string_view text);

    struct Split {
        std::string text;                    // the connection text without a password
        std::optional<std::string> password; // decoded; none when the text held none
    };
    // Takes the password out of a connection text's user part ("user:password@" becomes "user@").
    static Split withoutPassword(std::string_view text);
    // Puts `password` into a text whose user part has a user and no password; other texts, and an
    // empty password, leave it unchanged.
    static std::string withPassword(std::string_view text, std::string_view password);

    // For a mongodb profile whose saved text holds a password: takes it out of the text, makes the
    // keychain the password's storage, and returns the password to be stored there.
    static std::optional<std::string> takePassword(SavedConnection& connection);

    // `message` with every occurrence of `password`, as typed and percent-encoded, replaced by
    // "****". Passwords shorter than four characters are left: they would mask ordinary words.
    static std::string hidingPassword(std::string message, std::string_view password);
};

} // namespace velm
