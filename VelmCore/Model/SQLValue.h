#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <string>
#include <variant>

namespace velm {

// One database value. Values of different cases are never equal (integer 1 differs from real 1.0);
// reals compare by IEEE rules (NaN equals nothing); texts compare under canonical equivalence.
class SQLValue {
public:
    enum class Case { integer, real, text, blob, null };

    SQLValue() = default; // null
    static SQLValue integer(std::int64_t v) { return SQLValue(Storage(std::in_place_index<0>, v)); }
    static SQLValue real(double v) { return SQLValue(Storage(std::in_place_index<1>, v)); }
    static SQLValue text(std::string v) { return SQLValue(Storage(std::in_place_index<2>, std::move(v))); }
    static SQLValue blob(Bytes v) { return SQLValue(Storage(std::in_place_index<3>, std::move(v))); }
    static SQLValue null() { return SQLValue(); }

    Case valueCase() const { return static_cast<Case>(storage_.index()); }
    bool isNull() const { return storage_.index() == 4; }

    // Payload access; only valid for the matching case.
    std::int64_t integerValue() const { return std::get<0>(storage_); }
    double realValue() const { return std::get<1>(storage_); }
    const std::string& textValue() const { return std::get<2>(storage_); }
    const Bytes& blobValue() const { return std::get<3>(storage_); }

    // The text a grid cell shows: decimal integers, shortest round-trip reals ("2.0", "nan", "inf"),
    // texts unchanged, "<N bytes>" for blobs and "NULL" for null.
    std::string displayText() const;

    friend bool operator==(const SQLValue& a, const SQLValue& b);

private:
    using Storage = std::variant<std::int64_t, double, std::string, Bytes, std::monostate>;
    explicit SQLValue(Storage s) : storage_(std::move(s)) {}

    Storage storage_{std::in_place_index<4>};
};

// The shortest decimal text that reads back as the same double, keeping ".0" on whole numbers.
std::string shortestDoubleText(double value);

} // namespace velm
