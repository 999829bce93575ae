/*
 * Builds, changes and describes the error that reports a failed TDS operation. The data sits in a
 * shared backing: a setter first makes that backing exclusive through mutableBacking, then writes,
 * and rebuilds the text if the field appears in it. The text is therefore ready before what() is
 * called, which only returns a pointer to it. refreshDescription writes to the backing without
 * detaching it, so it must run only after mutableBacking or on a newly built error.
 */
#include "ZEZUZU/Session/TDSSQLError.h"

#include <array>
#include <cstdio>

namespace zezuzu {

namespace {

// Double quotes around the text; quotes, backslashes and control characters escaped.
std::string debugText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and count as below 0x20. With it, UTF-8 text passes through unescaped.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                std::array<char, 12> buffer{};
                std::snprintf(buffer.data(), buffer.size(), "\\u{%x}", static_cast<unsigned>(c));
                out += buffer.data();
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

// Code is still incomplete inside its own body, so its constants are defined here. Their constexpr
// constructor lets them be initialised at compile time, before dynamic initialisers run.
const TDSSQLError::Code TDSSQLError::Code::clientClosedConnection{Base::clientClosedConnection};
const TDSSQLError::Code TDSSQLError::Code::connectionError{Base::connectionError};
const TDSSQLError::Code TDSSQLError::Code::server{Base::server};
const TDSSQLError::Code TDSSQLError::Code::requestCancelled{Base::requestCancelled};

std::string TDSSQLError::Code::description() const {
    switch (base_) {
    case Base::clientClosedConnection:
        return "clientClosedConnection";
    case Base::connectionError:
        return "connectionError";
    case Base::server:
        return "server";
    case Base::requestCancelled:
        return "requestCancelled";
    }
    // Reached only if base_ holds a value outside the enumerators.
    return "unknown";
}

TDSSQLError::TDSSQLError(Code code) : backing_(std::make_shared<Backing>(Backing{code, {}, {}, {}, {}, {}, {}, {}})) {
    refreshDescription();
}

TDSSQLError TDSSQLError::server(const TDSBackendMessage::InfoError& token) {
    TDSSQLError error(Code::server);
    // The new error is the sole owner of its backing, so it can be written without mutableBacking.
    Backing& backing = *error.backing_;
    backing.serverInfo = ServerInfo(token);
    backing.serverErrors.push_back(ServerInfo(token));
    backing.underlying = std::make_shared<ServerError>(token.message);
    error.refreshDescription();
    return error;
}

// Leaves serverInfo and serverErrors empty, so a token passed later to appendServerError becomes
// the primary one.
TDSSQLError TDSSQLError::server(std::string message) {
    TDSSQLError error(Code::server);
    error.backing_->underlying = std::make_shared<ServerError>(std::move(message));
    error.refreshDescription();
    return error;
}

bool TDSSQLError::isRetryableServerErrorNumber(std::int32_t number) {
    static constexpr std::array<std::int32_t, 6> retryable{4060, 10928, 10929, 40197, 40501, 40613};
    for (const std::int32_t candidate : retryable) {
        if (candidate == number) {
            return true;
        }
    }
    return false;
}

TDSSQLError::Backing& TDSSQLError::mutableBacking() {
    // With another owner present, the backing is copied and the other errors keep the old one. The
    // copy still shares the underlying exception, which is held as const.
    if (backing_.use_count() != 1) {
        backing_ = std::make_shared<Backing>(*backing_);
    }
    return *backing_;
}

void TDSSQLError::setCode(Code code) {
    mutableBacking().code = code;
    refreshDescription();
}

void TDSSQLError::setServerInfo(std::optional<ServerInfo> serverInfo) {
    mutableBacking().serverInfo = std::move(serverInfo);
    refreshDescription();
}

void TDSSQLError::setServerErrors(std::vector<ServerInfo> serverErrors) {
    mutableBacking().serverErrors = std::move(serverErrors);
    refreshDescription();
}

void TDSSQLError::setUnderlying(std::shared_ptr<const std::exception> underlying) {
    mutableBacking().underlying = std::move(underlying);
    refreshDescription();
}

// File, line and query are not part of the text, so their setters skip the refresh.
void TDSSQLError::setFile(std::optional<std::string> file) {
    mutableBacking().file = std::move(file);
}

void TDSSQLError::setLine(std::optional<std::int64_t> line) {
    mutableBacking().line = line;
}

void TDSSQLError::setQuery(std::optional<TDSQuery> query) {
    mutableBacking().query = std::move(query);
}

void TDSSQLError::appendServerError(const TDSBackendMessage::InfoError& token) {
    Backing& backing = mutableBacking();
    // Starting from an error built from token A, appending B keeps A as serverInfo, makes
    // serverErrors A, B and adds "serverErrors: 2" to the text.
    if (!backing.serverInfo) {
        backing.serverInfo = ServerInfo(token);
    }
    backing.serverErrors.push_back(ServerInfo(token));
    refreshDescription();
}

void TDSSQLError::refreshDescription() {
    Backing& backing = *backing_;
    std::string text = "TDSSQLError(code: " + backing.code.description();
    if (backing.serverInfo) {
        const ServerInfo& info = *backing.serverInfo;
        text += ", serverInfo: InfoError(number: " + std::to_string(info.number()) +
                ", state: " + std::to_string(info.state()) + ", severity: " + std::to_string(info.severity()) +
                ", message: " + debugText(info.message()) + ", serverName: " + debugText(info.serverName()) +
                ", procedureName: " + debugText(info.procedureName()) +
                ", lineNumber: " + std::to_string(info.lineNumber()) + ")";
    }
    // The count appears only from two errors on.
    if (backing.serverErrors.size() >= 2) {
        text += ", serverErrors: " + std::to_string(backing.serverErrors.size());
    }
    if (backing.underlying) {
        text += ", underlying: ";
        text += backing.underlying->what();
    }
    // Replaces the stored string, so a pointer obtained from what() must not be kept across a
    // change to the error.
    backing.description = text + ")";
}

} // namespace zezuzu
