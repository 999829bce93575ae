#pragma once

#include "Model/ResultRows.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velm::ui {

// The cells of one result or table page, read in place from its ResultRows: the model keeps the
// page alive and copies nothing. Edits of editable columns are turned into values and handed to
// onCommit; the model itself never changes the page.
class ResultGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the content; `rows` may be shared with the page that holds it.
    void show(std::vector<std::string> columns, std::shared_ptr<const ResultRows> rows,
              std::set<std::string> editableColumns = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const std::vector<std::string>& columns() const { return columns_; }
    bool isEditable(int column) const;
    // The cell's value; null outside the rows.
    SQLValue value(int row, int column) const;
    // Hands an edit of (row, column) to onCommit when the column is editable and the text differs
    // from the cell's own.
    void commit(int row, int column, const std::string& text);
    // Counts the pages shown so far: an edit made on one page is not applied to the next.
    std::uint64_t generation() const { return generation_; }

    // Receives every committed edit: row, column name, value.
    std::function<void(int, const std::string&, const SQLValue&)> onCommit;

    // Turns edited text into a value, guided by the cell's current value.
    static SQLValue parseValue(const std::string& text, const SQLValue& current);
    // Values this long, or holding a line feed, are edited in the larger editor.
    static bool editsInPlace(const std::string& displayText);

private:
    std::vector<std::string> columns_;
    std::shared_ptr<const ResultRows> rows_;
    std::set<std::string> editable_;
    std::uint64_t generation_ = 0;
};

} // namespace velm::ui
