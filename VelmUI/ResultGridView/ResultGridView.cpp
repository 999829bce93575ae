/*
 * Shows a result page in a table and takes edits in two ways: short values in a line editor inside
 * the cell, long or multi-line ones in a pop-over below it. Both end in the model's commit(),
 * whose onCommit is passed on to the host. The delegate puts off its work with queued calls, so
 * the table is done with its own editing step before a page is replaced or a pop-over opens.
 * Selection changes reach the host through onSelect, with -1 for no row.
 */
#include "VelmUI/ResultGridView/ResultGridView.h"

#include "QueryTools/JSONText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace velm::ui {

namespace {

// Short values get a line editor with the green background; long ones open the pop-over instead.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(ResultGridView* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data().toString();
        if (!ResultGridModel::editsInPlace(text.toStdString())) {
            // The pop-over is opened from the event loop, after the table has finished handling
            // the edit request. The null returned below tells the table that there is no editor in
            // the cell.
            QMetaObject::invokeMethod(
                grid_, [grid = QPointer<ResultGridView>(grid_), row = index.row(), column = index.column(), text] {
                    if (grid)
                        grid->openPopover(row, column, text);
                }, Qt::QueuedConnection);
            return nullptr;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor->setObjectName(QStringLiteral("cellEditor"));
        editor->setStyleSheet(QStringLiteral("background-color: rgba(52, 199, 89, 89);"));
        return editor;
    }

    // The write may fetch the page again, which must wait until the view has closed this editor.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line || model != &grid_->model()) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // Text and position are copied now because the editor may be gone by the time this runs.
        // If the host has shown another page meanwhile, say generation 4 instead of 3, the edit is
        // dropped, since the same row number may then be a different record.
        QMetaObject::invokeMethod(
            grid_,
            [grid = QPointer<ResultGridView>(grid_), generation = grid_->model().generation(), row = index.row(),
             column = index.column(), text = line->text()] {
                if (grid && grid->model().generation() == generation)
                    grid->model().commit(row, column, text.toStdString());
            },
            Qt::QueuedConnection);
    }

private:
    ResultGridView* grid_;
};

} // namespace

ResultGridView::ResultGridView(QWidget* parent) : QWidget(parent) {
    model_ = new ResultGridModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("grid"));
    // Setting the model gives the table a new selection model, so the connection to
    // selectionModel() below must come after this.
    table_->setModel(model_);
    table_->setItemDelegate(new GridDelegate(this));
    table_->setAlternatingRowColors(true);
    // selectedRow() relies on this: selectedRows() lists only rows selected across all their
    // columns.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table_->horizontalHeader()->setSectionsMovable(false);
    table_->horizontalHeader()->setMinimumSectionSize(80);
    table_->horizontalHeader()->setDefaultSectionSize(160);
    table_->verticalHeader()->setDefaultSectionSize(22);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    // The host's handler is looked up at each edit, so it may be set or changed after
    // construction.
    model_->onCommit = [this](int row, const std::string& column, const SQLValue& value) {
        if (onCommit)
            onCommit(row, column, value);
    };
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (onSelect)
            onSelect(selectedRow().value_or(-1));
    });
}

void ResultGridView::showRows(std::vector<std::string> columns, std::shared_ptr<const ResultRows> rows,
                          std::set<std::string> editableColumns) {
    // The reset clears the table's selection without a selectionChanged signal, so the connection
    // made in the constructor does not report it.
    model_->show(std::move(columns), std::move(rows), std::move(editableColumns));
    // The new rows come without a selection; a row shown elsewhere may be gone (deleted, filtered out).
    if (onSelect)
        onSelect(-1);
}

std::optional<int> ResultGridView::selectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

void ResultGridView::openPopover(int row, int column, const QString& text) {
    popoverRow_ = row;
    popoverColumn_ = column;
    if (popover_)
        popover_->close();
    // A popup closes on a click outside it and then deletes itself; the typed text is dropped, as
    // only Done commits it.
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setObjectName(QStringLiteral("cellPopover"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    // A null is shown as an empty field; left blank, it reads back as null and commit() writes
    // nothing.
    auto* text_ = new QPlainTextEdit(text == QStringLiteral("NULL") ? QString() : text, frame);
    text_->setObjectName(QStringLiteral("popoverText"));
    text_->setStyleSheet(QStringLiteral("background-color: rgba(52, 199, 89, 89);"));
    text_->setFixedSize(320, 110);
    auto* pretty = new QPushButton(QStringLiteral("Pretty JSON"), frame);
    pretty->setObjectName(QStringLiteral("prettyJSON"));
    auto* done = new QPushButton(QStringLiteral("Done"), frame);
    done->setObjectName(QStringLiteral("popoverDone"));
    connect(pretty, &QPushButton::clicked, this, &ResultGridView::prettyJSON);
    connect(done, &QPushButton::clicked, this, &ResultGridView::commitPopover);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pretty);
    buttons->addStretch();
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(text_);
    layout->addLayout(buttons);
    popover_ = frame;
    popoverText_ = text_;
    // visualRect() answers in viewport coordinates while a popup is placed on the screen, so the
    // cell's lower left corner is converted.
    const QRect cell = table_->visualRect(model_->index(row, column));
    frame->move(table_->viewport()->mapToGlobal(cell.bottomLeft()));
    frame->show();
}

void ResultGridView::prettyJSON() {
    if (!popoverText_)
        return;
    // Only the field changes, and nothing is written before Done. When no formatted text comes
    // back, what was typed stays.
    if (auto pretty = JSONText::pretty(popoverText_->toPlainText().toStdString()))
        popoverText_->setPlainText(QString::fromStdString(*pretty));
}

void ResultGridView::commitPopover() {
    if (!popoverText_ || popoverRow_ < 0 || popoverRow_ >= model_->rowCount() || popoverColumn_ < 0 ||
        popoverColumn_ >= model_->columnCount())
        return;
    // The text is read before closing, because the field is deleted along with its frame.
    model_->commit(popoverRow_, popoverColumn_, popoverText_->toPlainText().toStdString());
    if (popover_)
        popover_->close();
}

} // namespace velm::ui
