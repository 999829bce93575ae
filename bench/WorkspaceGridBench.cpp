// The workspace's two big views, offscreen:
//   - a 100,000-row, 10-column page shown in the result grid (model reset to the first paint), then
//     scrolled from top to bottom a page at a time, each step repainted (the slowest step is the
//     frame time that matters);
//   - the schema sidebar rebuilt over 20,000 tables and painted.
// Prints one line per figure; the targets are 50 ms to show and 16 ms per scroll step.
#include "SilentDialogs.h"
#include "Databases/SQLDatabase.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/WorkspaceWindow/SchemaSidebar.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace velm;
using namespace velm::ui;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<ResultRows> bigPage(int rows) {
    auto page = std::make_shared<ResultRows>();
    page->reserve(rows);
    for (int row = 0; row < rows; ++row) {
        page->appendInteger(row);
        page->appendText("customer " + std::to_string(row));
        page->appendReal(row * 1.25);
        page->appendText("2024-03-" + std::to_string(1 + row % 28));
        page->appendInteger(row % 7);
        if (row % 11 == 0)
            page->appendNull();
        else
            page->appendText("Lisbon");
        page->appendReal(row / 3.0);
        page->appendText(std::string(static_cast<std::size_t>(row % 40), 'x'));
        page->appendInteger(-row);
        page->appendText("note");
        page->finishRow();
    }
    return page;
}

// A catalogue of many tables; columns are never asked for here.
class ManyTables : public SQLDatabase {
public:
    explicit ManyTables(int count) {
        for (int i = 0; i < count; ++i)
            objects_.push_back({SchemaObject::Kind::table, "table_" + std::to_string(i), std::nullopt, "main"});
    }
    void close() override {}
    std::vector<SchemaObject> schemaObjects() override { return objects_; }
    std::vector<TableColumn> columns(const std::string&) override { return {}; }
    std::vector<StatementEffect> effects(const std::string&) override { return {}; }
    std::vector<QueryPage> execute(const std::string&, std::int64_t) override { return {}; }
    TablePage fetchTable(const std::string&, std::int64_t, std::int64_t, const std::vector<RowPredicate>&) override {
        return {};
    }
    void insertDefaultRow(const std::string&) override {}
    void deleteRow(const std::string&, const std::string&) override {}
    void updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) override {}

private:
    std::vector<SchemaObject> objects_;
};

void benchGrid() {
    const std::vector<std::string> columns{"id", "name", "amount", "placed", "weekday",
                                           "city", "ratio", "padding", "negative", "note"};
    const std::shared_ptr<ResultRows> rows = bigPage(100000);
    ResultGridView grid;
    grid.resize(1180, 520);
    grid.show();
    QApplication::processEvents();
    QTableView* table = grid.tableView();

    double show = 1e9;
    for (int round = 0; round < 5; ++round) {
        grid.showRows({}, nullptr);
        QApplication::processEvents();
        const auto start = Clock::now();
        grid.showRows(columns, rows);
        table->viewport()->repaint();
        show = std::min(show, millisecondsSince(start));
    }
    std::printf("grid: 100000 x 10 shown and painted in %.1f ms (best of 5)\n", show);

    QScrollBar* bar = table->verticalScrollBar();
    std::vector<double> frames;
    for (int value = 0; value <= bar->maximum(); value += std::max(bar->pageStep(), 1)) {
        const auto start = Clock::now();
        bar->setValue(value);
        table->viewport()->repaint();
        frames.push_back(millisecondsSince(start));
    }
    std::sort(frames.begin(), frames.end());
    auto percentile = [&](double p) { return frames.empty() ? 0.0 : frames[std::size_t(p * double(frames.size() - 1))]; };
    std::printf("grid: scrolled end to end in %zu frames: median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms, "
                "%zu over 16 ms\n",
                frames.size(), percentile(0.5), percentile(0.99), percentile(1.0),
                static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; })));
}

void benchSidebar() {
    auto database = std::make_shared<ManyTables>(20000);
    bench::SilentDialogs dialogs;
    SchemaSidebar sidebar(database, dialogs);
    sidebar.reloadSchemaObjects();
    SchemaTreeModel model(sidebar);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(240, 700);
    view.show();
    QApplication::processEvents();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        sidebar.setFilter(round % 2 ? "table_1" : "");
        model.rebuild();
        view.expandToDepth(0);
        view.viewport()->repaint();
        best = std::min(best, millisecondsSince(start));
    }
    std::printf("sidebar: 20000 tables rebuilt, expanded and painted in %.1f ms (best of 5)\n", best);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchGrid();
    benchSidebar();
    return 0;
}
