#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Requests/TDSQuery.h"

namespace zezuzu {

namespace detail {

// A failure the connection finds itself, with a fixed text; carried as the underlying error of a
// connectionError.
class FixedTextError : public std::exception {
public:
    explicit FixedTextError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace detail

class UnsupportedLoginAckTDSVersion : public detail::FixedTextError {
public:
    explicit UnsupportedLoginAckTDSVersion(std::uint32_t rawValue)
        : FixedTextError("Server responded with unknown TDS version: " + std::to_string(rawValue) + "."),
          rawValue(rawValue) {}
    std::uint32_t rawValue;
};

class UnsupportedLoginAckInterface : public detail::FixedTextError {
public:
    explicit UnsupportedLoginAckInterface(std::uint8_t rawValue)
        : FixedTextError("Server responded with unsupported interface: " + std::to_string(rawValue) + "."),
          rawValue(rawValue) {}
    std::uint8_t rawValue;
};

class MissingLoginAck : public detail::FixedTextError {
public:
    MissingLoginAck() : FixedTextError("Login completed without LOGINACK.") {}
};

class UnexpectedFedAuthAck : public detail::FixedTextError {
public:
    UnexpectedFedAuthAck() : FixedTextError("Server acknowledged federated authentication that was not requested.") {}
};

class MissingFedAuthAck : public detail::FixedTextError {
public:
    MissingFedAuthAck() : FixedTextError("Server did not acknowledge requested federated authentication.") {}
};

class UnexpectedFedAuthAckData : public detail::FixedTextError {
public:
    UnexpectedFedAuthAckData()
        : FixedTextError("Server included unexpected data in the federated authentication acknowledgement.") {}
};

class UnknownFeatureExtAck : public detail::FixedTextError {
public:
    UnknownFeatureExtAck() : FixedTextError("Server acknowledged an unknown feature extension.") {}
};

// Input or output was asked of a channel that is closed.
class ChannelClosedError : public detail::FixedTextError {
public:
    ChannelClosedError() : FixedTextError("I/O on closed channel") {}
};

// The channel refuses the operation in its current state.
class ChannelOperationUnsupportedError : public detail::FixedTextError {
public:
    ChannelOperationUnsupportedError() : FixedTextError("Operation unsupported") {}
};

// A request the client cannot put on the wire as asked (a name or value too long for its field). Nothing
// of it was sent: only that request fails, and the connection goes on.
class TDSRequestEncodingError : public detail::FixedTextError {
public:
    using FixedTextError::FixedTextError;

    // Where the refused request was issued in the caller's code; never part of the text.
    const std::optional<std::string>& file() const { return file_; }
    const std::optional<std::int64_t>& line() const { return line_; }
    // The query of the refused request, for the query operations; never part of the text.
    const std::optional<TDSQuery>& query() const { return query_; }

    void setFile(std::optional<std::string> file) { file_ = std::move(file); }
    void setLine(std::optional<std::int64_t> line) { line_ = line; }
    void setQuery(std::optional<TDSQuery> query) { query_ = std::move(query); }

private:
    std::optional<std::string> file_;
    std::optional<std::int64_t> line_;
    std::optional<TDSQuery> query_;
};

// The server's PRELOGIN answer does not give the encryption the client asked for (or asks for
// encryption the client turned off).
class PreloginEncryptionNegotiationError : public detail::FixedTextError {
public:
    PreloginEncryptionNegotiationError(PreloginEncryption client, std::optional<PreloginEncryption> server);
    PreloginEncryption client;
    std::optional<PreloginEncryption> server;
};

// The case name: "encryptOn" and so on.
std::string caseName(PreloginEncryption encryption);

} // namespace zezuzu
