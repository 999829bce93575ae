#pragma once

#include "VelmUI/WorkspaceWindow/QueryRunner.h"
#include "QueryTools/DetailPanel.h"

#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace velm::ui {

class QueryConsole;
class ResultGridView;
class SQLHighlighter;

// A query tab: the SQL editor, its toolbar, the result grid of the chosen page and the console.
// Running goes through the QueryRunner, which asks the window's safe-mode gate.
class QueryPane : public QWidget {
    Q_OBJECT
public:
    QueryPane(std::unique_ptr<QueryRunner> runner, QWidget* parent = nullptr);
    ~QueryPane() override;

    void run(bool selectionOnly);
    std::int64_t rowLimit() const;
    void showPage(int index);
    void reloadHistoryMenu();
    void setEditorText(const QString& text);
    void updateCursor();

    std::function<void(const DetailPanel&)> onInspect;
    std::function<void()> onRan;

    QPlainTextEdit* editor() const { return editor_; }
    SQLHighlighter* highlighter() const { return highlighter_; }
    ResultGridView* grid() const { return grid_; }
    QueryConsole* console() const { return console_; }
    QLabel* status() const { return status_; }
    QComboBox* resultPopup() const { return resultPopup_; }
    QComboBox* limitPopup() const { return limitPopup_; }
    QueryRunner& runner() { return *runner_; }

private:
    void inspectRow(int row);
    void useHistory(int index);

    std::unique_ptr<QueryRunner> runner_;
    QPlainTextEdit* editor_;
    SQLHighlighter* highlighter_;
    ResultGridView* grid_;
    QueryConsole* console_;
    QLabel* status_;
    QLabel* cursorLabel_;
    QComboBox* limitPopup_;
    QComboBox* resultPopup_;
    QComboBox* historyPopup_;
};

} // namespace velm::ui
