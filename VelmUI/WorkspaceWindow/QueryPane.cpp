/*
 * Builds a query tab of editors, result grid and console, and links them to a QueryRunner. run()
 * takes the text from the focused editor; pages come back through the runner's onPage callback,
 * which refills the result popup and calls showPage, and run() then settles the status, console
 * and history. The first editor lives as long as the pane, while a second exists only during a
 * split, so its pointers are null otherwise. A document's modified flag stands for text that would
 * be lost, which is why several methods save and restore it around setPlainText.
 */
#include "VelmUI/WorkspaceWindow/QueryPane.h"

#include "Base/Unicode.h"
#include "QueryTools/SQLFormat.h"
#include "VelmUI/Console/QueryConsole.h"
#include "VelmUI/Editor/SQLEditor.h"
#include "VelmUI/Editor/SQLHighlighter.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/WorkspaceWindow/EditorKeys.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::ui {

namespace {

QPushButton* toolButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    // A click leaves the keyboard focus in the editor that commands act on.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// An editor with its "Close" button in a strip of its own above it, right-aligned, so the button
// never covers the SQL; the strip takes no room while the button is hidden.
class EditorContainer : public QWidget {
public:
    // Both widgets become children of the container, so deleting it deletes the editor and the
    // button too. closeSecondEditor relies on this.
    EditorContainer(QPlainTextEdit* editor, QPushButton* close, QWidget* parent) : QWidget(parent) {
        editor->setParent(this);
        close->setParent(this);
        auto* strip = new QHBoxLayout;
        strip->setContentsMargins(0, 0, 0, 0);
        strip->addStretch(1);
        strip->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addLayout(strip);
        layout->addWidget(editor, 1);
    }
};

// Starts hidden, because a lone editor cannot be closed; toggleSplit shows the buttons.
QPushButton* closeButton(const char* name, QWidget* parent) {
    auto* button = toolButton(QStringLiteral("Close"), name, parent);
    button->hide();
    return button;
}

} // namespace

QueryPane::QueryPane(std::unique_ptr<QueryRunner> runner, QWidget* parent)
    : QWidget(parent), runner_(std::move(runner)) {
    setObjectName(QStringLiteral("queryPane"));
    editor_ = makeEditor(QStringLiteral("SELECT 1;"));
    editor_->setObjectName(QStringLiteral("editor"));
    grid_ = new ResultGridView(this);
    console_ = new QueryConsole(this);
    status_ = new QLabel(QStringLiteral("Ready"), this);
    status_->setObjectName(QStringLiteral("status"));
    cursorLabel_ = new QLabel(QStringLiteral("line 1, column 1"), this);
    cursorLabel_->setObjectName(QStringLiteral("cursorLabel"));
    limitPopup_ = new QComboBox(this);
    limitPopup_->setObjectName(QStringLiteral("limitPopup"));
    for (int limit : {100, 500, 1000, 5000, 10000, 50000, 100000})
        limitPopup_->addItem(QString::number(limit) + QStringLiteral(" rows"));
    // Index 2 is "1000 rows", the same limit that rowLimit falls back to.
    limitPopup_->setCurrentIndex(2);
    resultPopup_ = new QComboBox(this);
    resultPopup_->setObjectName(QStringLiteral("resultPopup"));
    historyPopup_ = new QComboBox(this);
    historyPopup_->setObjectName(QStringLiteral("historyPopup"));
    for (QComboBox* popup : {limitPopup_, resultPopup_, historyPopup_})
        popup->setFocusPolicy(Qt::TabFocus);
    // Statements make long titles; the popups keep a modest width and show them in full when open.
    for (QComboBox* popup : {resultPopup_, historyPopup_}) {
        popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        popup->setMinimumContentsLength(10);
    }

    // The names must be loaded before attachHighlighter, which hands them to the highlighter.
    loadCompletionNames();
    highlighter_ = attachHighlighter(editor_);
    // attachHighlighter returns only the highlighter. The EditorKeys object it makes is a direct
    // child of the editor and is picked up from there.
    editorKeys_ = editor_->findChild<EditorKeys*>(QString(), Qt::FindDirectChildrenOnly);
    // The guarded pointer becomes null when the pane is destroyed, so a callback that fires later
    // does nothing instead of using a dead object.
    QPointer<QueryPane> self(this);
    grid_->onSelect = [self](int row) {
        if (self)
            self->inspectRow(row);
    };
    runner_->onPage = [self] {
        if (!self)
            return;
        QueryPane& pane = *self;
        {
            // Clearing and refilling moves the popup's current index; its signals stay silent
            // until the list is complete. The block ends before showPage selects an entry.
            const QSignalBlocker blocker(pane.resultPopup_);
            pane.resultPopup_->clear();
            for (std::size_t number = 1; number <= pane.runner_->pages().size(); ++number)
                pane.resultPopup_->addItem(QStringLiteral("Result %1").arg(number));
        }
        // The newest page is shown: with three pages this is index 2. With none it is -1, which
        // showPage treats as no results.
        pane.showPage(static_cast<int>(pane.runner_->pages().size()) - 1);
        // Set after showPage, which writes a status of its own.
        pane.status_->setText(QString::fromStdString(pane.runner_->status()));
        // Paints at once instead of waiting for the event loop, so a page can appear before the
        // run has returned.
        pane.repaint();
    };

    auto* run = toolButton(QStringLiteral("Run"), "run", this);
    auto* runSelection = toolButton(QStringLiteral("Run Selection"), "runSelection", this);
    auto* format = toolButton(QStringLiteral("Format"), "format", this);
    auto* favorite = toolButton(QStringLiteral("Favorite"), "favorite", this);
    auto* split = toolButton(QStringLiteral("Split"), "split", this);
    auto* ai = toolButton(QStringLiteral("AI"), "ai", this);
    auto* aiSettings = toolButton(QStringLiteral("AI Settings"), "aiSettings", this);
    // The local button named run hides the method, hence the explicit this.
    connect(run, &QPushButton::clicked, this, [this] { this->run(false); });
    connect(runSelection, &QPushButton::clicked, this, [this] { this->run(true); });
    connect(format, &QPushButton::clicked, this, &QueryPane::formatSQL);
    connect(favorite, &QPushButton::clicked, this, &QueryPane::toggleFavorite);
    connect(split, &QPushButton::clicked, this, &QueryPane::toggleSplit);
    connect(ai, &QPushButton::clicked, this, [this] {
        if (onEditWithAI)
            onEditWithAI(*this);
    });
    connect(aiSettings, &QPushButton::clicked, this, [this] {
        if (onShowAISettings)
            onShowAISettings(*this);
    });
    // activated fires only when the user picks an entry, so the setCurrentIndex call in showPage
    // does not lead back into showPage.
    connect(resultPopup_, &QComboBox::activated, this, &QueryPane::showPage);
    connect(historyPopup_, &QComboBox::activated, this, &QueryPane::useHistory);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &QueryPane::updateCursor);

    // Two rows, so that a tab fits the centre of a window of the usual size: the commands, then the
    // choices and what the last run did.
    auto* commands = new QHBoxLayout;
    commands->setSpacing(8);
    for (QWidget* widget : std::initializer_list<QWidget*>{run, runSelection, format, favorite, split, ai, aiSettings})
        commands->addWidget(widget);
    commands->addStretch();
    auto* choices = new QHBoxLayout;
    choices->setSpacing(8);
    for (QWidget* widget : std::initializer_list<QWidget*>{historyPopup_, limitPopup_, resultPopup_, cursorLabel_})
        choices->addWidget(widget);
    choices->addWidget(status_, 1);
    // An explicit minimum replaces the one a label derives from its text, so a long status cannot
    // force the window wider.
    status_->setMinimumWidth(40);
    auto* toolbar = new QVBoxLayout;
    toolbar->setSpacing(6);
    toolbar->addLayout(commands);
    toolbar->addLayout(choices);

    primaryClose_ = closeButton("primaryClose", this);
    connect(primaryClose_, &QPushButton::clicked, this, [this] { closeSplitEditor(true); });
    editorSplit_ = new QSplitter(Qt::Horizontal, this);
    editorSplit_->setObjectName(QStringLiteral("editorSplit"));
    editorSplit_->setHandleWidth(1);
    editorSplit_->setChildrenCollapsible(false);
    // The container takes the editor over from the pane, which was its parent until now.
    editorSplit_->addWidget(new EditorContainer(editor_, primaryClose_, editorSplit_));

    auto* panes = new QSplitter(Qt::Vertical, this);
    panes->setObjectName(QStringLiteral("paneSplit"));
    panes->addWidget(editorSplit_);
    panes->addWidget(grid_);
    panes->addWidget(console_);
    panes->setSizes({180, 400, 120});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    auto* toolbarRow = new QWidget(this);
    toolbar->setContentsMargins(8, 0, 8, 0);
    toolbarRow->setLayout(toolbar);
    layout->addWidget(toolbarRow);
    layout->addWidget(panes, 1);
    reloadHistoryMenu();
}

QueryPane::~QueryPane() = default;

QPlainTextEdit* QueryPane::makeEditor(const QString& text) {
    auto* editor = new SQLEditor(text, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    editor->setFont(mono);
    return editor;
}

SQLHighlighter* QueryPane::attachHighlighter(QPlainTextEdit* editor) {
    auto* highlighter = new SQLHighlighter(editor->document());
    highlighter->names = completionNames_;
    QPointer<QueryPane> self(this);
    // Columns are looked up when the highlighter asks for a table's names. A failed lookup yields
    // none, so the exception does not travel into the code that asked.
    highlighter->columns = [self](const std::string& table) {
        std::vector<std::string> names;
        if (!self)
            return names;
        try {
            for (const TableColumn& column : self->runner_->database().columns(table))
                names.push_back(column.name);
        } catch (const std::exception&) {
            names.clear();
        }
        return names;
    };
    // The editor owns this object, so each editor of a split has its own keys and they disappear
    // with it.
    auto* keys = new EditorKeys(editor, highlighter);
    keys->onRun = [self](bool selectionOnly) {
        if (self)
            self->run(selectionOnly);
    };
    return highlighter;
}

void QueryPane::loadCompletionNames() {
    // Read once, when the tab opens: tables made later are offered in later tabs.
    try {
        for (const SchemaObject& object : runner_->database().schemaObjects())
            completionNames_.push_back(object.name);
    } catch (const std::exception&) {
        completionNames_.clear();
    }
}

// Asks the window for its focus widget, which it remembers even while it is not the active window.
// Unless that is the second editor, the first one is used, for instance when the focus is in the
// grid.
QPlainTextEdit* QueryPane::focusedEditor() const {
    if (secondaryEditor_ && window()->focusWidget() == secondaryEditor_)
        return secondaryEditor_;
    return editor_;
}

// A modified but empty document does not count, since there is no text to lose. The second entry
// is null while the pane is not split.
bool QueryPane::holdsUnkeptText() const {
    for (const QPlainTextEdit* editor : {editor_, secondaryEditor_})
        if (editor && editor->document()->isModified() && !editor->document()->isEmpty())
            return true;
    return false;
}

void QueryPane::run(bool selectionOnly) {
    QPlainTextEdit* editor = focusedEditor();
    QString text = editor->toPlainText();
    // Asking for the selection with nothing selected runs the whole text, and the run then counts
    // as a whole one for the modified flag.
    const bool whole = !(selectionOnly && editor->textCursor().hasSelection());
    // The fragment's plain text has ordinary line breaks; QTextCursor::selectedText would separate
    // lines with U+2029 instead.
    if (!whole)
        text = editor->textCursor().selection().toPlainText();
    const std::string sql = text.toStdString();
    const QueryRunner::Outcome outcome = runner_->run(sql, rowLimit());
    // The text that ran is in the history: quitting no longer loses it. A failed or cancelled run is
    // not remembered there, so its text stays unkept.
    if (whole && outcome == QueryRunner::Outcome::ran)
        editor->document()->setModified(false);
    switch (outcome) {
    case QueryRunner::Outcome::nothing:
    case QueryRunner::Outcome::refused:
        return;
    // A script can fail after an earlier statement has changed data, so onWrote is still called.
    // The console, the history menu and onRan are left out.
    case QueryRunner::Outcome::failed:
        status_->setText(QString::fromStdString(runner_->status()));
        if (runner_->lastRunWrote() && onWrote)
            onWrote();
        return;
    case QueryRunner::Outcome::ran:
        break;
    }
    // Pages are shown through onPage. Without any, showPage(0) takes its out-of-range branch and
    // clears the rows of an earlier run from the grid.
    if (runner_->pages().empty())
        showPage(0);
    // Replaces the "No results" that showPage may just have written.
    status_->setText(QString::fromStdString(runner_->status()));
    console_->log(sql);
    reloadHistoryMenu();
    if (runner_->lastRunWrote() && onWrote)
        onWrote();
    if (onRan)
        onRan();
}

// The limit is read from the entry's visible title, such as "500 rows", so the wording of the
// entries must stay readable to parseRowLimit.
std::int64_t QueryPane::rowLimit() const {
    const QString title = limitPopup_->currentIndex() >= 0 ? limitPopup_->currentText() : QStringLiteral("1000 rows");
    return QueryRunner::parseRowLimit(title.toStdString());
}

void QueryPane::showPage(int index) {
    const auto& pages = runner_->pages();
    if (index < 0 || static_cast<std::size_t>(index) >= pages.size()) {
        status_->setText(QStringLiteral("No results"));
        grid_->showRows({}, nullptr);
        return;
    }
    const QueryRunner::PagePtr& page = pages[static_cast<std::size_t>(index)];
    // inspectRow finds the page through this popup's index, so the two must agree even when the
    // page was not picked by the user.
    resultPopup_->setCurrentIndex(index);
    // The grid shares the page's rows; nothing is copied.
    grid_->showRows(page->columns, std::shared_ptr<const ResultRows>(page, &page->rows));
    status_->setText(QString::fromStdString(QueryRunner::pageStatus(*page, rowLimit())));
}

// The first entry serves as a title and carries no data. At most 30 statements follow, each shown
// on one line cut to 80 characters, with the full SQL in the item's data. An unreadable history
// leaves just the title.
void QueryPane::reloadHistoryMenu() {
    std::vector<QueryRecord> records;
    try {
        records = runner_->history().records(runner_->connectionID());
    } catch (const std::exception&) {
        records.clear();
    }
    const QSignalBlocker blocker(historyPopup_);
    historyPopup_->clear();
    historyPopup_->addItem(QStringLiteral("History"));
    for (std::size_t i = 0; i < records.size() && i < 30; ++i) {
        QString title = QString::fromStdString((records[i].favorite ? "\u2605 " : "") + records[i].sql);
        title.replace(QLatin1Char('\n'), QLatin1Char(' '));
        historyPopup_->addItem(title.left(80), QString::fromStdString(records[i].sql));
    }
}

// Takes the item's data rather than its shortened title. The "History" entry has none, so choosing
// it changes nothing.
void QueryPane::useHistory(int index) {
    const QVariant sql = historyPopup_->itemData(index);
    if (sql.isValid())
        replaceEditorText(sql.toString());
}

void QueryPane::formatSQL() {
    QPlainTextEdit* editor = focusedEditor();
    const QString text = editor->toPlainText();
    const QString formatted = QString::fromStdString(SQLFormat::format(text.toStdString()));
    // Worked out before the replacement, because setPlainText clears the modified flag. Text that
    // was unmodified and already well formatted stays unmodified; any other case ends up modified.
    const bool modified = editor->document()->isModified() || formatted != text;
    replaceEditorText(formatted);
    // The formatted text is kept nowhere yet.
    editor->document()->setModified(modified);
}

void QueryPane::toggleFavorite() {
    const std::string text = focusedEditor()->toPlainText().toStdString();
    std::vector<QueryRecord> records;
    try {
        records = runner_->history().records(runner_->connectionID());
    } catch (const std::exception&) {
        records.clear();
    }
    // The history keeps statements trimmed of Unicode white space, a no-break space included.
    const std::string key = unicode::trimmed(text);
    auto found = std::find_if(records.begin(), records.end(), [&](const QueryRecord& r) { return r.sql == key; });
    try {
        // A statement found as a favourite is unmarked; one found unmarked, or not found at all,
        // is marked. If the history could not be read, the empty list counts as not found.
        runner_->history().setFavorite(text, found == records.end() || !found->favorite, runner_->connectionID());
        reloadHistoryMenu();
    } catch (const std::exception& error) {
        status_->setText(QString::fromStdString(error.what()));
    }
}

// Goes to the first editor whatever has the focus, unlike replaceEditorText.
void QueryPane::setEditorText(const QString& text) {
    // The highlighter colours the new text as the document reports it changed.
    editor_->setPlainText(text);
    updateCursor();
}

void QueryPane::replaceEditorText(const QString& text) {
    focusedEditor()->setPlainText(text);
}

// The second editor starts with a copy of the first one's text, but has its own document, so edits
// do not carry over. Toggling again drops the second editor and keeps the first one's text.
void QueryPane::toggleSplit() {
    if (secondaryEditor_) {
        closeSecondEditor(editor_->toPlainText());
        return;
    }
    secondaryEditor_ = makeEditor(editor_->toPlainText());
    secondaryEditor_->setObjectName(QStringLiteral("secondaryEditor"));
    secondaryHighlighter_ = attachHighlighter(secondaryEditor_);
    secondaryClose_ = closeButton("secondaryClose", this);
    connect(secondaryClose_, &QPushButton::clicked, this, [this] { closeSplitEditor(false); });
    secondaryContainer_ = new EditorContainer(secondaryEditor_, secondaryClose_, editorSplit_);
    editorSplit_->addWidget(secondaryContainer_);
    // The second size is the remainder, so odd widths add up: 801 becomes 400 and 401.
    const int half = editorSplit_->width() / 2;
    editorSplit_->setSizes({half, editorSplit_->width() - half});
    primaryClose_->show();
    secondaryClose_->show();
}

// primarySide tells whose Close button was clicked, so the text of the other side is kept. The
// widget removed is the second editor in both cases: closing the first side moves the second's
// text into the first editor.
void QueryPane::closeSplitEditor(bool primarySide) {
    if (!secondaryEditor_)
        return;
    closeSecondEditor(primarySide ? secondaryEditor_->toPlainText() : editor_->toPlainText());
}

void QueryPane::closeSecondEditor(const QString& kept) {
    // Read while both editors still exist and before setPlainText clears the flag. Unkept text on
    // either side marks the result as modified, even if that side is the one being closed.
    const bool modified = holdsUnkeptText();
    // The container goes later: a click on its own Close button is still being delivered.
    secondaryContainer_->hide();
    // Leaves the splitter at once, so the remaining editor gets the full width without waiting for
    // the deletion.
    secondaryContainer_->setParent(nullptr);
    secondaryContainer_->deleteLater();
    secondaryContainer_ = nullptr;
    // With the pointers null, focusedEditor and holdsUnkeptText fall back to the first editor, and
    // toggleSplit can split again.
    secondaryEditor_ = nullptr;
    secondaryHighlighter_ = nullptr;
    secondaryClose_ = nullptr;
    primaryClose_->hide();
    editor_->setPlainText(kept);
    editor_->document()->setModified(modified);
}

void QueryPane::updateCursor() {
    const QTextCursor cursor = editor_->textCursor();
    // characterCount includes the final paragraph separator, so the last valid cursor position is
    // one less.
    const int position = std::min(cursor.selectionStart(), editor_->document()->characterCount() - 1);
    const QTextBlock block = editor_->document()->findBlock(position);
    cursorLabel_->setText(
        QStringLiteral("line %1, column %2").arg(block.blockNumber() + 1).arg(position - block.position() + 1));
}

void QueryPane::inspectRow(int row) {
    if (!onInspect)
        return;
    const auto& pages = runner_->pages();
    const int index = resultPopup_->currentIndex();
    // Both the page and the row are checked, since either may be missing, as when there are no
    // results. An empty panel is then sent, so that the details of an earlier row do not linger.
    if (index >= 0 && static_cast<std::size_t>(index) < pages.size() && row >= 0 &&
        static_cast<std::size_t>(row) < pages[static_cast<std::size_t>(index)]->rows.size()) {
        const QueryPage& page = *pages[static_cast<std::size_t>(index)];
        onInspect(DetailPanel::row(page.columns, page.rows[static_cast<std::size_t>(row)].toValues()));
        return;
    }
    onInspect(DetailPanel());
}

} // namespace velm::ui
