/*
 * Turns exceptions from the TDS library and the runtime into errors a user can read, and records
 * whether the connection can still be used. The two rethrow functions throw the stored exception
 * again to sort it by type, and pass TDS errors to from, which sorts them by code. The opening
 * variant looks for a failed TLS negotiation first and leaves what is not a TDS error to the
 * general one. Sentences about the connection name the endpoint when it is known.
 */
#include "SQLServerDatabase/SQLServerError.h"

#include "Net/ConnectionFailure.h"
#include "ZEZUZU/Channel/TDSCancellationError.h"
#include "ZEZUZU/Session/ConnectionErrors.h"
#include "ZEZUZU/Session/TDSSQLError.h"

#include <new>
#include <string_view>

namespace velm {
namespace {

using Code = zezuzu::TDSSQLError::Code;

constexpr std::string_view product = "SQL Server";

// Errors of severity 20 and above end the session on the server's side.
constexpr std::uint8_t fatalSeverity = 20;

// The channel's own words for a connection the server (or the network) ended.
bool isClosedChannel(const std::exception& error) {
    // The text is compared as well as the type, so an error of another class carrying the same
    // words also counts. The temporary lives until the whole expression ends, which keeps its
    // what() text valid during the comparison.
    return dynamic_cast<const zezuzu::ChannelClosedError*>(&error) ||
           std::string_view(error.what()) == zezuzu::ChannelClosedError().what();
}

SQLServerError closedByServer(const std::string& endpoint) {
    // Number 0 together with a connection that did not survive makes the constructor choose
    // Kind::connectionLost.
    return SQLServerError("The SQL Server" + (endpoint.empty() ? std::string() : " at " + endpoint) +
                              " closed the connection. Check the server's log, then connect again.",
                          0, 0, 0, false);
}

// "The SQL Server connection to <endpoint> failed: <reason>.", without the endpoint when none is known.
std::string failedSentence(const std::string& endpoint, std::string_view reason) {
    if (!endpoint.empty())
        return failedConnectionText(product, endpoint, reason);
    return reason.empty() ? failedConnectionText(product)
                          : "The SQL Server connection failed: " + std::string(reason);
}

std::string withReason(const std::string& endpoint, const zezuzu::TDSSQLError& error) {
    return failedSentence(endpoint, error.underlying() ? error.underlying()->what() : "");
}

using zezuzu::PreloginEncryption;

// An unset answer compares unequal to encryptNotSup, so a side that gave none is not counted as
// refusing.
bool refusesTLS(std::optional<PreloginEncryption> side) {
    return side == PreloginEncryption::encryptNotSup;
}

// What the user reads when the client's and the server's PRELOGIN encryption answers do not fit.
std::string negotiationSentence(const zezuzu::PreloginEncryptionNegotiationError& error, const std::string& endpoint) {
    if (!refusesTLS(error.client) && refusesTLS(error.server))
        return "The SQL Server at " + endpoint +
               " does not offer TLS, but the profile's SSL mode requires it. Turn on encryption on the server, or "
               "choose the SSL mode disable if the network to it is trusted.";
    if (refusesTLS(error.client) && !refusesTLS(error.server))
        return "The SQL Server at " + endpoint +
               " requires TLS, but the profile's SSL mode is disable. Choose an SSL mode that uses TLS.";
    // Reached when both sides refuse TLS or neither does, so no single SSL mode can be named as
    // the cause.
    return "The SQL Server at " + endpoint +
           " answered the TLS negotiation in a way the client cannot follow. Check that the host and port name a SQL "
           "Server, and try another SSL mode.";
}

} // namespace

// The pointer must hold an exception, since rethrowing a null exception_ptr is undefined
// behaviour.
void SQLServerError::rethrowOpening(std::exception_ptr error, const std::string& endpoint) {
    try {
        std::rethrow_exception(error);
    } catch (const zezuzu::TDSSQLError& tds) {
        // Without an underlying error the cast is given a null pointer and yields null, so control
        // falls through to from.
        if (auto* negotiation = dynamic_cast<const zezuzu::PreloginEncryptionNegotiationError*>(tds.underlying().get()))
            throw SQLServerError(negotiationSentence(*negotiation, endpoint), 0, 0, 0, false);
        throw from(tds, endpoint);
    } catch (...) {
        // Errors thrown by the handler above do not come here: a sibling handler catches only what
        // the try block threw.
        rethrow(std::current_exception(), endpoint);
    }
}

SQLServerError SQLServerError::from(const zezuzu::TDSSQLError& error, const std::string& endpoint) {
    const Code& code = error.code();
    if (code == Code::server) {
        // The severity decides survival: 16 leaves the session open, 20 does not. A nonzero number
        // makes the kind serverError in both cases.
        if (const auto& info = error.serverInfo())
            return SQLServerError(info->message(), info->number(), info->state(), info->severity(),
                                  info->severity() < fatalSeverity);
        // The first character is tested too, so an empty what() also gets the stock sentence.
        std::string message = error.underlying() && *error.underlying()->what() ? error.underlying()->what()
                                                                                : "SQL Server reported an error.";
        return SQLServerError(std::move(message), 0, 0, 0, true);
    }
    if (code == Code::requestCancelled)
        return SQLServerError("The SQL Server request was cancelled.", 0, 0, 0, true);
    if (code == Code::clientClosedConnection)
        return SQLServerError(closedConnectionText(product), 0, 0, 0, false);
    // Must come before the general sentence below, which would otherwise report a closed channel
    // as an ordinary failure with a reason.
    if (error.underlying() && isClosedChannel(*error.underlying()))
        return closedByServer(endpoint);
    return SQLServerError(withReason(endpoint, error), 0, 0, 0, false);
}

void SQLServerError::rethrow(std::exception_ptr error, const std::string& endpoint) {
    try {
        std::rethrow_exception(error);
    } catch (const VelmError&) {
        // A bare throw keeps the original object and its derived type. Standing first, this
        // handler lets a SQLServerError through without wording it a second time.
        throw;
    } catch (const std::bad_alloc&) {
        // A result too large for memory is the caller's to report; the connection is fine.
        throw;
    } catch (const zezuzu::TDSSQLError& tds) {
        throw from(tds, endpoint);
    } catch (const zezuzu::TDSRequestEncodingError& encoding) {
        // The request never left: it fails alone.
        throw SQLServerError(std::string("The SQL Server request could not be sent: ") + encoding.what(), 0, 0, 0,
                             true);
    } catch (const zezuzu::TDSCancellationError&) {
        throw VelmError::cancelled();
    } catch (const std::exception& other) {
        // A closed channel can also arrive bare, not wrapped in a TDSSQLError, so the test made in
        // from is repeated here.
        if (isClosedChannel(other))
            throw closedByServer(endpoint);
        throw SQLServerError(failedSentence(endpoint, other.what()), 0, 0, 0, false);
    } catch (...) {
        // Something that is not a std::exception has no text to quote, so the reason stays empty.
        throw SQLServerError(failedSentence(endpoint, ""), 0, 0, 0, false);
    }
}

} // namespace velm
