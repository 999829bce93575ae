#include "VelmUI/FilterBar/SQLHighlighter.h"

#include "QueryTools/SQLComplete.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace velm::ui {

namespace {

// A block whose last span runs on into the next block ends in a state naming that span's kind
// and how far past the block it reaches: the next block's colours depend on nothing else, so a
// change of the state (and only that) makes the base class re-colour the next block too.
int crossingState(const SQLSpan& span, std::int64_t blockEnd) {
    constexpr std::int64_t largest = (std::int64_t(1) << 27) - 1;
    const std::int64_t reach = std::min<std::int64_t>(std::int64_t(span.end()) - blockEnd, largest);
    return static_cast<int>((reach << 3) | static_cast<std::int64_t>(span.kind));
}

} // namespace

SQLHighlighter::SQLHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)), textView_(document) {
    for (SQLSpan::Kind kind : {SQLSpan::Kind::keyword, SQLSpan::Kind::string, SQLSpan::Kind::number,
                               SQLSpan::Kind::comment, SQLSpan::Kind::plain})
        formats_[static_cast<std::size_t>(kind)].setForeground(colour(kind));
    // The spans must be current before the base class re-colours the changed blocks, so this
    // connection is made before the document is attached (slots run in the order of connection).
    changes_ = connect(document, &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (removed > 0 || added > 0)
            retokenise();
    });
    setParent(document);
    setDocument(document);
    apply();
}

// The base class takes its colours off the text as it goes, which the document reports as a change:
// by then this object's members are gone, so nothing of it may run.
SQLHighlighter::~SQLHighlighter() {
    disconnect(changes_);
}

void SQLHighlighter::retokenise() {
    spans_.clear();
    textLength_ = 0;
    if (!textView_ || !document())
        return;
    const QString text = textView_->toPlainText();
    textLength_ = static_cast<std::uint32_t>(text.size());
    spans_ = SQLHighlight::spans(text.toStdString());
}

void SQLHighlighter::apply() {
    if (!textView_ || !document())
        return;
    retokenise();
    rehighlight();
}

QColor SQLHighlighter::colour(SQLSpan::Kind kind) {
    switch (kind) {
    case SQLSpan::Kind::keyword:
        return QColor(0, 122, 255);
    case SQLSpan::Kind::string:
        return QColor(255, 59, 48);
    case SQLSpan::Kind::number:
        return QColor(175, 82, 222);
    case SQLSpan::Kind::comment:
        return QGuiApplication::palette().color(QPalette::PlaceholderText);
    case SQLSpan::Kind::plain:
        break;
    }
    return QGuiApplication::palette().color(QPalette::Text);
}

void SQLHighlighter::highlightBlock(const QString& text) {
    const std::int64_t start = currentBlock().position();
    const std::int64_t end = start + text.size();
    auto span = std::upper_bound(spans_.begin(), spans_.end(), start,
                                 [](std::int64_t at, const SQLSpan& s) { return at < std::int64_t(s.end()); });
    int state = -1;
    for (; span != spans_.end() && span->location < end; ++span) {
        if (span->end() > textLength_)
            continue; // outside the text
        const std::int64_t from = std::max<std::int64_t>(span->location, start);
        const std::int64_t to = std::min<std::int64_t>(span->end(), end);
        // Plain tokens keep the editor's own text colour, which is the label colour.
        if (to > from && span->kind != SQLSpan::Kind::plain)
            setFormat(static_cast<int>(from - start), static_cast<int>(to - from),
                      formats_[static_cast<std::size_t>(span->kind)]);
        if (span->end() > end)
            state = crossingState(*span, end);
    }
    setCurrentBlockState(state);
}

std::vector<std::string> SQLHighlighter::completions(const QString& partialWord) const {
    const qsizetype dot = partialWord.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return SQLComplete::suggestions(partialWord.toStdString(), names);
    const std::vector<std::string> candidates = columns ? columns(partialWord.left(dot).toStdString())
                                                        : std::vector<std::string>{};
    return SQLComplete::suggestions(partialWord.mid(dot + 1).toStdString(), candidates);
}

} // namespace velm::ui
