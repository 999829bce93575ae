#pragma once

#include "Model/TableColumn.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace velm::ui {

class AssistantFlow;
class AssistantPane;
class DatabaseSession;
class QueryPane;
class WorkspaceWindow;

// The workspace window's side of the assistant: the side panel's assistant pane and the flow that
// sends its requests, the Write Query sheet of a query tab and the settings window. A child of its
// window, which it reads the current query tab from and puts the assistant's SQL into.
class WorkspaceAssistant : public QObject {
public:
    WorkspaceAssistant(WorkspaceWindow& window, std::shared_ptr<DatabaseSession> database);

    // Builds the pane in `parent` and the flow behind it; once.
    AssistantPane* buildPane(QWidget* parent);
    AssistantPane* pane() const { return pane_; }
    AssistantFlow* flow() const { return flow_; }
    // The side switch turned to the assistant: the current model in its label, the input fitted and
    // focused.
    void paneShown();

    // The pane's requests: their SQL goes into the current query tab, or a new one.
    void askAssistant(const std::string& request);
    std::vector<std::string> assistantTableNames() const;
    std::vector<TableColumn> assistantColumns(const std::string& table) const;

    // A query tab's "AI" and "AI Settings" buttons.
    void editWithAI(QueryPane& pane);
    void showAISettings();

private:
    WorkspaceWindow& window_;
    std::shared_ptr<DatabaseSession> database_;
    AssistantPane* pane_ = nullptr;
    AssistantFlow* flow_ = nullptr;
};

} // namespace velm::ui
