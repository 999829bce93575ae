#pragma once

#include "QueryTools/SQLHighlight.h"

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QTextDocument;

namespace velm::ui {

// Colours the SQL of one document line by line as the user types, each line from what runs on into
// it from the line before (a comment or string left open), so an edit re-colours its own line and
// the lines after it only as far as what runs on changes. Gives the completion candidates of a
// partial word. The colours are layout formats: they are not part of the text, and copying the
// text carries none. Main thread only.
class SQLHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Colours `document` at once and after every change; the highlighter lives as its child.
    explicit SQLHighlighter(QTextDocument* document);
    ~SQLHighlighter() override;

    // Re-colours the whole text; does nothing while detached.
    void apply();

    // Candidates for a word without a dot, and the columns of a table for the part after the last dot.
    std::vector<std::string> names;
    std::function<std::vector<std::string>(const std::string&)> columns;
    std::vector<std::string> completions(const QString& partialWord) const;

    static QColor colour(SQLSpan::Kind kind);

protected:
    void highlightBlock(const QString& text) override;

private:
    std::array<QTextCharFormat, 5> formats_;
};

} // namespace velm::ui
