/*
 * Joins a plain-text field to a popup list of names for the mention being typed. The owner reads
 * textBeforeCursor(), works out the names and calls complete(); picking one makes the completer
 * emit activated, and insertCompletion swaps the typed letters for it. The mention is parsed
 * afresh from the text each time, so nothing about it is stored between typing and choosing.
 */
#include "VelmUI/AIEditWindow/MentionTextView.h"

#include "QueryTools/Assistant/AIMentions.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStringListModel>

namespace velm::ui {

std::string completedWord(const MentionCompletion& completion) {
    if (const auto* table = std::get_if<MentionCompletion::Table>(&completion.kind))
        return table->prefix;
    return std::get<MentionCompletion::Column>(completion.kind).prefix;
}

MentionTextView::MentionTextView(QWidget* parent) : QPlainTextEdit(parent) {
    names_ = new QStringListModel(this);
    completer_ = new QCompleter(names_, this);
    completer_->setWidget(this);
    // The names arrive already filtered and the completer is given no prefix here, so it has to
    // show the list as it stands.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &MentionTextView::insertCompletion);
}

std::string MentionTextView::textBeforeCursor() const {
    const QString text = toPlainText();
    return text.left(std::min<qsizetype>(textCursor().position(), text.size())).toStdString();
}

std::optional<MentionCompletion> MentionTextView::pendingCompletion() const {
    return AIMentions::completion(textBeforeCursor());
}

int MentionTextView::completionStart() const {
    const int cursor = textCursor().position();
    const std::optional<MentionCompletion> completion = pendingCompletion();
    if (!completion)
        return cursor;
    // Cursor positions count UTF-16 units, not UTF-8 bytes, so the word is measured as a QString:
    // "né" is three bytes but two units, and with the cursor at 5 the start is 3.
    const int length = int(QString::fromStdString(completedWord(*completion)).size());
    return length <= cursor ? cursor - length : cursor;
}

void MentionTextView::complete(const std::vector<std::string>& names) {
    QStringList list;
    for (const std::string& name : names)
        list << QString::fromStdString(name);
    // The model is filled before the popup is measured, since the width comes from its rows.
    names_->setStringList(list);
    QRect rect = cursorRect();
    rect.setWidth(completer_->popup()->sizeHintForColumn(0) + completer_->popup()->verticalScrollBar()->sizeHint().width());
    completer_->complete(rect);
}

void MentionTextView::insertCompletion(const QString& name) {
    QTextCursor cursor = textCursor();
    const int end = cursor.position();
    cursor.setPosition(completionStart());
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(name);
    setTextCursor(cursor);
}

void MentionTextView::keyPressEvent(QKeyEvent* event) {
    // While the list is open it takes the keys that choose or dismiss.
    if (completer_->popup()->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // An ignored key goes back to the completer, which takes the current name or closes
            // the list; passed on to the field, Enter would add a line break.
            event->ignore();
            return;
        default:
            break;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace velm::ui

namespace velm::ui {

std::vector<std::string> mentionCandidates(const MentionCompletion& completion,
                                           const std::vector<std::string>& tableNames,
                                           const std::function<std::vector<std::string>(const std::string&)>& columnsOf) {
    AIMentions::ColumnNames columns;
    // Columns are looked up just for a column mention, so completing a table name loads none.
    if (const auto* column = std::get_if<MentionCompletion::Column>(&completion.kind))
        columns.emplace(column->table, columnsOf(column->table));
    return AIMentions::suggestions(completion, tableNames, columns);
}

} // namespace velm::ui
