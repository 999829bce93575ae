#include "VelmUI/Editor/SQLEditor.h"

#include "VelmUI/Editor/EditorDocumentLayout.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

namespace velm::ui {

SQLEditor::SQLEditor(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    auto* document = new QTextDocument(this);
    document->setDocumentLayout(new EditorDocumentLayout(document, this));
    setDocument(document);
    setPlainText(text);
}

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
