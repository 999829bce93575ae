#pragma once

#include "Workspace/DetailPanel.h"
#include "VelmUI/WorkspaceWindow/TablePager.h"

#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace velm::ui {

class FilterBar;
class QueryConsole;
class ResultGridView;

// A table tab: pages of a table or view through the TablePager, its filter bar, the structure
// view, and the edits of editable pages.
class TablePane : public QWidget {
    Q_OBJECT
public:
    TablePane(std::unique_ptr<TablePager> pager, QWidget* parent = nullptr);
    ~TablePane() override;

    void switchMode(bool structure);
    void showStructure();

    std::function<void(const DetailPanel&)> onInspect;

    TablePager& pager() { return *pager_; }
    ResultGridView* grid() const { return grid_; }
    ResultGridView* structure() const { return structure_; }
    FilterBar* filterBar() const { return filterBar_; }
    QueryConsole* console() const { return console_; }
    QLabel* status() const { return status_; }

private:
    void showCurrent();
    void inspectRow(int row);

    std::unique_ptr<TablePager> pager_;
    ResultGridView* grid_;
    ResultGridView* structure_;
    FilterBar* filterBar_;
    QueryConsole* console_;
    QLabel* status_;
    QButtonGroup* segment_;
};

} // namespace velm::ui
