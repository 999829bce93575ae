/*
 * Shows one table or view as a tab, wiring a toolbar, a filter bar, two grids and a console to a
 * TablePager. User actions go to the pager; its callbacks come back and refill the data grid, the
 * status label, the Next button and the log. The structure grid takes the data grid's place when
 * the mode switches and is filled on demand. The pager's callbacks must be set before the first
 * reload(), and they are cleared again on destruction.
 */
#include "VelmUI/WorkspaceWindow/TablePane.h"

#include "VelmUI/Console/QueryConsole.h"
#include "VelmUI/FilterBar/FilterBar.h"
#include "VelmUI/ResultGridView/ResultGridView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace velm::ui {

namespace {

QPushButton* toolButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

// Builds the widgets, then the callbacks, and fetches the first page last. The pane therefore
// already holds its first page, or its error status, when the constructor returns.
TablePane::TablePane(std::unique_ptr<TablePager> pager, QWidget* parent) : QWidget(parent), pager_(std::move(pager)) {
    setObjectName(QStringLiteral("tablePane"));
    grid_ = new ResultGridView(this);
    structure_ = new ResultGridView(this);
    structure_->setObjectName(QStringLiteral("structure"));
    structure_->hide();
    filterBar_ = new FilterBar(this);
    console_ = new QueryConsole(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));

    segment_ = new QButtonGroup(this);
    // With an exclusive group, checking one button unchecks the other, so the toggled signal of
    // the Structure button alone reports both directions of the switch.
    segment_->setExclusive(true);
    auto* data = toolButton(QStringLiteral("Data"), "dataMode", this);
    auto* structure = toolButton(QStringLiteral("Structure"), "structureMode", this);
    for (QPushButton* button : {data, structure}) {
        button->setCheckable(true);
        segment_->addButton(button);
    }
    data->setChecked(true);
    connect(structure, &QPushButton::toggled, this, [this](bool on) { switchMode(on); });

    auto* previous = toolButton(QStringLiteral("Previous"), "previousPage", this);
    auto* next = toolButton(QStringLiteral("Next"), "nextPage", this);
    auto* add = toolButton(QStringLiteral("Add Row"), "addRow", this);
    auto* remove = toolButton(QStringLiteral("Delete Row"), "deleteRow", this);
    // Adding and deleting rows is offered for tables only; for any other kind of object the two
    // buttons stay hidden.
    const bool isTable = pager_->object().kind == SchemaObject::Kind::table;
    add->setVisible(isTable);
    remove->setVisible(isTable);
    connect(previous, &QPushButton::clicked, this, [this] { pager_->previousPage(); });
    connect(next, &QPushButton::clicked, this, [this] { pager_->nextPage(); });
    connect(add, &QPushButton::clicked, this, [this] { pager_->addRow(); });
    // Without a selected row this passes an empty optional, which deleteRow() ignores.
    connect(remove, &QPushButton::clicked, this, [this] { pager_->deleteRow(grid_->selectedRow()); });

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    toolbar->setContentsMargins(8, 0, 8, 0);
    for (QWidget* widget : std::initializer_list<QWidget*>{data, structure, previous, next, add, remove})
        toolbar->addWidget(widget);
    toolbar->addWidget(status_, 1);
    auto* grids = new QWidget(this);
    auto* gridLayout = new QVBoxLayout(grids);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(grid_);
    gridLayout->addWidget(structure_);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(grids);
    split->addWidget(console_);
    // QSplitter spreads these over its real height in proportion, so the grids start with about
    // four fifths and the console with one fifth.
    split->setSizes({480, 120});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(toolbar);
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(8, 0, 8, 0);
    filterRow->addWidget(filterBar_);
    layout->addLayout(filterRow);
    layout->addWidget(split, 1);

    // The callbacks hold a guarded pointer that turns null with the pane, so a late call does
    // nothing.
    QPointer<TablePane> self(this);
    filterBar_->onApply = [self](const std::vector<RowPredicate>& filters) {
        if (self)
            self->pager_->applyFilters(filters);
    };
    // A negative row has to be dropped before the cast, since -1 as size_t would become a huge
    // index.
    grid_->onCommit = [self](int row, const std::string& column, const SQLValue& value) {
        if (self && row >= 0)
            self->pager_->commitCell(static_cast<std::size_t>(row), column, value);
    };
    grid_->onSelect = [self](int row) {
        if (self)
            self->inspectRow(row);
    };
    pager_->onPage = [self] {
        if (self)
            self->showCurrent();
    };
    // `next` is a raw pointer, but the button is the pane's child, so it exists as long as `self`
    // does; that is why `self` is tested first. Previous needs no such update, because the pager
    // stops at the first page.
    pager_->onStatus = [self, next] {
        if (!self)
            return;
        self->status_->setText(QString::fromStdString(self->pager_->status()));
        next->setEnabled(self->pager_->hasNextPage());
    };
    pager_->onLog = [self](const std::string& line) {
        if (self)
            self->console_->log(line);
    };
    // Must stay last: the first page and status reach the widgets only through the callbacks set
    // above.
    pager_->reload();
}

// pager_ is still alive while this body runs, so its callbacks are dropped before the members and
// child widgets go.
TablePane::~TablePane() {
    pager_->onPage = nullptr;
    pager_->onStatus = nullptr;
    pager_->onLog = nullptr;
}

void TablePane::showCurrent() {
    const std::shared_ptr<const TablePage>& page = pager_->current();
    filterBar_->setKnownColumns(page->columns);
    filterBar_->setDialect(pager_->dialect(), page->columnTypes);
    // Editing is all or nothing for a page: either all its columns are editable or the set stays
    // empty.
    std::set<std::string> editable;
    if (page->editable)
        editable.insert(page->columns.begin(), page->columns.end());
    // The grid shares the page's rows; nothing is copied.
    grid_->showRows(page->columns, std::shared_ptr<const ResultRows>(page, &page->rows), std::move(editable));
}

// The structure is read from the database each time it is shown, so it reflects changes made
// since. Going back to the data only swaps visibility and keeps the fetched page.
void TablePane::switchMode(bool structure) {
    structure_->setVisible(structure);
    grid_->setVisible(!structure);
    filterBar_->setVisible(!structure);
    if (structure)
        showStructure();
}

void TablePane::showStructure() {
    if (std::optional<TablePage> page = pager_->structure()) {
        // The second shared_ptr points at the rows but shares ownership of the whole page, so the
        // page lives as long as the grid holds its rows. If the structure could not be read, the
        // grid keeps what it showed before.
        auto shared = std::make_shared<const TablePage>(std::move(*page));
        structure_->showRows(shared->columns, std::shared_ptr<const ResultRows>(shared, &shared->rows));
    }
}

// A row outside the page, such as -1, sends an empty panel, which tells the receiver that this tab
// has no row to show.
void TablePane::inspectRow(int row) {
    if (!onInspect)
        return;
    const TablePage& page = *pager_->current();
    if (row >= 0 && static_cast<std::size_t>(row) < page.rows.size()) {
        onInspect(DetailPanel::row(page.columns, page.rows[static_cast<std::size_t>(row)].toValues()));
        return;
    }
    onInspect(DetailPanel());
}

} // namespace velm::ui
