#pragma once

#include "Databases/SQLDialect.h"
#include "Model/RowPredicate.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velm::ui {

class FilterRow;

// The strip of row conditions above a table tab's grid: one condition per row, the WHERE clause
// they make in the table's SQL dialect, and Apply All / Clear All. It knows nothing of the database.
class FilterBar : public QWidget {
    Q_OBJECT
public:
    explicit FilterBar(QWidget* parent = nullptr);

    const std::vector<std::string>& knownColumns() const { return knownColumns_; }
    void setKnownColumns(const std::vector<std::string>& columns);
    // The dialect the preview is written in and the known columns' types (empty when unknown); without
    // a dialect (a database that filters otherwise than in SQL) there is no preview.
    void setDialect(std::shared_ptr<const SQLDialect> dialect, std::vector<std::string> columnTypes);

    // The enabled conditions on apply, an empty list on clear.
    std::function<void(const std::vector<RowPredicate>&)> onApply;

    // Every row's condition, enabled or not, in row order.
    std::vector<RowPredicate> predicates() const;
    const std::vector<FilterRow*>& rows() const { return rows_; }
    QString previewText() const;

    void applyAll();
    void clearAll();

private:
    void appendRow();
    void removeRow(FilterRow* row);
    void refreshPreview();

    std::vector<std::string> knownColumns_;
    std::shared_ptr<const SQLDialect> dialect_;
    std::vector<std::string> columnTypes_;
    QVBoxLayout* stack_;
    QLabel* sqlLabel_;
    std::vector<FilterRow*> rows_;
};

// One condition of the bar: on/off, column, operator, value, and its buttons.
class FilterRow : public QWidget {
    Q_OBJECT
public:
    explicit FilterRow(QWidget* parent = nullptr);

    void setColumns(const std::vector<std::string>& columns);
    RowPredicate predicate() const;

    QCheckBox* enabledBox() const { return enabled_; }
    QComboBox* columnMenu() const { return column_; }
    QComboBox* operatorMenu() const { return op_; }
    QLineEdit* valueField() const { return value_; }

    std::function<void()> onAdd, onRemove, onApply, onChange;

private:
    QCheckBox* enabled_;
    QComboBox* column_;
    QComboBox* op_;
    QLineEdit* value_;
    std::vector<std::string> columns_;
};

} // namespace velm::ui
