#include "VelmUI/Editor/SQLEditor.h"

#include <QMimeData>
#include <QTextCursor>

namespace velm::ui {

SQLEditor::SQLEditor(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {}

void SQLEditor::insertFromMimeData(const QMimeData* source) {
    // A read-only editor takes no paste, and nothing to paste leaves the selection as it is.
    if (isReadOnly())
        return;
    const QString text = source->text();
    if (text.isEmpty())
        return;
    // One undoable step that replaces the selection, as the base class's paste is.
    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

} // namespace velm::ui
