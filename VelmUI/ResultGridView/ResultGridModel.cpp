#include "VelmUI/ResultGridView/ResultGridModel.h"

#include <charconv>

namespace velm::ui {

namespace {

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::optional<double> parseDouble(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

} // namespace

void ResultGridModel::show(std::vector<std::string> columns, std::shared_ptr<const ResultRows> rows,
                           std::set<std::string> editableColumns) {
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    editable_ = std::move(editableColumns);
    endResetModel();
}

int ResultGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !rows_)
        return 0;
    return static_cast<int>(rows_->size());
}

int ResultGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

SQLValue ResultGridModel::value(int row, int column) const {
    if (!rows_ || row < 0 || column < 0 || static_cast<std::size_t>(row) >= rows_->size())
        return SQLValue::null();
    RowView cells = (*rows_)[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= cells.size())
        return SQLValue::null();
    return cells[static_cast<std::size_t>(column)].toValue();
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !rows_ || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    if (row >= rows_->size())
        return {};
    RowView cells = (*rows_)[row];
    if (column >= cells.size())
        return QStringLiteral("NULL");
    return QString::fromStdString(cells[column].displayText());
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || static_cast<std::size_t>(section) >= columns_.size())
        return {};
    return QString::fromStdString(columns_[static_cast<std::size_t>(section)]);
}

bool ResultGridModel::isEditable(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < columns_.size() &&
           editable_.count(columns_[static_cast<std::size_t>(column)]) > 0;
}

Qt::ItemFlags ResultGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && isEditable(index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool ResultGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !isEditable(index.column()))
        return false;
    commit(index.row(), index.column(), value.typeId() == QMetaType::QString ? value.toString().toStdString() : "");
    // The page changes only when the host fetches it again.
    return false;
}

void ResultGridModel::commit(int row, int column, const std::string& text) {
    if (!isEditable(column) || row < 0 || row >= rowCount())
        return;
    if (onCommit)
        onCommit(row, columns_[static_cast<std::size_t>(column)], parseValue(text, value(row, column)));
}

SQLValue ResultGridModel::parseValue(const std::string& text, const SQLValue& current) {
    const std::string bare = trimmed(text);
    if (bare.empty() || bare == "NULL")
        return SQLValue::null();
    switch (current.valueCase()) {
    case SQLValue::Case::integer:
        if (auto number = parseInteger(bare))
            return SQLValue::integer(*number);
        break;
    case SQLValue::Case::real:
        if (auto number = parseDouble(bare))
            return SQLValue::real(*number);
        break;
    case SQLValue::Case::blob:
        return current;
    default:
        break;
    }
    return SQLValue::text(text);
}

bool ResultGridModel::editsInPlace(const std::string& displayText) {
    if (displayText.find('\n') != std::string::npos)
        return false;
    return QString::fromStdString(displayText).size() <= 48;
}

} // namespace velm::ui
