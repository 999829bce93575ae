#pragma once

#include "Model/ResultRows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Reads ClickHouse's JSON output formats as they arrive: column names from "meta", one row per
// element of "data", an object of values by column name (JSON) or an array of values in column
// order (JSONCompact); absent values and null give null. Only
// the first `rowLimit` rows are kept, and once a row past them begins the reader needs no more input,
// so a large reply costs the rows kept and not the reply's size.
class ClickHouseJSONReader {
public:
    explicit ClickHouseJSONReader(std::int64_t rowLimit);
    ~ClickHouseJSONReader();
    ClickHouseJSONReader(const ClickHouseJSONReader&) = delete;
    ClickHouseJSONReader& operator=(const ClickHouseJSONReader&) = delete;
    ClickHouseJSONReader(ClickHouseJSONReader&&) noexcept;
    ClickHouseJSONReader& operator=(ClickHouseJSONReader&&) noexcept;

    // Takes the next piece; false once a row past the limit began. Throws VelmError for input that
    // is not JSON or whose top level is not an object ("Unexpected ClickHouse response." for an
    // array).
    bool feed(std::string_view piece);

    // Ends the input: a reply of only white space (a statement without a result) gives nothing;
    // a document cut short throws unless the row limit was reached first.
    void finish();

    // Whether a row past the limit came.
    bool more() const;
    std::vector<std::string>& columns();
    ResultRows& rows();

private:
    class Handler;
    std::unique_ptr<Handler> handler_;
};

} // namespace velm
