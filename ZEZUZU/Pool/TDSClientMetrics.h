#pragma once

#include "ZEZUZU/Pool/ConnectionPool.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zezuzu {

enum class TDSClientLogLevel { debug, warning };

struct TDSClientLogLine {
    TDSClientLogLevel level = TDSClientLogLevel::debug;
    std::string message;
    std::vector<std::pair<std::string, std::string>> metadata;
};

// Where the pooled client writes its lines: a sink and the lowest level it lets through. The default
// lets nothing through, so nothing is formatted.
class TDSClientLogger {
public:
    using Sink = std::function<void(const TDSClientLogLine&)>;

    TDSClientLogger() = default;
    TDSClientLogger(TDSClientLogLevel lowestLevel, Sink sink) : lowestLevel_(lowestLevel), sink_(std::move(sink)) {}

    bool isEnabled(TDSClientLogLevel level) const { return sink_ && level >= lowestLevel_; }
    // Called from any of the pool's threads; the sink must cope.
    void write(TDSClientLogLine line) const {
        if (isEnabled(line.level))
            sink_(line);
    }

private:
    TDSClientLogLevel lowestLevel_ = TDSClientLogLevel::debug;
    Sink sink_;
};

// Writes one debug line for each connection made, failed, pinged, closing and closed, with the
// connection's number as "tdssql_connection_id".
class TDSClientMetrics : public ConnectionPoolObserver {
public:
    explicit TDSClientMetrics(TDSClientLogger logger) : logger(std::move(logger)) {}

    void creatingConnection(ConnectionID id) override;
    void connectionCreationFailed(ConnectionID id, const std::string& error) override;
    void keepAliveTriggered(ConnectionID id) override;
    void closingConnection(ConnectionID id) override;
    // A failed close logs the same line as a clean one.
    void connectionClosed(ConnectionID id, std::exception_ptr error) override;

    TDSClientLogger logger;

private:
    void debug(ConnectionID id, std::string message, std::vector<std::pair<std::string, std::string>> metadata = {});
};

} // namespace zezuzu
