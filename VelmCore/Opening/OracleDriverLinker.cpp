/*
 * Keeps one replaceable handler for the whole process and forwards opens to it. The mutex covers
 * just the reading or swapping of the shared pointer; a handler is created, called and released
 * outside it, because std::mutex is not recursive and a handler that called back in would
 * deadlock.
 */
#include "Opening/OracleDriverLinker.h"

#include "Base/VelmError.h"

#include <mutex>

namespace velm {
namespace {

struct Storage {
    std::mutex lock;
    std::shared_ptr<const OracleDriverLinker::Handler> handler;
};

Storage& storage() {
    static Storage shared; // thread-safe first use
    return shared;
}

} // namespace

void OracleDriverLinker::registerHandler(Handler handler) {
    auto replacement = std::make_shared<const Handler>(std::move(handler));
    std::shared_ptr<const Handler> earlier;
    {
        std::lock_guard guard(storage().lock);
        earlier = std::exchange(storage().handler, std::move(replacement));
    }
    // The earlier handler is released here, outside the lock.
}

bool OracleDriverLinker::isRegistered() {
    std::lock_guard guard(storage().lock);
    // An empty std::function counts as none, so registering one turns Oracle support off again.
    return storage().handler && *storage().handler;
}

std::shared_ptr<SQLDatabase> OracleDriverLinker::open(const SavedConnection& connection, const std::string& password,
                                                      const std::string& host, std::int64_t port) {
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard guard(storage().lock);
        // This copy keeps the handler alive through the call, even if another thread replaces it
        // meanwhile.
        handler = storage().handler;
    }
    if (!handler || !*handler)
        throw VelmError::message("Oracle support is not linked into this build of Velm. Link the VelmOracle "
                                 "library and call VelmOracleSupport.install() at launch.");
    return (*handler)(connection, password, host, port);
}

} // namespace velm
