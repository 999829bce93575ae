#include "VelmUI/Editor/SQLHighlighter.h"

#include "QueryTools/SQLComplete.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>

#include <utility>

namespace velm::ui {

namespace {

// What runs on from a block into the next, kept with the block: a dollar quote's delimiter does not
// fit the block's state.
class RunsOn : public QTextBlockUserData {
public:
    explicit RunsOn(std::string opening) : opening(std::move(opening)) {}
    std::string opening;
};

// The block's state names what runs on (0: nothing), so that a change of it (and only that) makes
// the base class re-colour the next block too.
int stateOf(const std::string& runsOn) {
    if (runsOn.empty())
        return 0;
    if (runsOn == "/*")
        return 1;
    if (runsOn == "'")
        return 2;
    return 3 + static_cast<int>(qHash(QByteArrayView(runsOn.data(), qsizetype(runsOn.size()))) % 0x3FFFFFF0u);
}

} // namespace

SQLHighlighter::SQLHighlighter(QTextDocument* document) : QSyntaxHighlighter(static_cast<QObject*>(nullptr)) {
    for (SQLSpan::Kind kind : {SQLSpan::Kind::keyword, SQLSpan::Kind::string, SQLSpan::Kind::number,
                               SQLSpan::Kind::comment, SQLSpan::Kind::plain})
        formats_[static_cast<std::size_t>(kind)].setForeground(colour(kind));
    setParent(document);
    setDocument(document);
    apply();
}

SQLHighlighter::~SQLHighlighter() = default;

void SQLHighlighter::apply() {
    if (document())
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
    std::string runningOn;
    if (previousBlockState() > 0)
        if (const auto* before = dynamic_cast<const RunsOn*>(currentBlock().previous().userData()))
            runningOn = before->opening;
    SQLHighlight::Line line = SQLHighlight::line(text.toStdString(), runningOn);
    for (const SQLSpan& span : line.spans)
        // Plain tokens keep the editor's own text colour, which is the label colour.
        if (span.kind != SQLSpan::Kind::plain)
            setFormat(static_cast<int>(span.location), static_cast<int>(span.length),
                      formats_[static_cast<std::size_t>(span.kind)]);
    setCurrentBlockState(stateOf(line.runsOn));
    if (line.runsOn.empty())
        setCurrentBlockUserData(nullptr);
    else if (auto* kept = dynamic_cast<RunsOn*>(currentBlockUserData()))
        kept->opening = std::move(line.runsOn);
    else
        setCurrentBlockUserData(new RunsOn(std::move(line.runsOn)));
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
