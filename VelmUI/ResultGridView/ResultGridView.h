#pragma once

#include "VelmUI/ResultGridView/ResultGridModel.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>


class QPlainTextEdit;
class QTableView;

namespace velm::ui {

// The grid of a result or table page. Short values are edited in place; long or multi-line ones
// in a pop-over with a larger text area and "Pretty JSON". It never talks to a database: edits go
// to onCommit.
class ResultGridView : public QWidget {
    Q_OBJECT
public:
    explicit ResultGridView(QWidget* parent = nullptr);

    void showRows(std::vector<std::string> columns, std::shared_ptr<const ResultRows> rows,
              std::set<std::string> editableColumns = {});

    std::function<void(int, const std::string&, const SQLValue&)> onCommit;
    // The selected row after every selection change; -1 for none.
    std::function<void(int)> onSelect;

    ResultGridModel& model() { return *model_; }
    QTableView* tableView() const { return table_; }
    std::optional<int> selectedRow() const;

    // The larger editor for (row, column), showing `text` ("NULL" shows as empty).
    void openPopover(int row, int column, const QString& text);
    QFrame* popover() const { return popover_; }
    void prettyJSON();
    void commitPopover();

private:
    ResultGridModel* model_;
    QTableView* table_;
    QPointer<QFrame> popover_;
    QPointer<QPlainTextEdit> popoverText_;
    int popoverRow_ = -1;
    int popoverColumn_ = -1;
};

} // namespace velm::ui
