#pragma once

#include <exception>
#include <string>

namespace velm {

// The application's own error. Its text is a complete English sentence shown to the user unchanged;
// a cancelled prompt or call is shown as nothing. The errors of servers and libraries derive from it
// (keeping their codes as members), so one handler of VelmError sees every failure of an adapter.
// Each error tells its kind and whether the connection it came from can still be used.
class VelmError : public std::exception {
public:
    enum class Kind {
        failed,         // anything else: a refusal, a bad setting, a reply that cannot be read
        serverError,    // the server answered with an error; the connection is in step
        timedOut,       // a wait on the server reached its bound
        cancelled,      // the user cancelled a prompt or the call
        connectionLost, // the server or the network ended the connection
    };

    // A failure told by a sentence; the connection, if any, is still usable.
    static VelmError message(std::string text) { return VelmError(Kind::failed, std::move(text), true); }
    static VelmError cancelled() { return VelmError(Kind::cancelled, "Cancelled", true); }
    // A wait that reached its bound: the connection is closed unless `connectionSurvived` (the
    // server answered late, in step).
    static VelmError timedOut(std::string text, bool connectionSurvived = false) {
        return VelmError(Kind::timedOut, std::move(text), connectionSurvived);
    }
    static VelmError connectionLost(std::string text) { return VelmError(Kind::connectionLost, std::move(text), false); }
    // A failure after which the connection cannot be used (a protocol or TLS failure, say).
    static VelmError closingConnection(std::string text) { return VelmError(Kind::failed, std::move(text), false); }

    Kind kind() const noexcept { return kind_; }
    bool isCancelled() const noexcept { return kind_ == Kind::cancelled; }
    bool isTimedOut() const noexcept { return kind_ == Kind::timedOut; }
    // False when the connection is gone: closed by this side after the failure, or by the server.
    bool connectionSurvived() const noexcept { return connectionSurvived_; }
    // The same failure, for a connection that was closed because of it.
    VelmError withConnectionClosed() const { return VelmError(kind_, text_, false); }
    // The text: the sentence itself, or "Cancelled".
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    // Errors are equal when the user reads the same: both cancelled, or the same sentence.
    friend bool operator==(const VelmError& a, const VelmError& b) noexcept {
        return a.isCancelled() == b.isCancelled() && a.text_ == b.text_;
    }

protected:
    // An error of a server or library with its text unchanged.
    VelmError(Kind kind, std::string text, bool connectionSurvived)
        : kind_(kind), text_(std::move(text)), connectionSurvived_(connectionSurvived) {}
    // A server's error: the connection stays usable.
    explicit VelmError(std::string text) : VelmError(Kind::serverError, std::move(text), true) {}

private:
    Kind kind_;
    std::string text_;
    bool connectionSurvived_;
};

} // namespace velm
