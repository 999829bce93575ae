#pragma once

#include "VelmUI/WorkspaceWindow/QueryRunner.h"
#include "Workspace/DetailPanel.h"

#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

namespace velm::ui {

class EditorKeys;
class QueryConsole;
class ResultGridView;
class SQLHighlighter;

// A query tab: the SQL editor (split into two side by side on demand), its toolbar, the result grid
// of the chosen page and the console. Running goes through the QueryRunner, which asks the window's
// safe-mode gate.
class QueryPane : public QWidget {
    Q_OBJECT
public:
    QueryPane(std::unique_ptr<QueryRunner> runner, QWidget* parent = nullptr);
    ~QueryPane() override;

    void run(bool selectionOnly);
    std::int64_t rowLimit() const;
    void showPage(int index);
    void reloadHistoryMenu();
    // Sets the primary editor's text and refreshes its colours and cursor label.
    void setEditorText(const QString& text);
    // Sets the focused editor's text.
    void replaceEditorText(const QString& text);
    void updateCursor();
    void formatSQL();
    void toggleFavorite();

    // Opens the second editor with a copy of the text, or closes it keeping the primary's text.
    void toggleSplit();
    // Closes the second editor from one side: the primary side's button keeps the other side's text.
    void closeSplitEditor(bool primarySide);

    // The editor that commands act on: the second one while it has the focus, else the primary.
    QPlainTextEdit* focusedEditor() const;

    // Whether an editor holds text typed since the tab opened with it, last ran all of it, or saved it
    // (an empty editor holds none): read from the documents' modified flags, never by comparing texts.
    bool holdsUnkeptText() const;

    std::function<void(const DetailPanel&)> onInspect;
    std::function<void()> onRan;
    // After a run (finished or failed) that sent statements which may change the schema.
    std::function<void()> onWrote;
    // The assistant's two buttons; the window decides what they open.
    std::function<void(QueryPane&)> onEditWithAI;
    std::function<void(QueryPane&)> onShowAISettings;

    QPlainTextEdit* editor() const { return editor_; }
    QPlainTextEdit* secondaryEditor() const { return secondaryEditor_; }
    SQLHighlighter* highlighter() const { return highlighter_; }
    SQLHighlighter* secondaryHighlighter() const { return secondaryHighlighter_; }
    EditorKeys* editorKeys() const { return editorKeys_; }
    QSplitter* editorSplit() const { return editorSplit_; }
    ResultGridView* grid() const { return grid_; }
    QueryConsole* console() const { return console_; }
    QLabel* status() const { return status_; }
    QComboBox* resultPopup() const { return resultPopup_; }
    QComboBox* limitPopup() const { return limitPopup_; }
    QComboBox* historyPopup() const { return historyPopup_; }
    QueryRunner& runner() { return *runner_; }

private:
    void inspectRow(int row);
    void useHistory(int index);
    void loadCompletionNames();
    QPlainTextEdit* makeEditor(const QString& text);
    SQLHighlighter* attachHighlighter(QPlainTextEdit* editor);
    void closeSecondEditor(const QString& kept);

    std::unique_ptr<QueryRunner> runner_;
    QPlainTextEdit* editor_;
    SQLHighlighter* highlighter_;
    EditorKeys* editorKeys_;
    QSplitter* editorSplit_;
    QPushButton* primaryClose_;
    QWidget* secondaryContainer_ = nullptr;
    QPlainTextEdit* secondaryEditor_ = nullptr;
    SQLHighlighter* secondaryHighlighter_ = nullptr;
    QPushButton* secondaryClose_ = nullptr;
    std::vector<std::string> completionNames_;
    ResultGridView* grid_;
    QueryConsole* console_;
    QLabel* status_;
    QLabel* cursorLabel_;
    QComboBox* limitPopup_;
    QComboBox* resultPopup_;
    QComboBox* historyPopup_;
};

} // namespace velm::ui
