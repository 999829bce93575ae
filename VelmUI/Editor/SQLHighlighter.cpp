#include "VelmUI/Editor/SQLHighlighter.h"

#include "QueryTools/SQLComplete.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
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
// the next block need colouring too.
int stateOf(const std::string& runsOn) {
    if (runsOn.empty())
        return 0;
    if (runsOn == "/*")
        return 1;
    if (runsOn == "'")
        return 2;
    return 3 + static_cast<int>(qHash(QByteArrayView(runsOn.data(), qsizetype(runsOn.size()))) % 0x3FFFFFF0u);
}

// A slice's share of the main thread: keys, paints and timers wait no longer than this for it.
constexpr qint64 sliceNanoseconds = 4'000'000;
// Lines coloured between looks at the clock.
constexpr int linesBetweenLooks = 16;

} // namespace

SQLHighlighter::SQLHighlighter(QTextDocument* document) : QObject(document) {
    for (SQLSpan::Kind kind : {SQLSpan::Kind::keyword, SQLSpan::Kind::string, SQLSpan::Kind::number,
                               SQLSpan::Kind::comment, SQLSpan::Kind::plain})
        formats_[static_cast<std::size_t>(kind)].setForeground(colour(kind));
    nextSlice_.setSingleShot(true);
    nextSlice_.setInterval(0);
    connect(&nextSlice_, &QTimer::timeout, this, &SQLHighlighter::colourSlice);
    setDocument(document);
    apply();
}

SQLHighlighter::~SQLHighlighter() {
    setDocument(nullptr);
}

void SQLHighlighter::setDocument(QTextDocument* document) {
    if (document_) {
        disconnect(document_, nullptr, this, nullptr);
        bool coloured = false;
        for (QTextBlock block = document_->begin(); block.isValid(); block = block.next())
            if (!block.layout()->formats().isEmpty()) {
                block.layout()->clearFormats();
                coloured = true;
            }
        if (coloured)
            document_->markContentsDirty(0, document_->characterCount());
    }
    colouring_ = false;
    nextSlice_.stop();
    sliceFrom_ = QTextCursor();
    sliceTo_ = QTextCursor();
    document_ = document;
    if (document_)
        connect(document_, &QTextDocument::contentsChange, this, &SQLHighlighter::changed);
}

void SQLHighlighter::apply() {
    if (document_)
        changed(0, 0, document_->characterCount());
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

bool SQLHighlighter::colourBlock(QTextBlock& block, int& dirtyFrom, int& dirtyTo) {
    std::string runningOn;
    const QTextBlock previous = block.previous();
    if (previous.isValid() && previous.userState() > 0)
        if (const auto* before = dynamic_cast<const RunsOn*>(previous.userData()))
            runningOn = before->opening;
    SQLHighlight::Line line = SQLHighlight::line(block.text().toStdString(), runningOn);

    QList<QTextLayout::FormatRange> ranges;
    for (const SQLSpan& span : line.spans) {
        // Plain tokens keep the editor's own text colour, which is the label colour.
        if (span.kind == SQLSpan::Kind::plain)
            continue;
        const QTextCharFormat& format = formats_[static_cast<std::size_t>(span.kind)];
        const int start = static_cast<int>(span.location);
        // Touching tokens of one kind make one run, as the text shows them.
        if (!ranges.isEmpty() && ranges.back().start + ranges.back().length == start && ranges.back().format == format)
            ranges.back().length += static_cast<int>(span.length);
        else
            ranges.append({start, static_cast<int>(span.length), format});
    }
    QTextLayout* layout = block.layout();
    if (layout->formats() != ranges) {
        layout->setFormats(ranges);
        if (dirtyFrom < 0)
            dirtyFrom = block.position();
        dirtyTo = block.position() + block.length();
    }

    const int stateBefore = block.userState();
    block.setUserState(stateOf(line.runsOn));
    if (line.runsOn.empty())
        block.setUserData(nullptr);
    else if (auto* kept = dynamic_cast<RunsOn*>(block.userData()))
        kept->opening = std::move(line.runsOn);
    else
        block.setUserData(new RunsOn(std::move(line.runsOn)));
    return block.userState() != stateBefore;
}

bool SQLHighlighter::awaitsSlices(int position) const {
    return colouring_ && position >= sliceFrom_.position() && position <= sliceTo_.position();
}

void SQLHighlighter::changed(int from, int removed, int added) {
    QTextBlock block = document_->findBlock(from);
    if (!block.isValid())
        return;
    QTextBlock last = document_->findBlock(from + added + (removed > 0 ? 1 : 0));
    if (!last.isValid())
        last = document_->lastBlock();
    if (added > largeChange_) {
        colourLater(block.position(), last.position() + last.length() - 1, true);
        return;
    }
    // Lines the slices have yet to reach are left to them: what runs on into them is not known yet.
    // What runs on out of the change may reach every line below it (a comment opened at the top of a
    // long script): past a large change's worth of characters the rest goes to the slices too.
    const qint64 runOnReach = qint64(last.position()) + last.length() + largeChange_;
    int dirtyFrom = -1;
    int dirtyTo = -1;
    bool runsOnChanged = false;
    while (block.isValid() && (block.position() <= last.position() || runsOnChanged) &&
           !awaitsSlices(block.position())) {
        if (block.position() > runOnReach) {
            colourLater(block.position(), block.position(), false);
            break;
        }
        runsOnChanged = colourBlock(block, dirtyFrom, dirtyTo);
        block = block.next();
    }
    // Inside a change the document lays out the changed stretch once it is done; elsewhere this
    // does it now.
    if (dirtyFrom >= 0)
        document_->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}

void SQLHighlighter::colourLater(int from, int to, bool firstSliceNow) {
    if (colouring_) {
        from = std::min(from, sliceFrom_.position());
        to = std::max(to, sliceTo_.position());
    }
    sliceFrom_ = QTextCursor(document_);
    sliceFrom_.setPosition(from);
    sliceTo_ = QTextCursor(document_);
    sliceTo_.setPosition(to);
    colouring_ = true;
    // The first slice at once for a text just set: the lines a view shows of it are coloured with it.
    // Lines a keystroke's run-on reaches wait for the next turn: the lines around it are coloured.
    if (firstSliceNow)
        colourSlice();
    else
        nextSlice_.start();
}

void SQLHighlighter::colourSlice() {
    if (!document_ || !colouring_)
        return;
    QElapsedTimer clock;
    clock.start();
    QTextBlock block = document_->findBlock(sliceFrom_.position());
    const int to = sliceTo_.position();
    int dirtyFrom = -1;
    int dirtyTo = -1;
    // The slices' first line is always coloured: an edit just before it may have changed what runs on.
    bool runsOnChanged = true;
    for (int lines = 1; block.isValid() && (block.position() <= to || runsOnChanged); ++lines) {
        runsOnChanged = colourBlock(block, dirtyFrom, dirtyTo);
        block = block.next();
        if (lines % linesBetweenLooks == 0 && clock.nsecsElapsed() >= sliceNanoseconds)
            break;
    }
    const bool finished = !block.isValid() || (block.position() > to && !runsOnChanged);
    if (finished) {
        colouring_ = false;
        sliceFrom_ = QTextCursor();
        sliceTo_ = QTextCursor();
    } else {
        sliceFrom_.setPosition(block.position());
        nextSlice_.start();
    }
    if (dirtyFrom >= 0)
        document_->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
    if (finished)
        emit colouringFinished();
}

std::vector<std::string> SQLHighlighter::completions(const QString& partialWord) const {
    const qsizetype dot = partialWord.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return SQLComplete::suggestions(partialWord.toStdString(), names);
    const std::vector<std::string> candidates =
        columns ? columns(partialWord.left(dot).toStdString()) : std::vector<std::string>{};
    return SQLComplete::suggestions(partialWord.mid(dot + 1).toStdString(), candidates);
}

} // namespace velm::ui
