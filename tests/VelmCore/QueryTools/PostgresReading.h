#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm::test {

// How PostgreSQL (standard_conforming_strings on) reads SQL text, down to what changes its meaning:
// the tokens in order, names folded to lower case, and a marker where two string literals are joined
// into one by a line break between them. Two texts with the same reading mean the same.
std::vector<std::string> postgresReading(std::string_view text);

} // namespace velm::test
