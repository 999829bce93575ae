/*
 * Splits a console script into its commands; "#" is tested after trimming, so indented comment
 * lines are dropped as well.
 */
#include "Databases/CommandScript.h"

#include "Base/Unicode.h"

namespace velm {

std::vector<std::string> CommandScript::lines(std::string_view script) {
    std::vector<std::string> out;
    for (std::string_view piece : unicode::nonEmptyLines(script)) {
        std::string line = unicode::trimmed(piece);
        if (line.empty() || line.front() == '#')
            continue;
        out.push_back(std::move(line));
    }
    return out;
}

} // namespace velm
