/*
 * Lays out the request sheet and wires its widgets to the controller, which holds the logic. Each
 * edit of the field asks the controller for names and opens the field's list when there are some;
 * the write button hands over the whole text. Status changes and the finish come back through
 * callbacks set at the end of the constructor, and done() tells the controller that the sheet has
 * ended.
 */
#include "VelmUI/AIEditWindow/AIEditWindow.h"

#include "VelmUI/Assistant/AISettings.h"
#include "VelmUI/AIEditWindow/MentionTextView.h"
#include "VelmUI/UIHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::ui {

AIEditWindow::AIEditWindow(AIEditController* controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
    // From here the sheet owns the controller and deletes it with its other children, so a
    // controller cannot be shared between sheets.
    controller_->setParent(this);
    setObjectName(QStringLiteral("writeQuery"));
    setWindowTitle(QStringLiteral("Write Query"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(560, 240);

    instruction_ = new MentionTextView(this);
    instruction_->setObjectName(QStringLiteral("instruction"));
    instruction_->setFont(QFont(font().family(), 13));
    instruction_->setFixedHeight(120);
    status_ = new QLabel(QString::fromStdString(controller_->status()), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);

    auto* settings = new QPushButton(QStringLiteral("Settings"), this);
    settings->setObjectName(QStringLiteral("settings"));
    // A dialog's push buttons are auto-default unless told otherwise, and Enter could then press
    // one; all three buttons here turn that off.
    settings->setAutoDefault(false);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setAutoDefault(false);
    auto* write = new QPushButton(QStringLiteral("Write Query"), this);
    write->setObjectName(QStringLiteral("editSQL"));
    write->setAutoDefault(false);
    connect(settings, &QPushButton::clicked, this, &AIEditWindow::showSettings);
    connect(cancelButton, &QPushButton::clicked, this, &AIEditWindow::cancel);
    connect(write, &QPushButton::clicked, this, &AIEditWindow::editSQL);
    connect(instruction_, &QPlainTextEdit::textChanged, this, &AIEditWindow::instructionChanged);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(status_, 1);
    row->addWidget(settings);
    row->addWidget(cancelButton);
    row->addWidget(write);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    stack->addWidget(instruction_);
    stack->addLayout(row);
    stack->addStretch(1);

    controller_->onStatus = [this] { status_->setText(QString::fromStdString(controller_->status())); };
    controller_->onFinish = [this] { dismissSheetOrClose(this); };
}

void AIEditWindow::editSQL() {
    controller_->editSQL(instruction_->toPlainText().toStdString());
}

void AIEditWindow::cancel() {
    dismissSheetOrClose(this);
}

void AIEditWindow::showSettings() {
    showAISettingsWindow(this);
}

void AIEditWindow::done(int result) {
    // The sheet has ended (Cancel, Escape, the close button or a reply): a reply still on its way
    // finds nobody to tell.
    controller_->end();
    QDialog::done(result);
}

void AIEditWindow::instructionChanged() {
    // Guards against re-entry: a textChanged raised while complete() is running would otherwise
    // start a second one inside it.
    if (completing_)
        return;
    // A name chosen from the list is an edit too and comes back through here; listToOpen returns
    // nothing when that name is the only match, so the list does not open again.
    const std::vector<std::string> names = controller_->listToOpen(instruction_->textBeforeCursor());
    if (names.empty())
        return;
    completing_ = true;
    instruction_->complete(names);
    completing_ = false;
}

} // namespace velm::ui
