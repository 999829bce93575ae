/*
 * Turns the pool's connection events into debug log lines: each callback passes a fixed text to
 * one helper, which puts the connection's number ahead of the other metadata and hands the line to
 * the logger.
 */
#include "ZEZUZU/Pool/TDSClientMetrics.h"

namespace zezuzu {

void TDSClientMetrics::debug(ConnectionID id, std::string message,
                             std::vector<std::pair<std::string, std::string>> metadata) {
    // Checked before the number is formatted and inserted, so a disabled level costs only the
    // arguments already built.
    if (!logger.isEnabled(TDSClientLogLevel::debug))
        return;
    metadata.insert(metadata.begin(), {"tdssql_connection_id", std::to_string(id)});
    logger.write({TDSClientLogLevel::debug, std::move(message), std::move(metadata)});
}

void TDSClientMetrics::creatingConnection(ConnectionID id) {
    debug(id, "Creating new connection");
}

void TDSClientMetrics::connectionCreationFailed(ConnectionID id, const std::string& error) {
    debug(id, "Connection creation failed", {{"tdssql_error", error}});
}

void TDSClientMetrics::keepAliveTriggered(ConnectionID id) {
    debug(id, "Run keep-alive ping");
}

void TDSClientMetrics::closingConnection(ConnectionID id) {
    debug(id, "Close connection");
}

void TDSClientMetrics::connectionClosed(ConnectionID id, std::exception_ptr) {
    debug(id, "Connection closed");
}

} // namespace zezuzu
