/*
 * Turns an instruction with table and column mentions into a request to a language model and
 * passes the SQL of the reply to a callback. While the user types, the text before the cursor is
 * parsed for an unfinished mention and matched against known names. Completion and the request's
 * context draw on the same column cache. A request that cannot be prepared, or a reply without
 * SQL, changes just the status line, so the user can try again.
 */
#include "VelmUI/AIEditWindow/AIEditController.h"

#include "QueryTools/Assistant/AIMentions.h"
#include "VelmUI/Assistant/AISettings.h"
#include "VelmUI/AIEditWindow/MentionTextView.h"

#include <QString>

namespace velm::ui {

AIEditController::AIEditController(std::string sql, std::vector<std::string> tableNames, ColumnsProvider columns,
                                   QObject* parent)
    : QObject(parent), status_("Describe the rows you want. @table adds that table. @table->column adds one field."),
      sql_(std::move(sql)), tableNames_(std::move(tableNames)), columns_(std::move(columns)) {}

const std::vector<TableColumn>& AIEditController::cachedColumns(const std::string& table) {
    auto found = columnCache_.find(table);
    // The provider is asked once per table name, and an empty result is cached too. Map nodes stay
    // put, so the returned reference survives later insertions.
    if (found == columnCache_.end())
        found = columnCache_.emplace(table, columns_(table)).first;
    return found->second;
}

std::vector<std::string> AIEditController::candidates(const std::string& textBeforeCursor) {
    const std::optional<MentionCompletion> completion = AIMentions::completion(textBeforeCursor);
    if (!completion)
        return {};
    return mentionCandidates(*completion, tableNames_, [this](const std::string& table) {
        std::vector<std::string> names;
        for (const TableColumn& column : cachedColumns(table))
            names.push_back(column.name);
        return names;
    });
}

std::vector<std::string> AIEditController::listToOpen(const std::string& textBeforeCursor) {
    const std::optional<MentionCompletion> completion = AIMentions::completion(textBeforeCursor);
    if (!completion)
        return {};
    std::vector<std::string> names = candidates(textBeforeCursor);
    // With "@users" typed out in full, a list holding just "Users" has nothing left to offer.
    if (names.size() == 1 && QString::fromStdString(names.front())
                                     .compare(QString::fromStdString(completedWord(*completion)), Qt::CaseInsensitive) == 0)
        return {};
    return names;
}

void AIEditController::editSQL(const std::string& instruction) {
    const LLMProvider provider = storedLLMProvider();
    const std::string model = storedLLMModel(provider);
    const auto columns = AssistantRequest::mentionedColumns(
        instruction, [this](const std::string& table) { return cachedColumns(table); });
    const std::string context = AIMentions::context(instruction, columns);
    AssistantRequest::Prepared prepared = AssistantRequest::prepare(provider, model, sql_, instruction, context);
    if (!prepared.draft) {
        setStatus(prepared.error);
        return;
    }
    // Set before sending, so that it cannot overwrite the status of a reply that comes back at
    // once.
    setStatus(askingStatus(provider));
    AssistantRequest::send(std::move(*prepared.draft), provider, this,
                           [this](const AssistantReply& reply) { handleReply(reply); });
}

void AIEditController::handleReply(const AssistantReply& reply) {
    if (ended_)
        return;
    if (!reply.sql) {
        setStatus(reply.status);
        return;
    }
    // Set before the callbacks run, so a second reply arriving during or after them cannot replace
    // the text again.
    ended_ = true;
    onReplace(*reply.sql);
    onFinish();
}

void AIEditController::setStatus(std::string text) {
    status_ = std::move(text);
    onStatus();
}

} // namespace velm::ui
