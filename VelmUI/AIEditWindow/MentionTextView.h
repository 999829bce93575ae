#pragma once

#include "QueryTools/Assistant/AIMention.h"

#include <QPlainTextEdit>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCompleter;
class QStringListModel;

namespace velm::ui {

// A plain-text request field that completes the word after an at sign (a table) or after "->"
// (a column) from a list its owner computes; choosing a name replaces only those letters.
class MentionTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MentionTextView(QWidget* parent = nullptr);

    // The text before the cursor, as UTF-8.
    std::string textBeforeCursor() const;
    // What is being typed after an at sign at the cursor, if anything.
    std::optional<MentionCompletion> pendingCompletion() const;
    // The letters a chosen name replaces: the mention's word, ending at the cursor.
    int completionStart() const;

    // Shows the list of `names` over the word being completed.
    void complete(const std::vector<std::string>& names);
    void insertCompletion(const QString& name);

    QCompleter* completer() const { return completer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCompleter* completer_;
    QStringListModel* names_;
};

// The word a completion replaces (a table prefix or a column prefix).
std::string completedWord(const MentionCompletion& completion);

} // namespace velm::ui

namespace velm::ui {

// The names offered for `completion`: the tables, or the columns of the table being completed as
// `columnsOf` lists them.
std::vector<std::string> mentionCandidates(const MentionCompletion& completion,
                                           const std::vector<std::string>& tableNames,
                                           const std::function<std::vector<std::string>(const std::string&)>& columnsOf);

} // namespace velm::ui
