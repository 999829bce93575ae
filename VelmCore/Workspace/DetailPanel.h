#pragma once

#include "Model/SQLValue.h"
#include "Model/TablePage.h"

#include <optional>
#include <string>
#include <vector>

namespace velm {

// What the details panel shows: one labelled line per column of the selected row, or nothing.
class DetailPanel {
public:
    DetailPanel() = default; // empty
    explicit DetailPanel(std::vector<DetailLine> lines) : lines_(std::move(lines)), hasLines_(true) {}

    bool isEmpty() const { return !hasLines_; }
    const std::vector<DetailLine>& lines() const { return lines_; }

    // Pairs column names with the row's values as far as both go; no row, or nothing to pair, is empty.
    static DetailPanel row(const std::vector<std::string>& columns, const std::optional<std::vector<SQLValue>>& values);

    friend bool operator==(const DetailPanel&, const DetailPanel&) = default;

private:
    std::vector<DetailLine> lines_;
    bool hasLines_ = false;
};

} // namespace velm
