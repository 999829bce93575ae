/*
 * Connects the assistant pane, its request flow and the AI edit sheet to the window's database and
 * query tabs. A request goes from the pane through askAssistant() to the flow, which reads the
 * current editor text and table columns and hands SQL back to the window. The edit sheet works
 * apart from this, on the one query tab it was opened for. Schema reads that fail become empty
 * lists. buildPane() has to run before paneShown() or askAssistant(), which use pane_ and flow_
 * without a check.
 */
#include "VelmUI/WorkspaceWindow/WorkspaceAssistant.h"

#include "VelmUI/AIEditWindow/AIEditWindow.h"
#include "VelmUI/AIEditWindow/MentionTextView.h"
#include "VelmUI/Assistant/AISettings.h"
#include "VelmUI/AssistantPane/AssistantFlow.h"
#include "VelmUI/AssistantPane/AssistantPane.h"
#include "VelmUI/DatabaseSession.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include <QCollator>
#include <QPlainTextEdit>
#include <QPointer>

#include <algorithm>

namespace velm::ui {

namespace {

// A failed read gives an empty list, so the caller cannot tell it from a table without columns.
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
            // An object named "orders" with the lookup name "sales.orders" adds both; if the two
            // are equal, the second is found in the list and skipped.
            for (const std::string& name : {object.name, object.lookupName()})
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
        }
    } catch (const std::exception&) {
        // A failure part way drops the names already gathered, so the list is either complete or
        // empty.
        return {};
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort keeps names that compare as equal, such as "Orders" and "orders", in the order
    // the schema gave them.
    std::stable_sort(names.begin(), names.end(), [&collator](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    });
    return names;
}

} // namespace

// The window becomes the QObject parent and deletes this object, which is why keeping window_ as a
// reference works.
WorkspaceAssistant::WorkspaceAssistant(WorkspaceWindow& window, std::shared_ptr<DatabaseSession> database)
    : QObject(&window), window_(window), database_(std::move(database)) {}

AssistantPane* WorkspaceAssistant::buildPane(QWidget* parent) {
    pane_ = new AssistantPane(parent);
    flow_ = new AssistantFlow(this);
    // The pane belongs to `parent`, not to this object, so its callbacks check that this object
    // still exists.
    QPointer<WorkspaceAssistant> self(this);
    pane_->tableNames = [self] { return self ? self->assistantTableNames() : std::vector<std::string>(); };
    pane_->columns = [self](const std::string& table) {
        return self ? self->assistantColumns(table) : std::vector<TableColumn>();
    };
    pane_->onAsk = [self](const std::string& request) {
        if (self)
            self->askAssistant(request);
    };
    // The flow is this object's child, and this object the window's: it and these callbacks go with
    // the window.
    flow_->currentSQL = [this] {
        // With a table tab in front, or no tab, the flow gets an empty text.
        QueryPane* query = window_.currentQueryPane();
        return query ? query->editor()->toPlainText().toStdString() : std::string();
    };
    flow_->columns = [this](const std::string& table) { return assistantColumns(table); };
    flow_->putSQL = [this](const std::string& sql) { window_.putSQLInEditor(sql); };
    // A local copy lets the callbacks below capture the pane itself, without going through this
    // object.
    AssistantPane* pane = pane_;
    flow_->appendTranscript = [pane](const std::string& text) {
        pane->appendTranscript(QString::fromStdString(text));
    };
    flow_->setStatus = [pane](const std::string& text) { pane->setStatus(QString::fromStdString(text)); };
    flow_->setModelLabel = [pane](const std::string& text) {
        pane->setModelLabel(QString::fromStdString(text));
    };
    return pane_;
}

void WorkspaceAssistant::paneShown() {
    // Provider and model are read from the stored settings each time, so a change made there shows
    // the next time the pane is turned to.
    const LLMProvider provider = storedLLMProvider();
    pane_->setModelLabel(
        QString::fromStdString(std::string(title(provider)) + " \u00b7 " + storedLLMModel(provider)));
    pane_->fitInput();
    pane_->input()->setFocus();
}

// Unlike sheetTableNames(), this gives plain names only, in schema order and without removing
// duplicates. A failed read gives an empty list.
std::vector<std::string> WorkspaceAssistant::assistantTableNames() const {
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

std::vector<TableColumn> WorkspaceAssistant::assistantColumns(const std::string& table) const {
    return columnsOrNone(*database_, table);
}

void WorkspaceAssistant::askAssistant(const std::string& request) {
    flow_->ask(request);
}

void WorkspaceAssistant::editWithAI(QueryPane& pane) {
    // The sheet opens over window_, so a pane that sits in another top-level window is left alone.
    if (pane.window() != &window_)
        return;
    // The tab may be closed while the sheet is open; then column lookups return nothing and a
    // replacement has no effect.
    QPointer<QueryPane> target(&pane);
    // The editor text and table names are taken once, when the sheet opens, while columns are
    // looked up later, per table, through the tab's own database.
    auto* controller = new AIEditController(
        pane.focusedEditor()->toPlainText().toStdString(), sheetTableNames(pane.runner().database()),
        [target](const std::string& table) {
            return target ? columnsOrNone(target->runner().database(), table) : std::vector<TableColumn>();
        });
    controller->onReplace = [target](const std::string& sql) {
        if (target)
            target->replaceEditorText(QString::fromStdString(sql));
    };
    auto* sheet = new AIEditWindow(controller, &window_);
    sheet->show();
}

void WorkspaceAssistant::showAISettings() {
    showAISettingsWindow(&window_);
}

} // namespace velm::ui
