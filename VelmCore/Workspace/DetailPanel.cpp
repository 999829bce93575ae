/*
 * Pairs a row's values with its column names as display text for the details panel.
 */
#include "Workspace/DetailPanel.h"

#include <algorithm>

namespace velm {

DetailPanel DetailPanel::row(const std::vector<std::string>& columns, const std::optional<std::vector<SQLValue>>& values) {
    if (!values)
        return DetailPanel();
    // Three columns and two values give two lines, so neither index runs past its end.
    const std::size_t n = std::min(columns.size(), values->size());
    if (n == 0)
        return DetailPanel();
    std::vector<DetailLine> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        lines.push_back(DetailLine{columns[i], (*values)[i].displayText()});
    return DetailPanel(std::move(lines));
}

} // namespace velm
