#pragma once

#include "Model/SQLValue.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Reading the JSON replies of web services into application values.
namespace velm::webjson {

// Column names and rows of cells, in reply order.
struct TabularResult {
    std::vector<std::string> columns;
    std::vector<std::vector<SQLValue>> rows;

    friend bool operator==(const TabularResult&, const TabularResult&) = default;
};

// The member `name` of `object` when `object` is an object and the member a string; else none.
const std::string* stringMember(const nlohmann::json& object, const char* name);

// The member `name` of `object` when it is an array whose every element has type `element`; else none.
const nlohmann::json* arrayMember(const nlohmann::json& object, const char* name, nlohmann::json::value_t element);

// A cell by its JSON type alone: null; a string as text; a number as integer when it is exactly a
// signed 64-bit integer (true and false as 1 and 0), else real; an array or object as its compact JSON.
SQLValue cellValue(const nlohmann::json& value);

// The rows of the member `name` of `object` when it is an array: each element that is itself an
// array becomes a row, its cells converted by `cell`; other elements are skipped.
std::vector<std::vector<SQLValue>> arrayRows(const nlohmann::json& object, const char* name,
                                             SQLValue (*cell)(const nlohmann::json&));

} // namespace velm::webjson
