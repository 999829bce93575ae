// The workspace's two big views, offscreen:
//   - a 100,000-row, 10-column page shown in the result grid (model reset to the first paint), then
//     scrolled from top to bottom a page at a time, each step repainted (the slowest step is the
//     frame time that matters), with the process's CPU time per step beside the wall time: on a
//     busy machine the gap is time spent waiting for a core, for this thread or for the painter's
//     helper threads;
//   - the schema sidebar rebuilt over 20,000 tables and painted.
// Prints one line per figure; the targets are 50 ms to show and 16 ms per scroll step.
#include "Milliseconds.h"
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
#include <ctime>
#include <cstdio>
#include <vector>

using namespace velm;
using namespace velm::ui;
using bench::Clock;
using bench::millisecondsSince;

namespace {

// CPU time of every thread of this process, in milliseconds.
double processCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Spread {
    double median, p99, slowest;
    std::size_t over16;
};

Spread spreadOf(std::vector<double> frames) {
    if (frames.empty())
        return {};
    std::sort(frames.begin(), frames.end());
    auto at = [&](double p) { return frames[std::size_t(p * double(frames.size() - 1))]; };
    return {at(0.5), at(0.99), at(1.0),
            static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; }))};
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
    std::vector<double> frames, cpu;
    for (int value = 0; value <= bar->maximum(); value += std::max(bar->pageStep(), 1)) {
        const auto start = Clock::now();
        const double cpuStart = processCPUMilliseconds();
        bar->setValue(value);
        table->viewport()->repaint();
        frames.push_back(millisecondsSince(start));
        cpu.push_back(processCPUMilliseconds() - cpuStart);
    }
    for (const auto& [label, spread] : {std::pair{"wall", spreadOf(frames)}, std::pair{"CPU ", spreadOf(cpu)}})
        std::printf("grid: scrolled end to end in %zu frames, %s: median %.2f ms, 99th percentile %.2f ms, "
                    "slowest %.2f ms, %zu over 16 ms\n",
                    frames.size(), label, spread.median, spread.p99, spread.slowest, spread.over16);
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
