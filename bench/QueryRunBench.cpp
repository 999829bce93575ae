// A query run the way the workspace runs it, beside the adapter running the same query alone:
//   - "adapter": PostgresDatabase::execute of the statement;
//   - "workspace": the query tab's Run button, through the QueryRunner (safe-mode gate, statement
//     split, execute, history) into the grid's model reset and its first paint, offscreen.
// Both take turns on one connection for several rounds after a warm-up; each prints its median and
// the workspace's median is set beside the adapter's (the target is 1.5x).
//   QueryRunBench HOST PORT USER DATABASE SQL ROWLIMIT [ROUNDS]
#include "Milliseconds.h"
#include "SilentDialogs.h"
#include "Postgres/PostgresDatabase.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/QueryRunner.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velm;
using namespace velm::ui;
using bench::Clock;
using bench::millisecondsSince;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

std::shared_ptr<SQLDatabase> openDatabase(char** argv) {
    SavedConnection profile;
    profile.driver = DatabaseDriver::postgresql;
    profile.host = argv[1];
    profile.port = std::stoll(argv[2]);
    profile.user = argv[3];
    profile.databaseName = argv[4];
    profile.sslMode = SSLMode::disable;
    return std::make_shared<PostgresDatabase>(profile, "", profile.host, profile.port,
                                              PostgresWireProfile(DatabaseDriver::postgresql));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER DATABASE SQL ROWLIMIT [ROUNDS]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        const std::shared_ptr<SQLDatabase> database = openDatabase(argv);
        const std::string sql = argv[5];
        const std::int64_t rowLimit = std::stoll(argv[6]);
        const int rounds = argc == 8 ? std::stoi(argv[7]) : 7;

        QTemporaryDir history;
        bench::SilentDialogs dialogs;
        auto runner = std::make_unique<QueryRunner>(
            database, UUID::random(), [](const std::vector<StatementEffect>&) { return true; }, dialogs,
            QueryHistoryStore(history.path().toStdString()));
        QueryPane pane(std::move(runner));
        pane.resize(1280, 860);
        pane.show();
        QApplication::processEvents();
        const int limitIndex = pane.limitPopup()->findText(QString::number(rowLimit) + QStringLiteral(" rows"));
        if (limitIndex < 0) {
            std::fprintf(stderr, "the row limit %lld is not one of the query tab's choices\n",
                         static_cast<long long>(rowLimit));
            return 2;
        }
        pane.limitPopup()->setCurrentIndex(limitIndex);
        pane.setEditorText(QString::fromStdString(sql));
        auto* run = pane.findChild<QPushButton*>(QStringLiteral("run"));
        QTableView* table = pane.grid()->tableView();
        PaintCounter counter;
        table->viewport()->installEventFilter(&counter);

        // The moment the grid has been reset and repainted: the tab repaints itself when a page
        // arrives, before the next statement runs.
        Clock::time_point start;
        double painted = 0;
        int paintsBefore = 0;
        const std::function<void()> showPage = pane.runner().onPage;
        pane.runner().onPage = [&] {
            showPage();
            painted = millisecondsSince(start);
        };

        std::vector<double> adapter, workspace, returned;
        std::size_t adapterRows = 0;
        int shownRows = 0;
        for (int round = 0; round <= rounds; ++round) {
            // Each round empties the grid first, so the run resets a model holding nothing, as a
            // fresh tab does; the previous page is freed before the clock starts.
            pane.grid()->showRows({}, nullptr);
            QApplication::processEvents();
            auto timeAdapter = [&] {
                const auto begin = Clock::now();
                std::vector<QueryPage> pages = database->execute(sql, rowLimit);
                const double elapsed = millisecondsSince(begin);
                adapterRows = pages.empty() ? 0 : pages.front().rows.size();
                return elapsed;
            };
            auto timeWorkspace = [&] {
                painted = -1;
                paintsBefore = counter.paints;
                start = Clock::now();
                run->click();
                const double elapsed = millisecondsSince(start);
                shownRows = pane.grid()->model().rowCount();
                if (painted < 0 || counter.paints == paintsBefore)
                    throw std::runtime_error("the grid was not painted during the run");
                return elapsed;
            };
            // Take turns on who goes first, so neither always follows the other's garbage.
            double adapterTime = 0, workspaceTime = 0;
            if (round % 2) {
                adapterTime = timeAdapter();
                workspaceTime = timeWorkspace();
            } else {
                workspaceTime = timeWorkspace();
                adapterTime = timeAdapter();
            }
            if (round == 0)
                continue; // warm-up
            adapter.push_back(adapterTime);
            workspace.push_back(painted);
            returned.push_back(workspaceTime);
        }
        const double reference = median(adapter);
        std::printf("  %zu rows, %d shown in the grid, %d rounds after a warm-up\n", adapterRows, shownRows, rounds);
        std::printf("  adapter execute                    median %8.1f ms  1.00x\n", reference);
        std::printf("  Run to grid painted                median %8.1f ms  %4.2fx  (target 1.50x)\n", median(workspace),
                    median(workspace) / reference);
        std::printf("  Run to run finished (history too)  median %8.1f ms  %4.2fx\n", median(returned),
                    median(returned) / reference);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
