#include "VelmUI/WorkspaceWindow/QueryPane.h"

#include "QueryTools/SQLFormat.h"
#include "VelmUI/AssistantPane/QueryConsole.h"
#include "VelmUI/FilterBar/SQLHighlighter.h"
#include "VelmUI/ResultGridView/ResultGridView.h"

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
    return button;
}

std::string trimmedText(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

QueryPane::QueryPane(std::unique_ptr<QueryRunner> runner, QWidget* parent)
    : QWidget(parent), runner_(std::move(runner)) {
    setObjectName(QStringLiteral("queryPane"));
    editor_ = new QPlainTextEdit(QStringLiteral("SELECT 1;"), this);
    editor_->setObjectName(QStringLiteral("editor"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    editor_->setFont(mono);
    highlighter_ = new SQLHighlighter(editor_->document());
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
    limitPopup_->setCurrentIndex(2);
    resultPopup_ = new QComboBox(this);
    resultPopup_->setObjectName(QStringLiteral("resultPopup"));
    historyPopup_ = new QComboBox(this);
    historyPopup_->setObjectName(QStringLiteral("historyPopup"));

    // Completion names are read once, when the tab opens.
    try {
        for (const SchemaObject& object : runner_->database().schemaObjects())
            highlighter_->names.push_back(object.name);
    } catch (const std::exception&) {
        highlighter_->names.clear();
    }
    QPointer<QueryPane> self(this);
    highlighter_->columns = [self](const std::string& table) {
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
    grid_->onSelect = [self](int row) {
        if (self)
            self->inspectRow(row);
    };
    runner_->onPage = [self] {
        if (!self)
            return;
        QueryPane& pane = *self;
        {
            const QSignalBlocker blocker(pane.resultPopup_);
            pane.resultPopup_->clear();
            for (std::size_t number = 1; number <= pane.runner_->pages().size(); ++number)
                pane.resultPopup_->addItem(QStringLiteral("Result %1").arg(number));
        }
        pane.showPage(static_cast<int>(pane.runner_->pages().size()) - 1);
        pane.status_->setText(QString::fromStdString(pane.runner_->status()));
        pane.repaint();
    };

    auto* run = toolButton(QStringLiteral("Run"), "run", this);
    auto* runSelection = toolButton(QStringLiteral("Run Selection"), "runSelection", this);
    auto* format = toolButton(QStringLiteral("Format"), "format", this);
    auto* favorite = toolButton(QStringLiteral("Favorite"), "favorite", this);
    connect(run, &QPushButton::clicked, this, [this] { this->run(false); });
    connect(runSelection, &QPushButton::clicked, this, [this] { this->run(true); });
    connect(format, &QPushButton::clicked, this, [this] {
        editor_->setPlainText(QString::fromStdString(SQLFormat::format(editor_->toPlainText().toStdString())));
    });
    connect(favorite, &QPushButton::clicked, this, [this] {
        const std::string text = editor_->toPlainText().toStdString();
        std::vector<QueryRecord> records;
        try {
            records = runner_->history().records(runner_->connectionID());
        } catch (const std::exception&) {
            records.clear();
        }
        const std::string key = trimmedText(text);
        auto found = std::find_if(records.begin(), records.end(), [&](const QueryRecord& r) { return r.sql == key; });
        try {
            runner_->history().setFavorite(text, found == records.end() || !found->favorite, runner_->connectionID());
            reloadHistoryMenu();
        } catch (const std::exception& error) {
            status_->setText(QString::fromStdString(error.what()));
        }
    });
    connect(resultPopup_, &QComboBox::activated, this, &QueryPane::showPage);
    connect(historyPopup_, &QComboBox::activated, this, &QueryPane::useHistory);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &QueryPane::updateCursor);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    for (QWidget* widget : std::initializer_list<QWidget*>{run, runSelection, format, favorite, historyPopup_,
                                                            limitPopup_, resultPopup_, cursorLabel_})
        toolbar->addWidget(widget);
    toolbar->addWidget(status_, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("paneSplit"));
    split->addWidget(editor_);
    split->addWidget(grid_);
    split->addWidget(console_);
    split->setSizes({180, 400, 120});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    auto* toolbarRow = new QWidget(this);
    toolbar->setContentsMargins(8, 0, 8, 0);
    toolbarRow->setLayout(toolbar);
    layout->addWidget(toolbarRow);
    layout->addWidget(split, 1);
    reloadHistoryMenu();
}

QueryPane::~QueryPane() = default;

void QueryPane::run(bool selectionOnly) {
    QString text = editor_->toPlainText();
    if (selectionOnly && editor_->textCursor().hasSelection())
        text = editor_->textCursor().selection().toPlainText();
    const std::string sql = text.toStdString();
    const QueryRunner::Outcome outcome = runner_->run(sql, rowLimit());
    switch (outcome) {
    case QueryRunner::Outcome::nothing:
    case QueryRunner::Outcome::refused:
        return;
    case QueryRunner::Outcome::failed:
        status_->setText(QString::fromStdString(runner_->status()));
        return;
    case QueryRunner::Outcome::ran:
        break;
    }
    if (runner_->pages().empty())
        showPage(0);
    status_->setText(QString::fromStdString(runner_->status()));
    console_->log(sql);
    reloadHistoryMenu();
    if (onRan)
        onRan();
}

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
    resultPopup_->setCurrentIndex(index);
    // The grid shares the page's rows; nothing is copied.
    grid_->showRows(page->columns, std::shared_ptr<const ResultRows>(page, &page->rows));
    status_->setText(QString::fromStdString(QueryRunner::pageStatus(*page, rowLimit())));
}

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

void QueryPane::useHistory(int index) {
    const QVariant sql = historyPopup_->itemData(index);
    if (sql.isValid())
        editor_->setPlainText(sql.toString());
}

void QueryPane::setEditorText(const QString& text) {
    editor_->setPlainText(text);
    highlighter_->apply();
    updateCursor();
}

void QueryPane::updateCursor() {
    const QTextCursor cursor = editor_->textCursor();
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
    if (index >= 0 && static_cast<std::size_t>(index) < pages.size() && row >= 0 &&
        static_cast<std::size_t>(row) < pages[static_cast<std::size_t>(index)]->rows.size()) {
        const QueryPage& page = *pages[static_cast<std::size_t>(index)];
        onInspect(DetailPanel::row(page.columns, page.rows[static_cast<std::size_t>(row)].toValues()));
        return;
    }
    onInspect(DetailPanel());
}

} // namespace velm::ui
