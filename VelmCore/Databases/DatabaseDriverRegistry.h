#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velm {

// The driver catalogue (default ports, capabilities, form layouts, family predicates) and the
// factory that turns a profile into an open adapter.
struct DatabaseDriverRegistry {
    // Opens the adapter for `connection`. The adapter connects and logs in before it is returned;
    // every failure passes through as the adapter or service raised it. `host` and `port` are where
    // to connect: the profile's own, or 127.0.0.1 and a tunnel's local port.
    static std::shared_ptr<SQLDatabase> openDatabase(const SavedConnection& connection, const std::string& password,
                                                     const std::string& passphrase, const std::string& apiToken,
                                                     const std::string& privateKeyPEM, const std::string& host,
                                                     std::int64_t port);
};

} // namespace velm
