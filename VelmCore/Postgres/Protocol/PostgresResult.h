#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velm {

// A failure inside the protocol layer, as a value. The edge turns it into an exception once.
struct PostgresProtocolError {
    std::string message;

    friend bool operator==(const PostgresProtocolError&, const PostgresProtocolError&) = default;
};

// Either a value or the protocol error that prevented it.
template <class T> class PostgresResult {
public:
    PostgresResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    PostgresResult(PostgresProtocolError error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const PostgresProtocolError& error() const { return std::get<1>(storage_); }

private:
    std::variant<T, PostgresProtocolError> storage_;
};

} // namespace velm
