#include "Net/ConnectionFailure.h"

#include "Net/NetworkError.h"

namespace velm {

std::string closedConnectionText(std::string_view product) {
    return "The " + std::string(product) + " connection is closed.";
}

std::string failedConnectionText(std::string_view product) {
    return "The " + std::string(product) + " connection failed.";
}

VelmError closedConnection(std::string_view product) {
    return VelmError::connectionLost(closedConnectionText(product));
}

VelmError connectionFailure(const NetworkError& error, std::string_view product) {
    const std::string connection = "The " + std::string(product) + " connection";
    switch (error.kind()) {
    case NetworkError::Kind::timedOut:
        return VelmError::timedOut(connection + " timed out.");
    case NetworkError::Kind::closed:
        return VelmError::connectionLost(connection + " closed.");
    case NetworkError::Kind::failed:
        break;
    }
    if (!error.text().empty())
        return VelmError::connectionLost(error.text());
    if (error.code() != 0)
        return VelmError::connectionLost(connection + " failed (" + std::to_string(error.code()) + ").");
    return VelmError::connectionLost(failedConnectionText(product));
}

} // namespace velm
