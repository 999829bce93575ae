#pragma once

#include "Base/VelmError.h"

#include <string>
#include <string_view>

namespace velm {

class NetworkError;

// The sentences of every protocol's connection, one table with the product's name ("PostgreSQL",
// "Redis", "Cassandra", "SQL Server") in them.

// "The <product> connection is closed.": a call on a connection this side closed before.
std::string closedConnectionText(std::string_view product);
// "The <product> connection failed.": a failure with no words of its own.
std::string failedConnectionText(std::string_view product);
// A call on a connection closed before; the connection is gone.
VelmError closedConnection(std::string_view product);
// A failure of the connection's stream: "The <product> connection timed out." (kind timedOut), "The
// <product> connection closed." when the peer ended it (connectionLost), else the system's or the TLS
// library's own words, "The <product> connection failed (<code>)." when it has none. The connection
// never survives it.
VelmError connectionFailure(const NetworkError& error, std::string_view product);

} // namespace velm
