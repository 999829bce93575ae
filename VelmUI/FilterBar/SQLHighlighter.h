#pragma once

#include "QueryTools/SQLHighlight.h"

#include <QSyntaxHighlighter>

#include <functional>
#include <string>
#include <vector>

class QTextDocument;

namespace velm::ui {

// Colours the SQL of one document from the core's whole-text spans (UTF-16 offsets, as QString
// counts), and gives the completion candidates of a partial word.
class SQLHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit SQLHighlighter(QTextDocument* document);

    // Re-colours the whole text.
    void apply();

    // Candidates for a word without a dot, and the columns of a table for the part after it.
    std::vector<std::string> names;
    std::function<std::vector<std::string>(const std::string&)> columns;
    std::vector<std::string> completions(const QString& partialWord) const;

    static QColor colour(SQLSpan::Kind kind);

protected:
    void highlightBlock(const QString& text) override;

private:
    void retokenise();

    std::vector<SQLSpan> spans_;
};

} // namespace velm::ui
