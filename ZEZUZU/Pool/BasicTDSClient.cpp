/*
 * Turns a client's signed options into the unsigned, consistent settings its pool runs on, and
 * holds the lease-before-run warning text.
 */
#include "ZEZUZU/Pool/BasicTDSClient.h"

#include <algorithm>

namespace zezuzu {

const char* const tdsClientLeaseBeforeRunWarning =
    "Trying to lease connection from `TDSClient`, but `TDSClient.run()` hasn't been called yet.";

ConnectionPoolConfiguration poolConfiguration(const TDSClientOptions& options) {
    ConnectionPoolConfiguration configuration;
    // Clamped before the cast: -1 would otherwise wrap to a huge unsigned count.
    configuration.minimumConnections = static_cast<std::size_t>(std::max(options.minimumConnections, 0));
    configuration.maximumConnections = static_cast<std::size_t>(std::max(options.maximumConnections, 1));
    // The maximum wins a conflict: a minimum of 30 with a maximum of 20 gives 20.
    configuration.minimumConnections = std::min(configuration.minimumConnections, configuration.maximumConnections);
    configuration.idleTimeout = options.connectionIdleTimeout;
    configuration.keepAliveFrequency = TDSKeepAliveBehavior{options.keepAliveBehavior}.frequency();
    return configuration;
}

} // namespace zezuzu
