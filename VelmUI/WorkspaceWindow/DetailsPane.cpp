/*
 * Shows the label and value lines of a DetailPanel in a two-column read-only table, or a centred
 * notice when there are none. Each show() replaces the previous content.
 */
#include "VelmUI/WorkspaceWindow/DetailsPane.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velm::ui {

DetailsPane::DetailsPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("details"));
    emptyLabel_ = new QLabel(QStringLiteral("No row selected"), this);
    emptyLabel_->setObjectName(QStringLiteral("detailsEmpty"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
    table_ = new QTableWidget(0, 2, this);
    table_->setObjectName(QStringLiteral("detailsTable"));
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->setColumnWidth(0, 110);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    // Both widgets get the same stretch, and show() leaves just one of them visible, which then
    // fills the pane.
    layout->addWidget(emptyLabel_, 1);
    layout->addWidget(table_, 1);
    // An empty panel puts the pane in its "No row selected" state from the start.
    show(DetailPanel());
}

void DetailsPane::show(const DetailPanel& panel) {
    lines_ = panel.lines();
    const bool empty = panel.isEmpty() || lines_.empty();
    emptyLabel_->setVisible(empty);
    table_->setVisible(!empty);
    // Shrinking the count deletes the surplus rows with their items.
    table_->setRowCount(static_cast<int>(lines_.size()));
    for (int row = 0; row < static_cast<int>(lines_.size()); ++row) {
        const DetailLine& line = lines_[static_cast<std::size_t>(row)];
        auto* label = new QTableWidgetItem(QString::fromStdString(line.label));
        // The colour is read now, so a later palette change reaches the labels only at the next
        // show().
        label->setForeground(palette().color(QPalette::PlaceholderText));
        // The table owns its items and deletes the one it replaces.
        table_->setItem(row, 0, label);
        table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(line.value)));
    }
}

} // namespace velm::ui
