#pragma once

#include <QPlainTextEdit>

namespace velm::ui {

// The plain-text editor of a query tab. A paste inserts the clipboard's text straight into the
// document: the base class would first build a whole second document of it and then copy that in,
// which doubles the time a large script takes to paste. Its document is laid out by an
// EditorDocumentLayout.
class SQLEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SQLEditor(const QString& text, QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace velm::ui
