#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"
#include "Net/SSHTunnel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velm {

// An open profile: its adapter and, when it goes through SSH, the tunnel, which end together.
// The owner calls close() once; dropping it without close() leaves the tunnel's child running.
class OpenedDatabase {
public:
    // Builds the adapter: the profile, password, passphrase, API token, private key, host and port.
    using AdapterFactory = std::function<std::shared_ptr<SQLDatabase>(
        const SavedConnection&, const std::string&, const std::string&, const std::string&, const std::string&,
        const std::string&, std::int64_t)>;

    struct Options {
        // Options for the tunnel's ssh child.
        SSHTunnel::Options tunnel;
        // DatabaseFactory::openDatabase when empty.
        AdapterFactory factory;
    };

    OpenedDatabase(std::shared_ptr<SQLDatabase> database, std::shared_ptr<SSHTunnel> tunnel)
        : database_(std::move(database)), tunnel_(std::move(tunnel)) {}

    // Opens `connection` with the secrets the caller gathered (an empty text means none): starts a
    // tunnel when the profile enables SSH and its driver can use one, has the factory build the
    // adapter, and runs a non-blank bootstrap SQL once. Every failure passes on unchanged, and a
    // failed open leaves no tunnel running.
    static std::shared_ptr<OpenedDatabase> open(const SavedConnection& connection, const std::string& password,
                                                const std::string& passphrase, const std::string& sshPassword,
                                                const std::string& apiToken, const std::string& privateKeyPEM);
    static std::shared_ptr<OpenedDatabase> open(const SavedConnection& connection, const std::string& password,
                                                const std::string& passphrase, const std::string& sshPassword,
                                                const std::string& apiToken, const std::string& privateKeyPEM,
                                                const Options& options);

    const std::shared_ptr<SQLDatabase>& database() const { return database_; }
    const std::shared_ptr<SSHTunnel>& tunnel() const { return tunnel_; }

    // Closes the adapter, then stops the tunnel if there is one. Never fails.
    void close() noexcept;

private:
    std::shared_ptr<SQLDatabase> database_;
    std::shared_ptr<SSHTunnel> tunnel_;
};

} // namespace velm
