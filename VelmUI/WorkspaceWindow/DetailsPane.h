#pragma once

#include "Workspace/DetailPanel.h"

#include <QWidget>

class QLabel;
class QTableWidget;

namespace velm::ui {

// The side panel's labelled lines about what was last inspected, or "No row selected".
class DetailsPane : public QWidget {
    Q_OBJECT
public:
    explicit DetailsPane(QWidget* parent = nullptr);

    void show(const DetailPanel& panel);
    const std::vector<DetailLine>& lines() const { return lines_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    QTableWidget* table() const { return table_; }

private:
    QLabel* emptyLabel_;
    QTableWidget* table_;
    std::vector<DetailLine> lines_;
};

} // namespace velm::ui
