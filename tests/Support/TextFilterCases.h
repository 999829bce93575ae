#pragma once

#include "Model/RowPredicate.h"
#include "Model/TablePage.h"

#include <optional>
#include <string>
#include <vector>

namespace velm::test {

// Filters typed into the filter bar over a table t (id, k, n) whose text column k holds numbers
// with leading zeros, texts with outer blanks and one text in two cases, and whose numeric column n
// holds numbers. Each engine's test makes t with its own types (some with more than one type for k:
// a binary collation, a blank-padded type), pages it through the adapter with each filter and asks
// the engine's own client for the ids of `condition`, the same intent written by hand.
struct TextFilterCase {
    RowPredicate filter;
    std::string condition;
    // The ids every engine finds; none where k's own type or collation decides, and only the client's
    // answer counts.
    std::optional<std::vector<std::string>> ids;
};

// The rows, as a VALUES list every engine here reads.
inline const char* const textFilterRows =
    "(1, '7', 7), (2, '007', 7), (3, '0171', 171), (4, '171', 171), (5, '  padded ', 5), (6, 'padded', 6), "
    "(7, 'abc', 1), (8, 'ABC', 2)";

inline std::vector<TextFilterCase> textFilterCases() {
    using Op = RowPredicate::Op;
    return {
        // A text column compares a typed number as text: '7' is not '007', '0171' is not '171'.
        {{true, "k", Op::equals, "007"}, "k = '007'", {{"2"}}},
        {{true, "k", Op::equals, "171"}, "k = '171'", {{"4"}}},
        {{true, "k", Op::notEquals, "7"}, "k <> '7'", {{"2", "3", "4", "5", "6", "7", "8"}}},
        // A text is compared as typed, its outer blanks included.
        {{true, "k", Op::equals, "  padded "}, "k = '  padded '", {{"5"}}},
        // ... and by the column's own rules, not those of a text it is turned into: its collation
        // tells 'abc' from 'ABC' or not, a blank-padded type or a PAD SPACE collation ignores
        // trailing blanks.
        {{true, "k", Op::equals, "abc"}, "k = 'abc'", std::nullopt},
        {{true, "k", Op::equals, "padded "}, "k = 'padded '", std::nullopt},
        // A numeric column keeps the numeric reading, blanks around the number or not.
        {{true, "n", Op::equals, "007"}, "n = 7", {{"1", "2"}}},
        {{true, "n", Op::greaterThan, " 100 "}, "n > 100", {{"3", "4"}}},
    };
}

// The first column of each row of a page, as text.
inline std::vector<std::string> firstColumn(const TablePage& page) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < page.rows.size(); ++r)
        out.push_back(page.rows[r][0].displayText());
    return out;
}

// The non-empty lines of a client's output.
inline std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        if (end > at)
            lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace velm::test
