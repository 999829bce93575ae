/*
 * Keeps the logged SQL entries in a list and shows them as one read-only text, coloured or plain.
 * Logging a statement and toggling the checkbox both end in the same render step, which rebuilds
 * the whole text from the stored entries, so the list and not the text widget holds the log.
 * Whether the highlighter is attached to the text's document serves as the record of colouring
 * being on.
 */
#include "VelmUI/Console/QueryConsole.h"

#include "Store/QueryLog.h"
#include "VelmUI/Editor/SQLHighlighter.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace velm::ui {

namespace {

QFont consoleFont() {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    mono.setWeight(QFont::Normal);
    return mono;
}

} // namespace

QueryConsole::QueryConsole(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("console"));
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("consoleText"));
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setFont(consoleFont());
    toggle_ = new QCheckBox(QStringLiteral("Enable syntax highlighting"), this);
    toggle_->setObjectName(QStringLiteral("consoleHighlighting"));
    toggle_->setChecked(true);
    QFont small = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Scales to 11/13 of the system size: a 13-point general font gives an 11-point label.
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    toggle_->setFont(small);
    // Connected only after setChecked(true): render() dereferences highlighter_, which is still
    // null at this point.
    connect(toggle_, &QCheckBox::toggled, this, &QueryConsole::render);
    highlighter_ = new SQLHighlighter(text_->document());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);
    layout->addWidget(text_, 1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 0, 0);
    row->addWidget(toggle_);
    row->addStretch();
    layout->addLayout(row);
}

void QueryConsole::log(const std::string& sql) {
    entries_.push_back(QueryLog::entry(std::chrono::system_clock::now(), sql));
    render();
}

void QueryConsole::render() {
    std::string joined;
    for (const std::string& entry : entries_) {
        // Two entries "a" and "b" become "a", a blank line, "b", with no separator before the
        // first.
        if (!joined.empty())
            joined += "\n\n";
        joined += entry;
    }
    const bool coloured = toggle_->isChecked();
    const bool attached = highlighter_->document() != nullptr;
    // Detached, the highlighter takes its colours off the text and leaves it alone; attached, it
    // colours the new text as it arrives.
    if (!coloured && attached)
        highlighter_->setDocument(nullptr);
    text_->setPlainText(QString::fromStdString(joined));
    if (coloured && !attached) {
        highlighter_->setDocument(text_->document());
        highlighter_->apply();
    }
}

} // namespace velm::ui
