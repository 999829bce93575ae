#pragma once

#include <cstdint>
#include <string>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"

namespace zezuzu {

namespace detail {

// An INFO or ERROR token as handed to the caller's message handlers. The tag keeps the two kinds
// distinct types, so an error is never mistaken for, or compared with, an information message.
template <class Tag> class TDSServerMessage {
public:
    explicit TDSServerMessage(const TDSBackendMessage::InfoError& token)
        : number_(token.number), state_(token.state), severity_(token.severity), message_(token.message),
          serverName_(token.serverName), procedureName_(token.procedureName), lineNumber_(token.lineNumber) {}

    std::int32_t number() const { return number_; }
    std::uint8_t state() const { return state_; }
    std::uint8_t severity() const { return severity_; }
    const std::string& message() const { return message_; }
    const std::string& serverName() const { return serverName_; }
    const std::string& procedureName() const { return procedureName_; }
    std::uint32_t lineNumber() const { return lineNumber_; }

    friend bool operator==(const TDSServerMessage&, const TDSServerMessage&) = default;

private:
    std::int32_t number_;
    std::uint8_t state_;
    std::uint8_t severity_;
    std::string message_;
    std::string serverName_;
    std::string procedureName_;
    std::uint32_t lineNumber_;
};

struct InfoMessageTag {};
struct ErrorMessageTag {};

} // namespace detail

using TDSInfoMessage = detail::TDSServerMessage<detail::InfoMessageTag>;
using TDSErrorMessage = detail::TDSServerMessage<detail::ErrorMessageTag>;

} // namespace zezuzu
