/*
 * Serves a shared page of rows to a table view and turns edited text back into typed values.
 * show() swaps in a page inside a model reset, and the reading methods then look cells up in it on
 * demand. An edit arrives through setData() or a direct call to commit(), which compares it with
 * the current value, has parseValue() choose a type and passes real changes to onCommit. The page
 * stays untouched, so a new value shows once the host supplies another page.
 */
#include "VelmUI/ResultGridView/ResultGridModel.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"

#include <charconv>

namespace velm::ui {

namespace {

std::optional<double> parseDouble(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading plus sign, so it is skipped here; "+-5" is refused because
    // skipping the plus would leave a valid "-5".
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be used up: "1.5x" stops at the "x" and fails, as does a number outside
    // the range of a double.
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
    // Raised before the reset ends, so a view reacting to the reset already sees the new number.
    ++generation_;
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
    // A row may hold fewer cells than there are columns; the missing ones count as null, and
    // data() shows them as "NULL".
    if (static_cast<std::size_t>(column) >= cells.size())
        return SQLValue::null();
    return cells[static_cast<std::size_t>(column)].toValue();
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const {
    // Both roles give the same text, so an editor left untouched hands back the text commit()
    // compares with.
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
    // Looked up by name, so columns that share a name are editable together.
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
    const SQLValue current = value(row, column);
    // Return on a cell left as it was writes nothing: its text would not always read back as the
    // same value (an empty text, the text "NULL", a number the adapter rounded for display).
    if (text == current.displayText())
        return;
    // Different text can still mean the same value, such as a blank typed over a null, and is not
    // written either.
    SQLValue edited = parseValue(text, current);
    if (edited == current)
        return;
    if (onCommit)
        onCommit(row, columns_[static_cast<std::size_t>(column)], edited);
}

SQLValue ResultGridModel::parseValue(const std::string& text, const SQLValue& current) {
    // Trimming serves only to recognise nulls and numbers; a text value keeps its outer spaces.
    const std::string bare = unicode::trimmed(text);
    if (bare.empty() || bare == "NULL")
        return SQLValue::null();
    // A number is taken as one only when it is written as the number reads back ("+" aside): "02134"
    // or a decimal with more digits than a double holds goes as text, which the server turns into
    // the column's own type without losing anything.
    const std::string_view unsigned_ = bare.starts_with('+') ? std::string_view(bare).substr(1) : bare;
    switch (current.valueCase()) {
    case SQLValue::Case::integer:
        if (auto number = parseInt64(bare); number && SQLValue::integer(*number).displayText() == unsigned_)
            return SQLValue::integer(*number);
        break;
    case SQLValue::Case::real:
        if (auto number = parseDouble(bare); number && SQLValue::real(*number).displayText() == unsigned_)
            return SQLValue::real(*number);
        break;
    // Bytes cannot be typed in as text: the current value comes back, commit() finds no change and
    // nothing is written. Only blank text or "NULL", handled above, replaces a blob.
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
    // Counted in UTF-16 units, not bytes: 30 letters "é" take 60 bytes but count as 30 and stay in
    // the cell. A length of 48 still does, 49 does not.
    return QString::fromStdString(displayText).size() <= 48;
}

} // namespace velm::ui
