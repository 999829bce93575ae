#pragma once

#include "Opening/OpenedDatabase.h"

#include <stdexcept>

namespace velm::test {

struct BootstrapError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An adapter that records the calls opening makes, and a factory that records its arguments.
class RecordingDatabase : public SQLDatabase {
public:
    std::vector<std::pair<std::string, std::int64_t>> executed;
    int closeCount = 0;
    std::string failWith; // execute throws BootstrapError with this text when set

    void close() override { ++closeCount; }
    std::vector<SchemaObject> schemaObjects() override { return {}; }
    std::vector<TableColumn> columns(const std::string&) override { return {}; }
    std::vector<StatementEffect> effects(const std::string&) override { return {}; }
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override {
        executed.emplace_back(sql, rowLimit);
        if (!failWith.empty())
            throw BootstrapError(failWith);
        return {};
    }
    TablePage fetchTable(const std::string&, std::int64_t, std::int64_t, const std::vector<RowPredicate>&) override {
        return {};
    }
    void insertDefaultRow(const std::string&) override {}
    void deleteRow(const std::string&, const std::string&) override {}
    void updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) override {}
};

struct FactoryCall {
    std::vector<std::string> texts; // password, passphrase, API token, private key
    std::string host;
    std::int64_t port = 0;
};

// A factory handing out `adapter` and noting each call; `onCall` runs inside the call (while a
// tunnel is open).
inline OpenedDatabase::AdapterFactory recordingFactory(std::shared_ptr<RecordingDatabase> adapter,
                                                       std::vector<FactoryCall>& calls,
                                                       std::function<void(const FactoryCall&)> onCall = {}) {
    return [adapter, &calls, onCall](const SavedConnection&, const std::string& password, const std::string& passphrase,
                                     const std::string& apiToken, const std::string& privateKey,
                                     const std::string& host, std::int64_t port) -> std::shared_ptr<SQLDatabase> {
        calls.push_back({{password, passphrase, apiToken, privateKey}, host, port});
        if (onCall)
            onCall(calls.back());
        return adapter;
    };
}

} // namespace velm::test
