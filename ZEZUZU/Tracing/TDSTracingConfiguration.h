#pragma once

#include <memory>
#include <string>

#include "ZEZUZU/Tracing/Tracer.h"

namespace zezuzu {

// The span attribute keys and values a connection writes when it traces its requests. The keys are
// those of the OpenTelemetry semantic conventions for databases.
struct TDSTracingConfiguration {
    struct AttributeNames {
        std::string databaseNamespace = "db.namespace";
        std::string databaseResponseStatusCode = "db.response.status_code";
        std::string errorType = "error.type";
        std::string serverPort = "server.port";
        std::string databaseOperationName = "db.operation.name";
        std::string databaseQuerySummary = "db.query.summary";
        std::string databaseQueryText = "db.query.text";
        std::string databaseSystem = "db.system";
        std::string serverAddress = "server.address";
        std::string databaseResponseReturnedRows = "db.response.returned_rows";
        friend bool operator==(const AttributeNames&, const AttributeNames&) = default;
    };
    struct AttributeValues {
        std::string databaseSystem = "mssql";
        friend bool operator==(const AttributeValues&, const AttributeValues&) = default;
    };

    // The process-wide tracer when the value is made; installing another one later leaves this one.
    // Null: no spans at all.
    std::shared_ptr<Tracer> tracer = processTracer();
    AttributeNames attributeNames;
    AttributeValues attributeValues;
};

} // namespace zezuzu
