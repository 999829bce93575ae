#pragma once

#include <exception>
#include <string>

namespace velm {

// A failure of the shared network stream. `text` is the system's or the TLS library's own
// description (it may be empty); callers turn it into their protocol's sentences.
class NetworkError : public std::exception {
public:
    enum class Kind {
        timedOut, // a wait reached its deadline
        closed,   // the peer ended the stream
        failed,   // any other failure: refused, unreachable, reset, TLS handshake or verification
    };

    // TLS refusals whose `text` is already the whole sentence for the user, naming the cure.
    enum class Cause {
        other,
        noTLS,                // the server answered the TLS hello with something else, or not at all
        untrustedCertificate, // its chain leads to no trusted root
    };

    NetworkError(Kind kind, std::string text, int code = 0, Cause cause = Cause::other)
        : kind_(kind), text_(std::move(text)), code_(code), cause_(cause) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    // The errno, resolver or TLS library code behind the failure; 0 when there is none.
    int code() const noexcept { return code_; }
    Cause cause() const noexcept { return cause_; }
    const char* what() const noexcept override { return text_.empty() ? "network failure" : text_.c_str(); }

private:
    Kind kind_;
    std::string text_;
    int code_;
    Cause cause_;
};

} // namespace velm
