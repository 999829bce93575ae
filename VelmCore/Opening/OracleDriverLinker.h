#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velm {

// The process-wide slot where an optional Oracle client component registers its open handler at
// launch. None ships with Velm, so opening an Oracle profile normally fails with a message.
struct OracleDriverLinker {
    // (profile, password, host, port) -> an open adapter; may be called from any thread.
    using Handler = std::function<std::shared_ptr<SQLDatabase>(const SavedConnection&, const std::string&,
                                                               const std::string&, std::int64_t)>;

    // Stores the handler, replacing any earlier one.
    static void registerHandler(Handler handler);
    static bool isRegistered();
    // Calls the registered handler outside the lock (so it may register again), or fails when none is.
    static std::shared_ptr<SQLDatabase> open(const SavedConnection& connection, const std::string& password,
                                             const std::string& host, std::int64_t port);
};

} // namespace velm
