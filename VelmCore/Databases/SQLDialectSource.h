#pragma once

#include "Databases/SQLDialect.h"

#include <memory>

namespace velm {

// Implemented beside SQLDatabase by the adapters that speak SQL, so that windows can write SQL the
// way the adapter will (the filter bar's preview, the table tab's console line).
class SQLDialectSource {
public:
    virtual ~SQLDialectSource() = default;

    // The dialect as the session stands now; it keeps no reference to the adapter. Local state only:
    // never waits on the server.
    virtual std::shared_ptr<const SQLDialect> sqlDialect() const = 0;
};

} // namespace velm
