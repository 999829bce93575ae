// The workspace window's side of the assistant: its side panel, the Write Query sheet of a query
// tab and the settings window.
#include "VelmUI/AIEditWindow/AIEditWindow.h"
#include "VelmUI/Assistant/AISettings.h"
#include "VelmUI/AIEditWindow/MentionTextView.h"
#include "VelmUI/AssistantPane/AssistantFlow.h"
#include "VelmUI/AssistantPane/AssistantPane.h"
#include "VelmUI/SegmentedControl.h"
#include "VelmUI/WorkspaceWindow/DetailsPane.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include <QCollator>
#include <QPlainTextEdit>
#include <QPointer>

#include <algorithm>

namespace velm::ui {

namespace {

std::vector<TableColumn> columnsOrNone(SQLDatabase& database, const std::string& table) {
    try {
        return database.columns(table);
    } catch (const std::exception&) {
        return {};
    }
}

// The tables and views by name and by lookup name, once each, sorted ignoring case.
std::vector<std::string> sheetTableNames(SQLDatabase& database) {
    std::vector<std::string> names;
    try {
        for (const SchemaObject& object : database.schemaObjects()) {
            if (!object.opensAsTable())
                continue;
            for (const std::string& name : {object.name, object.lookupName()})
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
        }
    } catch (const std::exception&) {
        return {};
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&collator](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    });
    return names;
}

} // namespace

AssistantPane* WorkspaceWindow::buildAssistantPane(QWidget* parent) {
    auto* pane = new AssistantPane(parent);
    assistantFlow_ = new AssistantFlow(this);
    QPointer<WorkspaceWindow> self(this);
    pane->tableNames = [self] { return self ? self->assistantTableNames() : std::vector<std::string>(); };
    pane->columns = [self](const std::string& table) {
        return self ? self->assistantColumns(table) : std::vector<TableColumn>();
    };
    pane->onAsk = [self](const std::string& request) {
        if (self)
            self->askAssistant(request);
    };
    // The flow is the window's child: it and these callbacks go with the window.
    assistantFlow_->currentSQL = [this] {
        QueryPane* query = currentQueryPane();
        return query ? query->editor()->toPlainText().toStdString() : std::string();
    };
    assistantFlow_->columns = [this](const std::string& table) { return assistantColumns(table); };
    assistantFlow_->putSQL = [this](const std::string& sql) { putSQLInEditor(sql); };
    assistantFlow_->appendTranscript = [pane](const std::string& text) {
        pane->appendTranscript(QString::fromStdString(text));
    };
    assistantFlow_->setStatus = [pane](const std::string& text) { pane->setStatus(QString::fromStdString(text)); };
    assistantFlow_->setModelLabel = [pane](const std::string& text) {
        pane->setModelLabel(QString::fromStdString(text));
    };
    return pane;
}

std::vector<std::string> WorkspaceWindow::assistantTableNames() const {
    std::vector<std::string> names;
    try {
        for (const SchemaObject& object : database_->schemaObjects())
            if (object.opensAsTable())
                names.push_back(object.name);
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

std::vector<TableColumn> WorkspaceWindow::assistantColumns(const std::string& table) const {
    return columnsOrNone(*database_, table);
}

void WorkspaceWindow::askAssistant(const std::string& request) {
    assistantFlow_->ask(request);
}

void WorkspaceWindow::editWithAI(QueryPane& pane) {
    if (pane.window() != this)
        return;
    QPointer<QueryPane> target(&pane);
    auto* controller = new AIEditController(
        pane.focusedEditor()->toPlainText().toStdString(), sheetTableNames(pane.runner().database()),
        [target](const std::string& table) {
            return target ? columnsOrNone(target->runner().database(), table) : std::vector<TableColumn>();
        });
    controller->onReplace = [target](const std::string& sql) {
        if (target)
            target->replaceEditorText(QString::fromStdString(sql));
    };
    auto* sheet = new AIEditWindow(controller, this);
    sheet->show();
}

void WorkspaceWindow::showAISettings() {
    showAISettingsWindow(this);
}

void WorkspaceWindow::showSide() {
    const bool assistant = sideSwitch_->selectedSegment() == 1;
    details_->setVisible(!assistant);
    assistant_->setVisible(assistant);
    if (!assistant)
        return;
    const LLMProvider provider = storedLLMProvider();
    assistant_->setModelLabel(
        QString::fromStdString(std::string(title(provider)) + " \u00b7 " + storedLLMModel(provider)));
    assistant_->fitInput();
    assistant_->input()->setFocus();
}

} // namespace velm::ui
