#pragma once

#include "Base/VelmError.h"
#include "Databases/SQLDatabase.h"
#include "Databases/SQLScript.h"
#include "Databases/ScriptStoppedError.h"

#include <map>
#include <string>
#include <vector>

namespace velm::test {

// An adapter over an in-memory table "items" (id, name) and a scripted catalogue. Each statement
// run gives one page: SELECTs the rows named by `results`, other statements a change count. Any
// operation can be made to fail with a message.
class FakeDatabase : public SQLDatabase {
public:
    std::vector<SchemaObject> objects;
    std::map<std::string, std::vector<TableColumn>> tableColumns;
    std::map<std::string, QueryPage> results; // by statement
    std::vector<std::int64_t> rows;           // ids of "items"; names are "item <id>"
    bool editable = true;
    bool countsRows = true; // false: table pages come without a total, as from a service without counts
    // When set, a statement of this text fails as the last command of a console script after the
    // commands whose pages are given.
    std::map<std::string, std::pair<std::string, std::vector<QueryPage>>> stopsAfter;

    std::map<std::string, std::string> failures; // operation name -> message
    std::vector<std::string> calls;              // operation and argument, in order
    std::vector<std::vector<RowPredicate>> fetchedFilters;

    void close() override { calls.push_back("close"); }
    std::vector<SchemaObject> schemaObjects() override {
        note("schemaObjects", "");
        return objects;
    }
    std::vector<TableColumn> columns(const std::string& table) override {
        note("columns", table);
        return tableColumns[table];
    }
    std::vector<StatementEffect> effects(const std::string& sql) override {
        note("effects", sql);
        std::vector<StatementEffect> out;
        for (const std::string& statement : SQLScript::statements(sql))
            out.push_back({statement, SQLScript::isReadOnly(statement)});
        return out;
    }
    std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                            bool holdReads) override {
        heldReads.push_back(holdReads && statement.readOnly);
        return SQLDatabase::executeStatement(statement, rowLimit, holdReads);
    }
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override {
        note("execute", sql);
        executedLimits.push_back(rowLimit);
        if (auto stop = stopsAfter.find(sql); stop != stopsAfter.end())
            throw ScriptStoppedError(VelmError::message(stop->second.first), stop->second.second);
        if (auto found = results.find(sql); found != results.end())
            return {found->second};
        QueryPage page;
        page.sql = sql;
        page.readOnly = SQLScript::isReadOnly(sql);
        page.changes = page.readOnly ? 0 : 3;
        return {page};
    }
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override {
        note("fetchTable", table + " " + std::to_string(offset));
        fetchedFilters.push_back(filters);
        TablePage page;
        page.columns = {"id", "name"};
        page.editable = editable;
        std::vector<std::int64_t> matching;
        for (std::int64_t id : rows)
            if (filters.empty() || std::to_string(id).find(filters.front().value) != std::string::npos)
                matching.push_back(id);
        const auto total = static_cast<std::int64_t>(matching.size());
        if (countsRows)
            page.totalCount = total;
        else
            page.totalCount = std::nullopt;
        for (std::int64_t i = offset; i < offset + limit && i < total; ++i) {
            const std::int64_t id = matching[static_cast<std::size_t>(i)];
            page.rows.push_back({SQLValue::integer(id), SQLValue::text("item " + std::to_string(id))});
            page.rowIDs.push_back(id % 7 == 0 ? std::nullopt : std::optional(std::to_string(id)));
        }
        return page;
    }
    void insertDefaultRow(const std::string& table) override {
        note("insertDefaultRow", table);
        rows.push_back(rows.empty() ? 1 : rows.back() + 1);
    }
    void deleteRow(const std::string& rowID, const std::string& table) override {
        note("deleteRow", rowID + " " + table);
        std::erase(rows, std::stoll(rowID));
    }
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override {
        note("updateCell", table + " " + column + " " + rowID + " " + value.displayText());
    }
    std::vector<DetailLine> relationDetails(const SchemaObject& object) override {
        note("relationDetails", object.name);
        return {{"rows", std::to_string(rows.size())}};
    }

    std::size_t count(const std::string& operation) const {
        std::size_t n = 0;
        for (const std::string& call : calls)
            n += call.rfind(operation, 0) == 0;
        return n;
    }

    std::vector<std::int64_t> executedLimits;
    std::vector<bool> heldReads; // per statement run: whether it ran held read-only

private:
    void note(const std::string& operation, const std::string& argument) {
        calls.push_back(operation + (argument.empty() ? "" : " " + argument));
        if (auto failure = failures.find(operation); failure != failures.end())
            throw VelmError::message(failure->second);
        if (auto failure = failures.find(operation + " " + argument); failure != failures.end())
            throw VelmError::message(failure->second);
    }
};

} // namespace velm::test
