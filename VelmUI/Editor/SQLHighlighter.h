#pragma once

#include "QueryTools/SQLHighlight.h"

#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QTextBlock;
class QTextDocument;

namespace velm::ui {

// Colours the SQL of one document line by line as the user types, each line from what runs on into
// it from the line before (a comment or string left open), so an edit re-colours its own line and
// the lines after it only as far as what runs on changes. A large change (a script set or pasted)
// is coloured from its start in slices of a few milliseconds between events, so the window keeps
// answering meanwhile, and so are the lines far below a small change that what runs on reaches (a
// comment opened at the top of a long script); edits made before the slices reach them are coloured
// as the slices pass.
// Gives the completion candidates of a partial word. The colours are layout formats: they are not
// part of the text, and copying the text carries none. Main thread only.
class SQLHighlighter : public QObject {
    Q_OBJECT
public:
    // Colours `document` at once (a large one in slices) and after every change; the highlighter lives
    // as its child.
    explicit SQLHighlighter(QTextDocument* document);
    // Takes its colours off the text.
    ~SQLHighlighter() override;

    QTextDocument* document() const { return document_; }
    // Colours changes of `document` from now on; a detached document keeps no colours of it.
    void setDocument(QTextDocument* document);

    // Re-colours the whole text; does nothing while detached.
    void apply();

    // Whether part of the text still waits for its colours from the slices.
    bool isColouring() const { return colouring_; }
    // Changes of more characters than this are coloured in slices, and so are the lines what runs on
    // out of a change reaches more than this many characters past it.
    void setLargeChange(int characters) { largeChange_ = characters; }

    // Candidates for a word without a dot, and the columns of a table for the part after the last dot.
    std::vector<std::string> names;
    std::function<std::vector<std::string>(const std::string&)> columns;
    std::vector<std::string> completions(const QString& partialWord) const;

    static QColor colour(SQLSpan::Kind kind);

signals:
    // The slices have coloured all there was to colour.
    void colouringFinished();

private:
    // Colours `block` from what runs on into it. Returns whether what runs on out of it changed, and
    // widens the stretch whose layout must be redone when its colours changed.
    bool colourBlock(QTextBlock& block, int& dirtyFrom, int& dirtyTo);
    void changed(int from, int removed, int added);
    void colourLater(int from, int to, bool firstSliceNow);
    void colourSlice();
    bool awaitsSlices(int position) const;

    QPointer<QTextDocument> document_;
    std::array<QTextCharFormat, 5> formats_;
    // While colouring: the first block the slices have not reached yet, and the end of the stretch
    // they must colour; after it they go on as long as what runs on changes. Cursors, so that both
    // follow edits.
    bool colouring_ = false;
    QTextCursor sliceFrom_;
    QTextCursor sliceTo_;
    QTimer nextSlice_;
    int largeChange_ = 256 * 1024;
};

} // namespace velm::ui
