/*
 * Reads JSON replies into cells, rows and statement results. Text is parsed first, then lookups
 * pick out members by name and type, answering with nothing instead of throwing when the shape
 * differs. Rows are converted cell by cell through a function the caller supplies, and cellValue
 * is the general conversion by JSON type. The finished table can then be stored in the dense row
 * form and marked as truncated.
 */
#include "Web/HTTP/WebJSON.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace velm::webjson {

using nlohmann::json;

ResultRows TabularResult::storedRows() const {
    ResultRows stored;
    stored.reserve(static_cast<std::int64_t>(rows.size()));
    for (const std::vector<SQLValue>& row : rows)
        stored.push_back(row);
    return stored;
}

StatementRows statementRows(const TabularResult& result, std::int64_t rowLimit) {
    StatementRows rows{result.columns, result.storedRows()};
    // Reaching the limit counts as truncated, so exactly 100 rows under a limit of 100 are marked.
    // A limit of 0 or less is taken as 1, which keeps an empty result unmarked.
    rows.truncated = static_cast<std::int64_t>(result.rows.size()) >= std::max<std::int64_t>(rowLimit, 1);
    return rows;
}

namespace {

// Writing JSON text recurses once per level, so a hostile reply nesting arrays a million deep would
// overflow the stack; nesting is measured without recursion first. Real cells nest a few levels.
constexpr std::size_t maxCellDepth = 64;

// Walks the value with its own stack, counting the outermost array or object as level 1. With a
// limit of 1, [1] passes and [[]] does not; scalars add no level.
bool nestsDeeperThan(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        // The pair is copied out, so it stays valid after pop_back and while new entries make the
        // vector grow.
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (const json& inner : *item)
            pending.emplace_back(&inner, depth + 1);
    }
    return false;
}

} // namespace

// The pointer leads into the object itself, so it holds only while that object lives and is
// unchanged.
const std::string* stringMember(const json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

const json* arrayMember(const json& object, const char* name, json::value_t element) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(name);
    // An empty array passes for every element type. The type must match exactly, and the library
    // keeps unsigned and signed integers as different types.
    if (found == object.end() || !found->is_array() ||
        !std::all_of(found->begin(), found->end(), [&](const json& item) { return item.type() == element; }))
        return nullptr;
    return &*found;
}

SQLValue cellValue(const json& value) {
    if (value.is_null())
        return SQLValue::null();
    if (value.is_string())
        return SQLValue::text(value.get_ref<const std::string&>());
    if (value.is_boolean())
        return SQLValue::integer(value.get<bool>() ? 1 : 0);
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // 9223372036854775807 still fits and stays an integer; one more becomes a real, which may
        // round.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return SQLValue::integer(static_cast<std::int64_t>(number));
        return SQLValue::real(static_cast<double>(number));
    }
    // Checked after the unsigned case: the parser counts unsigned numbers as integers too.
    if (value.is_number_integer())
        return SQLValue::integer(value.get<std::int64_t>());
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Whole numbers within range read as integers.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return SQLValue::integer(static_cast<std::int64_t>(number));
        return SQLValue::real(number);
    }
    if (nestsDeeperThan(value, maxCellDepth))
        throw VelmError::message("The reply nests a value too deeply to be shown.");
    return SQLValue::text(value.dump());
}

std::vector<std::vector<SQLValue>> arrayRows(const json& object, const char* name, SQLValue (*cell)(const json&)) {
    std::vector<std::vector<SQLValue>> rows;
    if (!object.is_object())
        return rows;
    // A missing member gives the same empty result as an empty array, so callers that must tell
    // them apart have to look first.
    auto found = object.find(name);
    if (found == object.end() || !found->is_array())
        return rows;
    for (const json& row : *found) {
        if (!row.is_array())
            continue;
        std::vector<SQLValue> values;
        values.reserve(row.size());
        for (const json& value : row)
            values.push_back(cell(value));
        rows.push_back(std::move(values));
    }
    return rows;
}

nlohmann::json parsedReply(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw VelmError::message(std::string("The data couldn't be read because it isn't in the correct format. (") +
                                 error.what() + ")");
    }
}

nlohmann::json parsedSecret(std::string_view text) {
    try {
        // The caught error is left unnamed and its text is dropped, unlike in parsedReply.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw VelmError::message("The data couldn't be read because it isn't in the correct format.");
    }
}

} // namespace velm::webjson
