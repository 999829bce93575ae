#include "VelmUI/FilterBar/SQLHighlighter.h"

#include "QueryTools/SQLComplete.h"

#include <QPalette>
#include <QTextDocument>

#include <algorithm>

namespace velm::ui {

SQLHighlighter::SQLHighlighter(QTextDocument* document) : QSyntaxHighlighter(static_cast<QObject*>(nullptr)) {
    // The spans must be current before the base class re-colours the changed blocks, so this
    // connection is made before the document is attached.
    connect(document, &QTextDocument::contentsChange, this, [this] { retokenise(); });
    retokenise();
    setParent(document);
    setDocument(document);
}

void SQLHighlighter::retokenise() {
    spans_.clear();
    if (auto* text = qobject_cast<QTextDocument*>(parent()))
        spans_ = SQLHighlight::spans(text->toPlainText().toStdString());
}

void SQLHighlighter::apply() {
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
        return QPalette().color(QPalette::PlaceholderText);
    case SQLSpan::Kind::plain:
        break;
    }
    return QPalette().color(QPalette::Text);
}

void SQLHighlighter::highlightBlock(const QString& text) {
    const std::int64_t start = currentBlock().position();
    const std::int64_t end = start + text.size();
    const std::int64_t documentLength = document() ? document()->characterCount() : 0;
    auto first = std::lower_bound(spans_.begin(), spans_.end(), start,
                                  [](const SQLSpan& span, std::int64_t at) { return span.location + span.length <= at; });
    int crossing = -1;
    for (auto span = first; span != spans_.end() && span->location < end; ++span) {
        if (span->location < 0 || span->location + span->length > documentLength)
            continue;
        if (span->kind == SQLSpan::Kind::plain)
            continue;
        const std::int64_t from = std::max(span->location, start);
        const std::int64_t to = std::min(span->location + span->length, end);
        if (to > from)
            setFormat(static_cast<int>(from - start), static_cast<int>(to - from), colour(span->kind));
        if (span->location + span->length > end)
            crossing = static_cast<int>(span->location);
    }
    // A change to a span running into the next line changes this state, which re-colours that line.
    setCurrentBlockState(crossing);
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
