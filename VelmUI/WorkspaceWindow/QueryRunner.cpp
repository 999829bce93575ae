#include "VelmUI/WorkspaceWindow/QueryRunner.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Base/IntegerText.h"
#include "Databases/ReadRefusedAsWriteError.h"
#include "Databases/ScriptStoppedError.h"
#include "Databases/SQLScript.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/UIHelpers.h"

#include <algorithm>
#include <charconv>

namespace velm::ui {

QueryRunner::QueryRunner(std::shared_ptr<SQLDatabase> database, UUID connectionID, Gate gate, DialogService& dialogs,
                         QueryHistoryStore history)
    : database_(std::move(database)), connectionID_(connectionID), gate_(std::move(gate)), dialogs_(dialogs),
      history_(std::move(history)) {}

QueryRunner::Outcome QueryRunner::run(const std::string& text, std::int64_t rowLimit) {
    if (unicode::isBlank(text))
        return Outcome::nothing;
    const auto started = clock();
    // A Cancel pressed from here on ends the script before its next statement, also when the statement
    // it was meant for finished anyway.
    const std::uint64_t cancels = DatabaseCall::cancelCount();
    lastRunWrote_ = false;
    try {
        const bool holdReads = holdsReads && holdsReads();
        // The adapter cuts the text once: the gate judges these pieces and exactly these run. A run that
        // holds nothing read-only (Silent) is judged by nobody, so the adapter need not judge it.
        const std::vector<StatementEffect> effects =
            holdsReads && !holdReads ? database_->unjudgedEffects(text) : database_->effects(text);
        if (effects.empty())
            return Outcome::nothing;
        // A Cancel pressed while the adapter judged the text, too late to stop it, is not asked about.
        if (DatabaseCall::cancelCount() != cancels)
            DatabaseCall::throwCancelled();
        if (!gate_ || !gate_(effects))
            return Outcome::refused;
        lastRunWrote_ = std::any_of(effects.begin(), effects.end(), [](const StatementEffect& e) { return !e.readOnly; });
        pages_.clear();
        for (const StatementEffect& effect : effects) {
            if (DatabaseCall::cancelCount() != cancels)
                DatabaseCall::throwCancelled();
            std::vector<QueryPage> result;
            try {
                result = database_->executeStatement(effect, rowLimit, holdReads);
            } catch (const ReadRefusedAsWriteError&) {
                // Nothing of it was kept: it runs again, as the write it is, only once the gate lets it.
                if (DatabaseCall::cancelCount() != cancels)
                    DatabaseCall::throwCancelled();
                const StatementEffect write{effect.sql, false};
                if (!gate_({write})) {
                    // The run ends here; the pages of the statements before it stay.
                    status_ = pages_.empty() ? std::string("No results") : pageStatus(*pages_.back(), rowLimit);
                    if (onPage)
                        onPage();
                    return Outcome::refused;
                }
                lastRunWrote_ = true;
                result = database_->executeStatement(write, rowLimit, false);
            }
            // An adapter gives one page per statement it ran; a single statement runs as one.
            for (QueryPage& page : result)
                pages_.push_back(std::make_shared<const QueryPage>(std::move(page)));
            status_ = "Result " + std::to_string(pages_.size()) + "\u2026";
            if (onPage)
                onPage();
        }
        // The last page's own status says whether the row limit cut it.
        status_ = (pages_.empty() ? std::string("No results") : pageStatus(*pages_.back(), rowLimit)) +
                  elapsedText(clock() - started);
        history_.remember(text, connectionID_);
        return Outcome::ran;
    } catch (const ScriptStoppedError& error) {
        // The statements before the failing one ran: their pages stay, shown with the error.
        for (const QueryPage& page : error.completedPages())
            pages_.push_back(std::make_shared<const QueryPage>(page));
        if (onPage)
            onPage();
        status_ = error.what();
        showError(dialogs_, error);
        return Outcome::failed;
    } catch (const std::exception& error) {
        status_ = error.what();
        showError(dialogs_, error);
        return Outcome::failed;
    }
}

std::string QueryRunner::pageStatus(const QueryPage& page, std::int64_t rowLimit) {
    if (!page.columns.empty()) {
        std::string text = std::to_string(page.rows.size()) + " row(s)";
        if (page.truncated)
            text += " (limited to " + std::to_string(rowLimit) + ")";
        return text;
    }
    if (page.readOnly)
        return "Finished";
    return "Changed " + std::to_string(page.changes) + " row(s)";
}

std::string QueryRunner::elapsedText(std::chrono::steady_clock::duration elapsed) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (milliseconds < 1000)
        return " in " + std::to_string(std::max<std::int64_t>(milliseconds, 0)) + " ms";
    const std::int64_t hundredths = (milliseconds + 5) / 10;
    const std::string fraction = std::to_string(hundredths % 100);
    return " in " + std::to_string(hundredths / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction + " s";
}

std::int64_t QueryRunner::parseRowLimit(const std::string& title) {
    const std::size_t start = title.find_first_not_of(' ');
    if (start == std::string::npos)
        return 1000;
    std::string word = title.substr(start, title.find(' ', start) - start);
    std::erase(word, ',');
    return parseInt64(word).value_or(1000);
}

} // namespace velm::ui
