/*
 * Builds the message of a connection string error once, at construction, from its code and the
 * optional offending text. Storing it lets what() return a pointer into the object without
 * building a string, which could throw inside a noexcept function.
 */
#include "ZEZUZU/TDSConnection/TDSConnectionStringError.h"

namespace zezuzu {

namespace {

std::string text(TDSConnectionStringError::Code code, const std::optional<std::string>& value) {
    using Code = TDSConnectionStringError::Code;
    // Empty for the codes that carry no value; their messages do not use it.
    const std::string shown = value ? "\"" + *value + "\"" : std::string();
    switch (code) {
    case Code::invalidPort:
        return "The connection string's server has the port " + shown + ", which is not a whole number.";
    case Code::invalidPacketSize:
        return "The connection string's packet size " + shown + " is not a whole number.";
    case Code::invalidEncryptValue:
        return "The connection string's encryption " + shown +
               " is none of true, false, yes, no, optional, "
               "mandatory, strict.";
    case Code::invalidApplicationIntent:
        return "The connection string's application intent " + shown + " is neither ReadOnly nor ReadWrite.";
    case Code::missingServer:
        return "The connection string names no server.";
    case Code::missingUsername:
        return "The connection string names no user.";
    case Code::missingPassword:
        return "The connection string has no password.";
    }
    // Reached only by a code outside the enumeration. With no default label, compilers can warn
    // about a new code that lacks a message.
    return "The connection string cannot be read.";
}

} // namespace

// Members are initialised in declaration order, so text_ must stay declared after code_ and
// value_, from which it is built.
TDSConnectionStringError::TDSConnectionStringError(Code code, std::optional<std::string> value)
    : code_(code), value_(std::move(value)), text_(text(code_, value_)) {}

} // namespace zezuzu
