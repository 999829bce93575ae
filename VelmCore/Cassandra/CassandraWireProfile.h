#pragma once

#include "Model/SavedConnection.h"

namespace velm {

// The flavour of a Cassandra-family driver (cassandra, scylladb); both speak the same protocol.
struct CassandraWireProfile {
    DatabaseDriver driver = DatabaseDriver::cassandra;

    CassandraWireProfile() = default;
    explicit CassandraWireProfile(DatabaseDriver driver) : driver(driver) {}

    friend bool operator==(const CassandraWireProfile&, const CassandraWireProfile&) = default;
};

} // namespace velm
