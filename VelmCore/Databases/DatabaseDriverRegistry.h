#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/DriverCatalogue.h"
#include "Model/SavedConnection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velm {

// The driver catalogue: default ports, capabilities, form layouts and family predicates.
struct DatabaseDriverRegistry {
    DatabaseDriverRegistry() = delete;

    static std::int64_t defaultPort(DatabaseDriver driver) { return velm::defaultPort(driver); }
    static DriverCapabilities capabilities(DatabaseDriver driver) { return velm::capabilities(driver); }
    static ConnectionFormLayout formLayout(DatabaseDriver driver) { return velm::formLayout(driver); }

    // Families of access. Each is true exactly for the drivers reached that way.
    static bool usesPostgresWire(DatabaseDriver driver);
    static bool usesMySQLWire(DatabaseDriver driver);
    static bool usesRedisWire(DatabaseDriver driver);
    static bool usesTDSWire(DatabaseDriver driver);
    static bool usesMongoWire(DatabaseDriver driver);
    static bool usesCassandraWire(DatabaseDriver driver);
    static bool usesOracleWire(DatabaseDriver driver);
    static bool usesSearchHTTP(DatabaseDriver driver);
    static bool usesBigQueryAPI(DatabaseDriver driver);
    static bool usesDynamoAPI(DatabaseDriver driver);
    static bool usesSnowflakeAPI(DatabaseDriver driver);
    static bool usesSQLiteDialect(DatabaseDriver driver);
    static bool usesLocalFile(DatabaseDriver driver);
    // The drivers whose keychain items include a SQLite passphrase, an API token or a private key.
    static bool usesPassphrase(DatabaseDriver driver);
    static bool usesAPIToken(DatabaseDriver driver);
    static bool usesPrivateKey(DatabaseDriver driver);
    // A catalogue answer only: some other adapters also receive the password opening gathers.
    static bool usesDatabasePassword(DatabaseDriver driver);
    // Addressed by the profile's host and port, so an SSH tunnel can forward to them; the same set
    // as the drivers whose capabilities allow SSH.
    static bool usesNetworkEndpoint(DatabaseDriver driver);
};

} // namespace velm
