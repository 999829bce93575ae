#pragma once

namespace velm {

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
