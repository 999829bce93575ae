#pragma once

#include "Model/TableColumn.h"
#include "VelmUI/Assistant/AssistantRequest.h"

#include <QObject>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velm::ui {

// The Write Query sheet's logic, without widgets: completes mentions from the table names and a
// cached columns provider, sends the request and hands the SQL of a good reply to `onReplace`.
class AIEditController : public QObject {
    Q_OBJECT
public:
    using ColumnsProvider = std::function<std::vector<TableColumn>(const std::string&)>;

    AIEditController(std::string sql, std::vector<std::string> tableNames, ColumnsProvider columns,
                     QObject* parent = nullptr);

    std::function<void(const std::string&)> onReplace = [](const std::string&) {};
    // The status line changed; the sheet is to end.
    std::function<void()> onStatus = [] {};
    std::function<void()> onFinish = [] {};

    const std::string& status() const { return status_; }
    const std::string& sql() const { return sql_; }
    const std::vector<std::string>& tableNames() const { return tableNames_; }

    // The names that complete the mention before the cursor (none without one).
    std::vector<std::string> candidates(const std::string& textBeforeCursor);
    // What typing should open: the candidates, or nothing when the only one is already typed out.
    std::vector<std::string> listToOpen(const std::string& textBeforeCursor);

    // Sends `instruction` with the settings read afresh.
    void editSQL(const std::string& instruction);
    void handleReply(const AssistantReply& reply);
    // The sheet has ended: later replies are dropped.
    void end() { ended_ = true; }

private:
    const std::vector<TableColumn>& cachedColumns(const std::string& table);
    void setStatus(std::string text);

    bool ended_ = false;
    std::string status_;
    std::string sql_;
    std::vector<std::string> tableNames_;
    ColumnsProvider columns_;
    std::map<std::string, std::vector<TableColumn>> columnCache_;
};

} // namespace velm::ui
