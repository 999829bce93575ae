/*
 * Composes the sentences a user reads when a protocol's connection fails, and wraps some of them
 * in VelmError. Nothing is stored between calls, so they may come in any order. connectionFailure
 * makes the choice: first by the error's kind, then, for a plain failure, by its cause, and last
 * by whether it carries words or just a code.
 */
#include "Net/ConnectionFailure.h"

#include "Net/NetworkError.h"

namespace velm {

namespace {

std::string connectionTo(std::string_view product, std::string_view endpoint) {
    return "The " + std::string(product) + " connection to " + std::string(endpoint);
}

} // namespace

std::string endpointText(std::string_view host, std::int64_t port) {
    const std::string name(host);
    // The host has to come without brackets: "::1" with 5432 gives "[::1]:5432", while "db" gives
    // "db:5432".
    return (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

std::string closedConnectionText(std::string_view product) {
    return "The " + std::string(product) + " connection is closed.";
}

std::string failedConnectionText(std::string_view product) {
    return "The " + std::string(product) + " connection failed.";
}

std::string failedConnectionText(std::string_view product, std::string_view endpoint, std::string_view reason) {
    // The sentence brings its own full stop, so "refused.\n" ends as "failed: refused."; a reason
    // made up of nothing but these characters becomes empty and takes the shorter form below.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.remove_suffix(1);
    if (reason.empty())
        return connectionTo(product, endpoint) + " failed.";
    return connectionTo(product, endpoint) + " failed: " + std::string(reason) + ".";
}

std::string untrustedCertificateText(std::string_view endpoint, std::string_view reason) {
    return "The certificate of the server at " + std::string(endpoint) + " is not trusted (" + std::string(reason) +
           "). Choose its CA file in the connection form.";
}

VelmError closedConnection(std::string_view product) {
    return VelmError::connectionLost(closedConnectionText(product));
}

VelmError connectionFailure(const NetworkError& error, std::string_view product, std::string_view endpoint) {
    switch (error.kind()) {
    case NetworkError::Kind::timedOut:
        return VelmError::timedOut(connectionTo(product, endpoint) + " timed out.");
    case NetworkError::Kind::closed:
        return VelmError::connectionLost(connectionTo(product, endpoint) + " closed.");
    case NetworkError::Kind::failed:
        break;
    }
    // Has to precede the wrapping below, which would nest one whole sentence inside another.
    if (error.cause() != NetworkError::Cause::other)
        return VelmError::connectionLost(error.text());
    // The number stands in for missing words; with neither, the last return yields a bare
    // "failed."
    if (error.text().empty() && error.code() != 0)
        return VelmError::connectionLost(connectionTo(product, endpoint) + " failed (" + std::to_string(error.code()) +
                                         ").");
    return VelmError::connectionLost(failedConnectionText(product, endpoint, error.text()));
}

} // namespace velm
