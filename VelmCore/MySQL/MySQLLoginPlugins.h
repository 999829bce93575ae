#pragma once

#include <string>

namespace velm {

// The client's own caching_sha2_password and sha256_password, registered with Connector/C in place of
// the library's. Both may hand the password over: in clear text over TLS, or encrypted with an RSA
// key. The library's plug-ins take that key from whoever answers on the port, who can then decrypt
// the password; these take it only from a file the profile names, and otherwise refuse the exchange.
// caching_sha2_password's fast path (a scramble the server checks against its cached hash) reveals
// nothing and always runs.
namespace mysql_login {

// Registers the two plug-ins once per process; call after mysql_library_init. Throws VelmError.
void registerPlugins();

// What one login on this thread may use, and why the plug-ins stopped it, for the duration of one
// mysql_real_connect.
struct LoginScope {
    explicit LoginScope(std::string serverPublicKeyPath);
    ~LoginScope();
    LoginScope(const LoginScope&) = delete;
    LoginScope& operator=(const LoginScope&) = delete;

    // The PEM file of the server's RSA public key; empty when the profile names none.
    const std::string publicKeyPath;
    // The server asked for the whole password on a connection without TLS and no key file is named.
    bool wholePasswordRefused = false;
    // A sentence about the key file when it could not be used.
    std::string refusal;
};

} // namespace mysql_login
} // namespace velm
