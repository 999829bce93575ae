#include "VelmUI/Editor/EditorDocumentLayout.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velm::ui {

EditorDocumentLayout::EditorDocumentLayout(QTextDocument* document, QPlainTextEdit* view)
    : QPlainTextDocumentLayout(document), view_(view), blockCount_(document->blockCount()) {}

// The editor lays its document out at its viewport's width, and lines break anywhere a word is
// too long for it.
bool EditorDocumentLayout::wraps() const {
    const QTextOption::WrapMode mode = document()->defaultTextOption().wrapMode();
    return view_ && view_->lineWrapMode() == QPlainTextEdit::WidgetWidth && view_->viewport()->width() > 0 &&
           (mode == QTextOption::WrapAnywhere || mode == QTextOption::WrapAtWordBoundaryOrAnywhere);
}

// Lines as the base layout makes them: the document's text option, the width less the margins, the
// leading included, each line below the one before.
void EditorDocumentLayout::layOut(const QTextBlock& block) const {
    QTextDocument* document = this->document();
    const qreal margin = document->documentMargin();
    const QTextOption option = document->defaultTextOption();
    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    qreal extraMargin = 0;
    if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extraMargin = QFontMetrics(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    const qreal width = view_->viewport()->width() - 2 * margin - extraMargin;
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0)
            height += std::ceil(line.leading());
    }
    layout->endLayout();

    const int linesBefore = document->lineCount();
    QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    if (document->lineCount() != linesBefore)
        emit const_cast<EditorDocumentLayout*>(this)->documentSizeChanged(documentSize());
}

QRectF EditorDocumentLayout::blockBoundingRect(const QTextBlock& block) const {
    if (block.isValid() && block.layout()->lineCount() == 0 && wraps())
        layOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void EditorDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    QTextDocument* document = this->document();
    const int blocks = document->blockCount();
    const QTextBlock block = document->findBlock(from);
    // A change inside one laid-out block: that block is laid out again here; the views repaint only
    // it unless its height changed. Everything else (blocks added or removed, a change over several
    // blocks, which only drops their lines until they are shown) goes to the base layout.
    if (wraps() && blocks == blockCount_ && block.isValid() &&
        block == document->findBlock(std::max(0, from + charsRemoved + charsAdded - 1)) &&
        block.layout()->lineCount() > 0) {
        const qreal heightBefore = blockBoundingRect(block).height();
        layOut(block);
        if (blockBoundingRect(block).height() == heightBefore)
            emit updateBlock(block);
        else
            emit update(QRectF(0., -document->documentMargin(), 1000000000., 1000000000.));
        return;
    }
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    blockCount_ = blocks;
}

} // namespace velm::ui
