#pragma once

#include <QPlainTextDocumentLayout>
#include <QPointer>

class QPlainTextEdit;

namespace velm::ui {

// The layout of a query editor's document: the base layout's blocks, lines and geometry, laid out
// without its widest-line bookkeeping while lines wrap at the editor's width. The base layout keeps
// the document's widest block, and when that block gets narrower (a keystroke re-wraps it) it
// measures every block of the document again: in a script of hundreds of thousands of lines one
// keystroke then takes tens of milliseconds. Lines wrapped at the width of the editor's viewport, long
// words broken anywhere, never reach past it, so the widest block is not needed there; in any other
// wrap mode the base layout does all the work, widths included.
class EditorDocumentLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    // Lays out `document` for `view`, which shows it.
    EditorDocumentLayout(QTextDocument* document, QPlainTextEdit* view);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    bool wraps() const;
    void layOut(const QTextBlock& block) const;

    QPointer<QPlainTextEdit> view_;
    int blockCount_ = 0;
};

} // namespace velm::ui
