#pragma once

#include "Base/VelmError.h"
#include "Model/ResultRows.h"
#include "Model/SQLValue.h"
#include "Web/HTTP/StatementRows.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Reading the JSON replies of web services into application values.
namespace velm::webjson {

// Column names and rows of cells, in reply order.
struct TabularResult {
    std::vector<std::string> columns;
    std::vector<std::vector<SQLValue>> rows;

    friend bool operator==(const TabularResult&, const TabularResult&) = default;

    // The rows in the dense form of pages.
    ResultRows storedRows() const;
};

// The rows of one statement kept up to the row limit, truncated when they reach it.
StatementRows statementRows(const TabularResult& result, std::int64_t rowLimit);

// The member `name` of `object` when `object` is an object and the member a string; else none.
const std::string* stringMember(const nlohmann::json& object, const char* name);

// One page per statement of `script`, each sent through `run` with the row limit: sql as split, truncated
// when the rows reach the limit, readOnly by the shared keyword test, changes 0. The first failure ends
// the script.
std::vector<QueryPage> scriptPages(const std::string& script, std::int64_t rowLimit,
                                   const std::function<TabularResult(const std::string&, std::int64_t)>& run);

// A table page of services that neither filter nor edit: no row identities, the rows' count as the total.
TablePage readOnlyTablePage(const TabularResult& result);

// The member `name` of `object` when it is an array whose every element has type `element`; else none.
const nlohmann::json* arrayMember(const nlohmann::json& object, const char* name, nlohmann::json::value_t element);

// A cell by its JSON type alone: null; a string as text; a number as integer when it is exactly a
// signed 64-bit integer (true and false as 1 and 0), else real; an array or object as its compact JSON.
// One that nests more than 64 levels fails with a VelmError instead of exhausting the stack.
SQLValue cellValue(const nlohmann::json& value);

// The rows of the member `name` of `object` when it is an array: each element that is itself an
// array becomes a row, its cells converted by `cell`; other elements are skipped.
std::vector<std::vector<SQLValue>> arrayRows(const nlohmann::json& object, const char* name,
                                             SQLValue (*cell)(const nlohmann::json&));
// A reply's JSON text read whole; text that is not JSON fails with a VelmError that names the fault
// ("The data couldn't be read because it isn't in the correct format. (...)").
nlohmann::json parsedReply(std::string_view text);
// The same for text that holds a secret (a key file, a token reply): the parser's own message quotes
// the text around a fault, so a fault is the plain sentence without that detail.
nlohmann::json parsedSecret(std::string_view text);

} // namespace velm::webjson
