#include "Databases/SQLDatabase.h"

#include "Base/Unicode.h"

namespace velm {

TablePage SQLDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                  const std::optional<std::string>& filterColumn,
                                  const std::optional<std::string>& filterText) {
    std::string text = unicode::trimmed(filterText.value_or(""));
    std::vector<RowPredicate> filters;
    if (!text.empty())
        filters.push_back(RowPredicate{true, filterColumn.value_or(""), RowPredicate::Op::contains, text});
    return fetchTable(table, limit, offset, filters);
}

} // namespace velm
