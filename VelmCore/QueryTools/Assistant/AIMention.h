#pragma once

#include <string>
#include <variant>

namespace velm {

// One "@table" or "@table->column" mention in a request to the assistant. Names are kept as
// written; equality is exact.
struct AIMention {
    struct Table {
        std::string table;
        friend bool operator==(const Table&, const Table&) = default;
    };
    struct Column {
        std::string table;
        std::string column;
        friend bool operator==(const Column&, const Column&) = default;
    };
    using Kind = std::variant<Table, Column>;

    Kind kind;

    friend bool operator==(const AIMention&, const AIMention&) = default;
};

// What the user is typing after an at sign: a table name, or a column of a given table.
struct MentionCompletion {
    struct Table {
        std::string prefix;
        friend bool operator==(const Table&, const Table&) = default;
    };
    struct Column {
        std::string table;
        std::string prefix;
        friend bool operator==(const Column&, const Column&) = default;
    };
    using Kind = std::variant<Table, Column>;

    Kind kind;

    friend bool operator==(const MentionCompletion&, const MentionCompletion&) = default;
};

} // namespace velm
