// A keystroke in a 1 MB script in the editor: the whole text re-tokenised and the changed lines
// re-coloured, measured from the key's edit to its return, offscreen. Also the first colouring of
// the whole script. Prints medians over the keystrokes.
//   HighlighterKeystrokeBench [KEYSTROKES]
#include "GeneratedScript.h"
#include "VelmUI/FilterBar/SQLHighlighter.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int keystrokes = argc > 1 ? std::atoi(argv[1]) : 21;
    QPlainTextEdit editor;
    editor.setPlainText(QString::fromStdString(velm::bench::generatedScript(std::size_t(1) << 20)));
    auto start = std::chrono::steady_clock::now();
    auto* highlighter = new velm::ui::SQLHighlighter(editor.document());
    const double attach = millisecondsSince(start);

    std::vector<double> typed, opened;
    QTextCursor cursor(editor.document());
    for (int i = 0; i < std::max(keystrokes, 1); ++i) {
        // A letter typed in the middle, then a comment opened and closed again near the top:
        // the latter re-colours every line down to the next end of a comment.
        cursor.setPosition(editor.document()->characterCount() / 2);
        start = std::chrono::steady_clock::now();
        cursor.insertText(QStringLiteral("x"));
        typed.push_back(millisecondsSince(start));
        cursor.setPosition(10);
        start = std::chrono::steady_clock::now();
        cursor.insertText(QStringLiteral("/*"));
        opened.push_back(millisecondsSince(start));
        cursor.setPosition(10);
        cursor.setPosition(12, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    std::printf("attach and colour all %.1f ms  keystroke median %.1f ms  opening a comment median %.1f ms\n", attach,
                median(typed), median(opened));
    delete highlighter;
    return 0;
}
