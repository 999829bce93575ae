/*
 * Filters names by a lowercased prefix and sorts the matches, so "us" finds both "Users" and
 * "user_roles".
 */
#include "QueryTools/SQLComplete.h"

#include "Base/Unicode.h"

#include <algorithm>

namespace velm {

std::vector<std::string> SQLComplete::suggestions(std::string_view prefix, const std::vector<std::string>& names) {
    std::string low = unicode::lowercased(prefix);
    // Every name starts with an empty string, so without this return all names would match.
    if (low.empty())
        return {};
    std::vector<std::string> matches;
    for (const auto& name : names)
        if (unicode::lowercased(name).starts_with(low))
            matches.push_back(name);
    std::stable_sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
        return unicode::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return matches;
}

} // namespace velm
