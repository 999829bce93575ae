#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Requests/TDSQuery.h"
#include "ZEZUZU/Session/ConnectionErrors.h"

namespace zezuzu {

// How every failure of a TDS connection is reported: a failed request, a failed connection attempt,
// a failed row stream. Copies share their data until one of them is changed, so an error captured by
// one party (a failed promise, a log) never changes when another party stamps its own copy.
class TDSSQLError : public std::exception {
public:
    class Code {
    public:
        enum class Base : std::uint8_t { clientClosedConnection, connectionError, server, requestCancelled };

        static const Code clientClosedConnection;
        static const Code connectionError;
        static const Code server;
        static const Code requestCancelled;

        Base base() const { return base_; }
        // The case name: "connectionError" and so on.
        std::string description() const;
        friend bool operator==(const Code&, const Code&) = default;

    private:
        constexpr explicit Code(Base base) : base_(base) {}
        Base base_;
    };

    // One ERROR token as the server sent it.
    class ServerInfo {
    public:
        explicit ServerInfo(TDSBackendMessage::InfoError underlying) : underlying_(std::move(underlying)) {}
        std::int32_t number() const { return underlying_.number; }
        std::uint8_t state() const { return underlying_.state; }
        std::uint8_t severity() const { return underlying_.severity; }
        const std::string& message() const { return underlying_.message; }
        const std::string& serverName() const { return underlying_.serverName; }
        const std::string& procedureName() const { return underlying_.procedureName; }
        std::uint32_t lineNumber() const { return underlying_.lineNumber; }
        friend bool operator==(const ServerInfo&, const ServerInfo&) = default;

    private:
        TDSBackendMessage::InfoError underlying_;
    };

    // The underlying error of a server failure; its text is the server's message.
    class ServerError : public detail::FixedTextError {
    public:
        using FixedTextError::FixedTextError;
    };

    explicit TDSSQLError(Code code);
    // From one ERROR token: code server, the token as the primary server information.
    static TDSSQLError server(const TDSBackendMessage::InfoError& token);
    // Code server without a token, for a DONE status that reports an error the server did not describe.
    static TDSSQLError server(std::string message);

    // Server error numbers after which a new connection attempt may succeed (the database is starting,
    // failing over or throttled).
    static bool isRetryableServerErrorNumber(std::int32_t number);

    const Code& code() const { return backing_->code; }
    const std::optional<ServerInfo>& serverInfo() const { return backing_->serverInfo; }
    // Every ERROR token of the failure in the order received, the primary one first.
    const std::vector<ServerInfo>& serverErrors() const { return backing_->serverErrors; }
    const std::shared_ptr<const std::exception>& underlying() const { return backing_->underlying; }
    // Where the failing request was issued in the caller's code; never part of the text.
    const std::optional<std::string>& file() const { return backing_->file; }
    const std::optional<std::int64_t>& line() const { return backing_->line; }
    // The query of the request that failed; never part of the text.
    const std::optional<TDSQuery>& query() const { return backing_->query; }

    void setCode(Code code);
    void setServerInfo(std::optional<ServerInfo> serverInfo);
    void setServerErrors(std::vector<ServerInfo> serverErrors);
    void setUnderlying(std::shared_ptr<const std::exception> underlying);
    void setFile(std::optional<std::string> file);
    void setLine(std::optional<std::int64_t> line);
    void setQuery(std::optional<TDSQuery> query);
    // Adds a later ERROR token of the same failure; the first one stays the primary one.
    void appendServerError(const TDSBackendMessage::InfoError& token);

    const std::string& description() const { return backing_->description; }
    const char* what() const noexcept override { return backing_->description.c_str(); }

private:
    struct Backing {
        Code code;
        std::optional<ServerInfo> serverInfo;
        std::vector<ServerInfo> serverErrors;
        std::shared_ptr<const std::exception> underlying;
        std::optional<std::string> file;
        std::optional<std::int64_t> line;
        std::optional<TDSQuery> query;
        // Rebuilt after every change, so reading it from several threads needs no lock.
        std::string description;
    };

    // Makes the backing this error's own before a change, and refreshes the text after it.
    Backing& mutableBacking();
    void refreshDescription();

    std::shared_ptr<Backing> backing_;
};

} // namespace zezuzu
