/*
 * Lets the user build table filters row by row, previews the SQL condition they make, and hands
 * the filters over on request. Each row reports to the bar through callbacks that appendRow sets:
 * an edit only refreshes the preview, while Return or an Apply button passes the enabled
 * predicates of all rows to onApply. The known columns, their types and the dialect come from
 * outside and may arrive in any order, as the preview is built again after a change to them.
 * Without a dialect the preview stays empty, but applying still works.
 */
#include "VelmUI/FilterBar/FilterBar.h"

#include "Base/RawEnum.h"
#include "Databases/RowPredicateSQL.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace velm::ui {

namespace {

const QString anyColumn = QStringLiteral("Any column");

QPushButton* button(const QString& title, const char* name, QWidget* parent) {
    auto* result = new QPushButton(title, parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

} // namespace

FilterBar::FilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("filterBar"));
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(6);
    sqlLabel_ = new QLabel(this);
    sqlLabel_->setObjectName(QStringLiteral("filterPreview"));
    sqlLabel_->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    sqlLabel_->setFont(mono);
    sqlLabel_->setForegroundRole(QPalette::PlaceholderText);
    auto* clear = button(QStringLiteral("Clear All"), "clearAll", this);
    auto* apply = button(QStringLiteral("Apply All"), "applyAll", this);
    connect(clear, &QPushButton::clicked, this, &FilterBar::clearAll);
    connect(apply, &QPushButton::clicked, this, &FilterBar::applyAll);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(clear);
    controls->addWidget(apply);
    controls->addWidget(sqlLabel_, 1);
    stack_->addLayout(controls);
    // Needs stack_, and comes after the controls are added so that rows stand below them. No
    // columns are known yet, so this row offers just "Any column".
    appendRow();
}

// An unchanged list returns early, which spares rebuilding every row's combo box.
void FilterBar::setKnownColumns(const std::vector<std::string>& columns) {
    if (columns == knownColumns_)
        return;
    knownColumns_ = columns;
    for (FilterRow* row : rows_)
        row->setColumns(knownColumns_);
    refreshPreview();
}

// Disabled rows are included, in display order, with their enabled flag unset; applyAll drops
// them, while the preview passes them on to RowPredicateSQL.
std::vector<RowPredicate> FilterBar::predicates() const {
    std::vector<RowPredicate> result;
    for (const FilterRow* row : rows_)
        result.push_back(row->predicate());
    return result;
}

QString FilterBar::previewText() const {
    return sqlLabel_->text();
}

void FilterBar::applyAll() {
    refreshPreview();
    if (!onApply)
        return;
    std::vector<RowPredicate> enabled;
    for (const RowPredicate& predicate : predicates())
        if (predicate.enabled)
            enabled.push_back(predicate);
    onApply(enabled);
}

// Rows can be deleted at once here because the click comes from the bar's own button, not from a
// widget inside a row. The empty list given to onApply takes the filters off.
void FilterBar::clearAll() {
    for (FilterRow* row : rows_)
        delete row;
    rows_.clear();
    appendRow();
    sqlLabel_->clear();
    if (onApply)
        onApply({});
}

void FilterBar::appendRow() {
    auto* row = new FilterRow(this);
    row->setColumns(knownColumns_);
    QPointer<FilterBar> self(this);
    QPointer<FilterRow> weakRow(row);
    row->onAdd = [self] {
        if (self)
            self->appendRow();
    };
    // The row stores this callback itself, so it holds guarded pointers, which turn null once the
    // bar or the row is destroyed.
    row->onRemove = [self, weakRow] {
        if (self && weakRow)
            self->removeRow(weakRow);
    };
    row->onApply = [self] {
        if (self)
            self->applyAll();
    };
    row->onChange = [self] {
        if (self)
            self->refreshPreview();
    };
    rows_.push_back(row);
    stack_->addWidget(row);
}

// Runs inside the click of the row's own button, so deleting the row here would destroy the button
// and the running callback. It is hidden now and deleted from the event loop. Removing the last
// row puts a fresh one in its place.
void FilterBar::removeRow(FilterRow* row) {
    std::erase(rows_, row);
    row->hide();
    row->deleteLater();
    if (rows_.empty())
        appendRow();
}

void FilterBar::setDialect(std::shared_ptr<const SQLDialect> dialect, std::vector<std::string> columnTypes) {
    dialect_ = std::move(dialect);
    columnTypes_ = std::move(columnTypes);
    refreshPreview();
}

void FilterBar::refreshPreview() {
    if (!dialect_) {
        sqlLabel_->clear();
        return;
    }
    try {
        // The clause as the adapter sends it: "?" stands for each value a binding dialect sends apart.
        sqlLabel_->setText(QString::fromStdString(
            RowPredicateSQL::where(*dialect_, predicates(), knownColumns_, columnTypes_).clause));
    } catch (const std::exception& error) {
        sqlLabel_->setText(QString::fromStdString(error.what()));
    }
}

FilterRow::FilterRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("filterRow"));
    enabled_ = new QCheckBox(this);
    enabled_->setObjectName(QStringLiteral("filterEnabled"));
    enabled_->setChecked(true);
    column_ = new QComboBox(this);
    column_->setObjectName(QStringLiteral("filterColumn"));
    op_ = new QComboBox(this);
    op_->setObjectName(QStringLiteral("filterOperator"));
    // Items follow the order of allCases, which predicate() relies on to turn the index back into
    // an operator.
    for (RowPredicate::Op op : allCases<RowPredicate::Op>())
        op_->addItem(QString::fromStdString(title(op)));
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("filterValue"));
    value_->setPlaceholderText(QStringLiteral("Value"));
    value_->setFixedWidth(140);
    auto* apply = button(QStringLiteral("Apply"), "filterApply", this);
    auto* add = button(QStringLiteral("+"), "filterAdd", this);
    auto* remove = button(QStringLiteral("\u2212"), "filterRemove", this);
    // Takes no arguments, so it can serve signals that carry a bool, an int or a string.
    auto changed = [this] {
        if (onChange)
            onChange();
    };
    connect(enabled_, &QCheckBox::toggled, this, changed);
    // Unlike currentIndexChanged, activated fires only for the user's choice, as textEdited does
    // for typing, so filling the lists from code reports no change.
    connect(column_, &QComboBox::activated, this, changed);
    connect(op_, &QComboBox::activated, this, changed);
    connect(value_, &QLineEdit::textEdited, this, changed);
    connect(value_, &QLineEdit::returnPressed, this, [this] {
        if (onApply)
            onApply();
    });
    connect(apply, &QPushButton::clicked, this, [this] {
        if (onApply)
            onApply();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        if (onAdd)
            onAdd();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (onRemove)
            onRemove();
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (QWidget* widget : std::initializer_list<QWidget*>{enabled_, column_, op_, value_, apply, add, remove})
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch();
    setMinimumHeight(24);
}

// Keeps the selection by name, since positions may shift: with "id" selected and new columns name,
// id, findText gives 2, as "Any column" holds 0. A column no longer listed gives -1 and falls back
// to "Any column".
void FilterRow::setColumns(const std::vector<std::string>& columns) {
    const QSignalBlocker blocker(column_);
    const QString selected = column_->currentText();
    columns_ = columns;
    column_->clear();
    column_->addItem(anyColumn);
    for (const std::string& name : columns)
        column_->addItem(QString::fromStdString(name));
    const int found = column_->findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive);
    column_->setCurrentIndex(found >= 0 ? found : 0);
}

RowPredicate FilterRow::predicate() const {
    RowPredicate predicate;
    predicate.enabled = enabled_->isChecked();
    const QString column = column_->currentText();
    // An empty column name stands for any column.
    predicate.column = column_->currentIndex() < 0 || column == anyColumn ? std::string() : column.toStdString();
    const auto ops = allCases<RowPredicate::Op>();
    // A combo box without a selection has index -1, which the clamp turns into the first operator.
    const auto index = static_cast<std::size_t>(std::clamp(op_->currentIndex(), 0, static_cast<int>(ops.size()) - 1));
    predicate.op = ops[index];
    predicate.value = value_->text().toStdString();
    return predicate;
}

} // namespace velm::ui
