#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zezuzu {

// A connection string that names no server, no login, or a value that cannot be read.
class TDSConnectionStringError : public std::exception {
public:
    enum class Code {
        invalidPort,
        invalidPacketSize,
        invalidEncryptValue,
        invalidApplicationIntent,
        missingServer,
        missingUsername,
        missingPassword,
    };

    // The port text after the last comma of the server value.
    static TDSConnectionStringError invalidPort(std::string text) { return {Code::invalidPort, std::move(text)}; }
    static TDSConnectionStringError invalidPacketSize(std::string value) {
        return {Code::invalidPacketSize, std::move(value)};
    }
    static TDSConnectionStringError invalidEncryptValue(std::string value) {
        return {Code::invalidEncryptValue, std::move(value)};
    }
    static TDSConnectionStringError invalidApplicationIntent(std::string value) {
        return {Code::invalidApplicationIntent, std::move(value)};
    }
    static TDSConnectionStringError missingServer() { return {Code::missingServer, std::nullopt}; }
    static TDSConnectionStringError missingUsername() { return {Code::missingUsername, std::nullopt}; }
    static TDSConnectionStringError missingPassword() { return {Code::missingPassword, std::nullopt}; }

    Code code() const { return code_; }
    // The offending text as written (trimmed and unbraced) for the invalid… cases; none otherwise.
    const std::optional<std::string>& value() const { return value_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const TDSConnectionStringError& a, const TDSConnectionStringError& b) {
        return a.code_ == b.code_ && a.value_ == b.value_;
    }

private:
    TDSConnectionStringError(Code code, std::optional<std::string> value);

    Code code_;
    std::optional<std::string> value_;
    std::string text_;
};

} // namespace zezuzu
