#pragma once

#include "Base/VelmError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

class NetworkError;

// The sentences of every protocol's connection, one table with the product's name ("PostgreSQL",
// "Redis", "Cassandra", "SQL Server") and the server's endpoint in them.

// "HOST:PORT" for the sentences, a host with colons (an IPv6 address) in brackets.
std::string endpointText(std::string_view host, std::int64_t port);

// "The <product> connection is closed.": a call on a connection this side closed before.
std::string closedConnectionText(std::string_view product);
// "The <product> connection failed.": a failure with no words of its own.
std::string failedConnectionText(std::string_view product);
// "The <product> connection to <endpoint> failed: <reason>." ("… failed." without a reason): a failure
// the system or a client library described.
std::string failedConnectionText(std::string_view product, std::string_view endpoint, std::string_view reason);
// "The certificate of the server at <endpoint> is not trusted (<reason>). Choose its CA file in the
// connection form.": a chain that leads to no trusted root; `reason` is the certificate check's own.
std::string untrustedCertificateText(std::string_view endpoint, std::string_view reason);

// A call on a connection closed before; the connection is gone.
VelmError closedConnection(std::string_view product);
// A failure of the connection's stream to the server at `endpoint` (HOST:PORT): "The <product>
// connection to <endpoint> timed out." (kind timedOut), "… closed." when the peer ended it
// (connectionLost), "… failed: <the system's or the TLS library's own words>." else, and "… failed
// (<code>)." when it has none. A refusal that is already a whole sentence naming the server and the
// cure (a server without TLS, an untrusted certificate) stays as it is. The connection never survives it.
VelmError connectionFailure(const NetworkError& error, std::string_view product, std::string_view endpoint);

} // namespace velm
