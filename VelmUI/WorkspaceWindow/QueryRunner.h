#pragma once

#include "Base/UUID.h"
#include "Databases/SQLDatabase.h"
#include "Store/QueryHistoryStore.h"
#include "VelmUI/DialogService.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velm::ui {

// The running side of a query tab: asks the gate, runs each statement the adapter cut from a script, keeps the pages
// of the last run and records successful runs in the history. Knows no widget.
class QueryRunner {
public:
    using Gate = std::function<bool(const std::vector<StatementEffect>&)>;
    using PagePtr = std::shared_ptr<const QueryPage>;

    QueryRunner(std::shared_ptr<SQLDatabase> database, UUID connectionID, Gate gate, DialogService& dialogs,
                QueryHistoryStore history);

    enum class Outcome { nothing, refused, ran, failed };

    // Runs `text` with `rowLimit` rows per statement. After each page is kept, `onPage` runs so the
    // host can show it before the next statement starts. After a Cancel no further statement starts.
    // A read the server refuses as a write goes to the gate alone, as a write, and runs again only
    // when the gate lets it; otherwise the run ends there as refused, the earlier pages kept.
    Outcome run(const std::string& text, std::int64_t rowLimit);

    std::function<void()> onPage;
    // Whether statements the gate let through as read-only run in the engine's read-only mode
    // (the window's safe mode is not Silent); unset means they run as they are. When it says no, the
    // script is cut without the adapter's judgement (unjudgedEffects).
    std::function<bool()> holdsReads;

    const std::vector<PagePtr>& pages() const { return pages_; }
    // Whether the last run sent statements judged not read-only (it may have changed the schema),
    // also when one of them failed.
    bool lastRunWrote() const { return lastRunWrote_; }
    // The status line after the last run or failure ("Ready" before any): while a script runs,
    // "Result N…"; after it, the last page's own status and the time the run took.
    const std::string& status() const { return status_; }
    const QueryHistoryStore& history() const { return history_; }
    const UUID& connectionID() const { return connectionID_; }
    SQLDatabase& database() { return *database_; }

    // The status of one shown page; the limit is the one chosen when it is shown.
    static std::string pageStatus(const QueryPage& page, std::int64_t rowLimit);
    // The number at the start of a limit title ("1,000 rows" gives 1000); 1000 when there is none.
    static std::int64_t parseRowLimit(const std::string& title);
    // " in 12 ms", " in 1.25 s": how long a run took, as the status line ends.
    static std::string elapsedText(std::chrono::steady_clock::duration elapsed);

    // The time source of the elapsed time (replaced in tests).
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

private:
    std::shared_ptr<SQLDatabase> database_;
    UUID connectionID_;
    Gate gate_;
    DialogService& dialogs_;
    QueryHistoryStore history_;
    std::vector<PagePtr> pages_;
    std::string status_ = "Ready";
    bool lastRunWrote_ = false;
};

} // namespace velm::ui
