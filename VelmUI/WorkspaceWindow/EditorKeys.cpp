/*
 * Turns key events of a plain-text editor into completion and run requests. One event filter
 * watches both the editor and the completer's pop-up: pop-up keys go to popupKey, editor keys are
 * classified by keyOf. complete() fills the string model from the highlighter and opens the list,
 * and a choice made by key or through the completer's activated signal ends in insertCompletion.
 * Both steps call partialWord, which reads the cursor afresh.
 */
#include "VelmUI/WorkspaceWindow/EditorKeys.h"

#include "VelmUI/Editor/SQLHighlighter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>

namespace velm::ui {

namespace {

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('.');
}

enum class Key { none, complete, run, runSelection };

Key keyOf(const QKeyEvent& event) {
    // The keypad flag is masked out so that the keypad's Enter counts like Return. The comparisons
    // below are exact, so Ctrl+Alt+Space, for example, is left to others.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Space && modifiers == Qt::ControlModifier)
        return Key::complete;
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        if (modifiers == Qt::ControlModifier)
            return Key::run;
        if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
            return Key::runSelection;
    }
    return Key::none;
}

} // namespace

EditorKeys::EditorKeys(QPlainTextEdit* editor, SQLHighlighter* highlighter)
    : QObject(editor), editor_(editor), highlighter_(highlighter) {
    suggestions_ = new QStringListModel(this);
    completer_ = new QCompleter(suggestions_, this);
    completer_->setWidget(editor_);
    // The list is already filtered and ordered; the completer shows it as it is.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &EditorKeys::insertCompletion);
    editor_->installEventFilter(this);
    // Seen before the completer's own filter, which would also hand Return and Tab to the editor.
    completer_->popup()->installEventFilter(this);
}

bool EditorKeys::popupKey(QKeyEvent* event) {
    QAbstractItemView* popup = completer_->popup();
    // With a modifier held the key is no choice from the list, so Ctrl+Return is not taken for a
    // plain Return here.
    if (!popup->isVisible() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab: {
        const QModelIndex chosen = popup->currentIndex();
        popup->hide();
        // Without a current row the key only closes the list. It is consumed either way, so no
        // line break or tab reaches the editor.
        if (chosen.isValid())
            insertCompletion(chosen.data().toString());
        return true;
    }
    case Qt::Key_Escape:
        popup->hide();
        return true;
    default:
        return false;
    }
}

bool EditorKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched == completer_->popup())
        return event->type() == QEvent::KeyPress && popupKey(static_cast<QKeyEvent*>(event));
    if (watched != editor_ || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return false;
    const Key key = keyOf(*static_cast<QKeyEvent*>(event));
    if (key == Key::none)
        return false;
    // Qt sends ShortcutOverride first and, once it is accepted, delivers the same key as a
    // KeyPress. Acting only on the KeyPress keeps one stroke from running the script twice.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept(); // ours, not a window shortcut's
        return true;
    }
    if (key == Key::complete)
        complete();
    else if (onRun)
        onRun(key == Key::runSelection);
    return true;
}

// Walks back from the cursor within its own line, so the word never spans lines and text after the
// cursor is ignored. With the cursor at the end of "SELECT u.na" the result is "u.na"; just after
// a space it is empty.
QString EditorKeys::partialWord() const {
    const QTextCursor cursor = editor_->textCursor();
    const QString line = cursor.block().text();
    const int end = cursor.positionInBlock();
    int start = end;
    while (start > 0 && isWordCharacter(line.at(start - 1)))
        --start;
    return line.mid(start, end - start);
}

void EditorKeys::complete() {
    QStringList candidates;
    if (highlighter_)
        for (const std::string& name : highlighter_->completions(partialWord()))
            candidates << QString::fromStdString(name);
    suggestions_->setStringList(candidates);
    if (candidates.isEmpty()) {
        completer_->popup()->hide();
        return;
    }
    QRect at = editor_->cursorRect();
    // The pop-up takes its width from this rectangle, so it is made to fit the rows plus a scroll
    // bar.
    at.setWidth(completer_->popup()->sizeHintForColumn(0) + completer_->popup()->verticalScrollBar()->sizeHint().width());
    completer_->complete(at);
    completer_->popup()->setCurrentIndex(suggestions_->index(0));
}

void EditorKeys::insertCompletion(const QString& completion) {
    const QString word = partialWord();
    // For "u.na" this is 4 - 1 - 1 = 2, so only "na" is replaced. Without a dot lastIndexOf gives
    // -1 and the whole word counts: "na" gives 2 + 1 - 1 = 2. Right after "u." it is 0 and the
    // completion is purely inserted.
    const qsizetype prefix = word.size() - word.lastIndexOf(QLatin1Char('.')) - 1;
    QTextCursor cursor = editor_->textCursor();
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(prefix));
    cursor.insertText(completion);
    editor_->setTextCursor(cursor);
}

} // namespace velm::ui
