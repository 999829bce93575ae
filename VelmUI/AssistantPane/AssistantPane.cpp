/*
 * Builds the panel's widgets and hands trimmed requests to the host through onAsk, while the host
 * writes back through the transcript, status and model label setters. Typing runs through
 * inputChanged, which refreshes the placeholder and then offers mention names taken from the
 * host's table and column callbacks. Beyond its widgets and callbacks the pane keeps one piece of
 * state, the flag that stops a completion from starting another.
 */
#include "VelmUI/AssistantPane/AssistantPane.h"

#include "Base/Unicode.h"
#include "QueryTools/Assistant/AIMentions.h"
#include "VelmUI/AIEditWindow/MentionTextView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velm::ui {

AssistantPane::AssistantPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("assistant"));
    transcript_ = new QPlainTextEdit(this);
    transcript_->setObjectName(QStringLiteral("transcript"));
    transcript_->setReadOnly(true);
    transcript_->setFont(QFont(font().family(), 12));

    status_ = new QLabel(QStringLiteral("Ask for the rows you want. @table adds that table."), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);

    input_ = new MentionTextView(this);
    input_->setObjectName(QStringLiteral("input"));
    input_->setFont(QFont(font().family(), 13));
    input_->setFixedHeight(72);
    // A click anywhere in the field, below its last line or on the placeholder, focuses it.
    input_->viewport()->installEventFilter(this);
    // As a child of the viewport the label lies over the text area. The mouse attribute set below
    // lets clicks pass through it to the viewport, where the event filter sees them.
    placeholder_ = new QLabel(QStringLiteral("Ask anything\u2026"), input_->viewport());
    placeholder_->setObjectName(QStringLiteral("placeholder"));
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->move(6, 6);

    modelLabel_ = new QLabel(this);
    modelLabel_->setObjectName(QStringLiteral("modelLabel"));
    modelLabel_->setForegroundRole(QPalette::PlaceholderText);
    auto* sendButton = new QPushButton(QStringLiteral("Send"), this);
    sendButton->setObjectName(QStringLiteral("send"));
    connect(sendButton, &QPushButton::clicked, this, &AssistantPane::send);
    connect(input_, &QPlainTextEdit::textChanged, this, &AssistantPane::inputChanged);

    auto* footer = new QHBoxLayout;
    footer->addWidget(modelLabel_, 1);
    footer->addWidget(sendButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(transcript_, 1);
    layout->addSpacing(2);
    layout->addWidget(status_);
    layout->addWidget(input_);
    layout->addLayout(footer);
}

void AssistantPane::send() {
    const std::string request = unicode::trimmed(input_->toPlainText().toStdString());
    if (request.empty()) {
        setStatus(QStringLiteral("Describe the query you want."));
        return;
    }
    // The request was copied out above, so clearing the field loses nothing, and the host finds it
    // empty when onAsk runs.
    input_->clear();
    fitInput();
    onAsk(request);
}

void AssistantPane::appendTranscript(const QString& text) {
    const QString old = transcript_->toPlainText();
    // Adding "B" to "A" gives the two with one blank line between them. Setting the whole text
    // again loses the scroll position, hence the jump to the end below.
    transcript_->setPlainText(old.isEmpty() ? text : old + QStringLiteral("\n\n") + text);
    transcript_->verticalScrollBar()->setValue(transcript_->verticalScrollBar()->maximum());
}

void AssistantPane::setStatus(const QString& text) {
    status_->setText(text);
}

void AssistantPane::setModelLabel(const QString& text) {
    modelLabel_->setText(text);
}

void AssistantPane::fitInput() {
    placeholder_->setVisible(input_->toPlainText().isEmpty());
}

std::vector<std::string> AssistantPane::candidates(const std::string& textBeforeCursor) const {
    const std::optional<MentionCompletion> completion = AIMentions::completion(textBeforeCursor);
    if (!completion)
        return {};
    return mentionCandidates(*completion, tableNames(), [this](const std::string& table) {
        std::vector<std::string> names;
        for (const TableColumn& column : columns(table))
            names.push_back(column.name);
        return names;
    });
}

bool AssistantPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_->viewport() && event->type() == QEvent::MouseButtonPress)
        input_->setFocus(Qt::MouseFocusReason);
    // Passing the event on instead of returning true lets the text view still place its cursor at
    // the click.
    return QWidget::eventFilter(watched, event);
}

void AssistantPane::inputChanged() {
    fitInput();
    if (completing_)
        return;
    // Unlike the Write Query sheet, the list opens even when the one name left is already typed.
    const std::vector<std::string> names = candidates(input_->textBeforeCursor());
    if (names.empty())
        return;
    // Completing may change the text and so emit textChanged, which calls this method again. The
    // flag ends that inner call right after its placeholder refresh.
    completing_ = true;
    input_->complete(names);
    completing_ = false;
}

} // namespace velm::ui
