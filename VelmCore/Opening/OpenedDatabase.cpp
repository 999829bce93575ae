/*
 * Opens a profile in a fixed order: private key, tunnel, adapter, bootstrap SQL. The adapter
 * connects while it is being built, so the tunnel has to be up by then. Until the OpenedDatabase
 * at the end exists, no caller can reach the tunnel to stop it, so a failure in a later step
 * undoes what was started and rethrows.
 */
#include "Opening/OpenedDatabase.h"

#include "Base/Unicode.h"
#include "Opening/DatabaseFactory.h"
#include "Databases/DatabaseDriverRegistry.h"
#include "Store/KeychainStore.h"

namespace velm {
std::shared_ptr<OpenedDatabase> OpenedDatabase::open(const SavedConnection& connection, const std::string& password,
                                                     const std::string& passphrase, const std::string& sshPassword,
                                                     const std::string& apiToken, const std::string& privateKeyPEM) {
    return open(connection, password, passphrase, sshPassword, apiToken, privateKeyPEM, Options{});
}

std::shared_ptr<OpenedDatabase> OpenedDatabase::open(const SavedConnection& connection, const std::string& password,
                                                     const std::string& passphrase, const std::string& sshPassword,
                                                     const std::string& apiToken, const std::string& privateKeyPEM,
                                                     const Options& options) {
    // A key passed in wins; an empty one is looked up in the keychain, whatever the driver.
    const std::string privateKey = privateKeyPEM.empty() ? KeychainStore::privateKey(connection) : privateKeyPEM;

    std::shared_ptr<SSHTunnel> tunnel;
    std::string host = connection.host;
    std::int64_t port = connection.port;
    if (connection.ssh.enabled && DatabaseDriverRegistry::capabilities(connection.driver).supportsSSH) {
        tunnel = SSHTunnel::open(connection.ssh, sshPassword, connection.host, connection.port, options.tunnel);
        host = "127.0.0.1";
        port = tunnel->localPort();
    }

    std::shared_ptr<SQLDatabase> database;
    try {
        // The SSH password stays here: the adapter never sees it.
        const AdapterFactory& factory = options.factory ? options.factory : DatabaseFactory::openDatabase;
        database = factory(connection, password, passphrase, apiToken, privateKey, host, port);
    } catch (...) {
        if (tunnel)
            tunnel->stop();
        throw;
    }

    if (!unicode::trimmed(connection.bootstrapSQL).empty()) {
        try {
            database->execute(connection.bootstrapSQL, 1);
        } catch (...) {
            // The adapter goes first, while the tunnel it connects through is still up.
            database->close();
            if (tunnel)
                tunnel->stop();
            throw;
        }
    }
    return std::make_shared<OpenedDatabase>(std::move(database), std::move(tunnel));
}

void OpenedDatabase::close() noexcept {
    if (database_)
        database_->close();
    if (tunnel_)
        tunnel_->stop();
}

} // namespace velm
