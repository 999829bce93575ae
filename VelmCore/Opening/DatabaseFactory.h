#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velm {

// Turns a profile into an open adapter. It sits above every adapter, so it lives apart from the
// driver catalogue that the adapters themselves read.
struct DatabaseFactory {
    DatabaseFactory() = delete;

    // Opens the adapter for `connection`. The adapter connects and logs in before it is returned;
    // every failure passes through as the adapter or service raised it. `host` and `port` are where
    // to connect: the profile's own, or 127.0.0.1 and a tunnel's local port. A SQLite or DuckDB file, or
    // an in-memory profile, whose earlier adapter still runs a call is refused with a sentence.
    static std::shared_ptr<SQLDatabase> openDatabase(const SavedConnection& connection, const std::string& password,
                                                     const std::string& passphrase, const std::string& apiToken,
                                                     const std::string& privateKeyPEM, const std::string& host,
                                                     std::int64_t port);
};

} // namespace velm
