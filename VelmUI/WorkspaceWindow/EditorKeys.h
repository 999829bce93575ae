#pragma once

#include <QObject>

#include <functional>

class QCompleter;
class QKeyEvent;
class QPlainTextEdit;
class QStringListModel;

namespace velm::ui {

class SQLHighlighter;

// The SQL editor's own keys: Ctrl+Space offers the highlighter's completions for the word before
// the cursor in a pop-up list (Return or Tab takes one, Escape closes it), Ctrl+Return runs the
// script and Ctrl+Shift+Return the selection.
// The editor takes these keys before any window shortcut sees them.
class EditorKeys : public QObject {
    Q_OBJECT
public:
    EditorKeys(QPlainTextEdit* editor, SQLHighlighter* highlighter);

    // Called with true to run the selection only.
    std::function<void(bool)> onRun;

    // The word being completed: letters, digits, "_", "$" and dots just before the cursor.
    QString partialWord() const;
    // Shows the candidates for the partial word; nothing happens when there are none.
    void complete();
    // Replaces the part of the partial word after its last dot with `completion`.
    void insertCompletion(const QString& completion);

    QCompleter* completer() const { return completer_; }
    QStringListModel* suggestions() const { return suggestions_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Return, Enter and Tab take the chosen completion and Escape closes the list; true when used.
    bool popupKey(QKeyEvent* event);

    QPlainTextEdit* editor_;
    SQLHighlighter* highlighter_;
    QCompleter* completer_;
    QStringListModel* suggestions_;
};

} // namespace velm::ui
