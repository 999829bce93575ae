#pragma once

namespace velm {

// What a driver supports, as the driver catalogue publishes it.
struct DriverCapabilities {
    bool supportsSchemas = false; // schemas or an equivalent namespace level
    bool supportsRowEditing = false;
    bool supportsTransactions = false;
    bool supportsSSH = false; // reaching the server through an SSH local forward
    bool supportsSSL = false;
    bool supportsBootstrapSQL = false; // SQL run once after connecting

    friend bool operator==(const DriverCapabilities&, const DriverCapabilities&) = default;
};

// Which field set of the connection form a driver uses.
enum class ConnectionFormLayout {
    sqliteFile,
    postgresWire,
    mysqlWire,
    redisWire,
    httpSQL,
    cloudflareD1,
    duckdbFile,
    tdsWire,
    mongoWire,
    cassandraWire,
    snowflakeAPI,
    bigQueryAPI,
    dynamoAPI,
    searchHTTP,
    oracleWire,
};

} // namespace velm
