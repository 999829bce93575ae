// Keystrokes in a large script in a query tab, offscreen: from the key pressed to the editor repainted,
// colours included, for letters typed in the middle and near the top and for Backspace; also how long
// the script takes to set and to be coloured in full. Prints the median and the worst of each.
//   EditorKeystrokeBench [MEGABYTES=50] [KEYSTROKES=41]
#include "GeneratedScript.h"
#include "Milliseconds.h"
#include "SilentDialogs.h"
#include "SQLite/SQLiteDatabase.h"
#include "VelmUI/Editor/SQLHighlighter.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/QueryRunner.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace velm;
using namespace velm::ui;
using bench::Clock;
using bench::millisecondsSince;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

struct Figures {
    std::vector<double> times;
    void print(const char* what) {
        std::sort(times.begin(), times.end());
        std::printf("  %-34s median %7.2f ms  worst %7.2f ms  (%zu keystrokes)\n", what, times[times.size() / 2],
                    times.back(), times.size());
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
    const int keystrokes = std::max(argc > 2 ? std::atoi(argv[2]) : 41, 1);

    QTemporaryDir folder;
    bench::SilentDialogs dialogs;
    auto database = std::make_shared<SQLiteDatabase>(folder.filePath(QStringLiteral("bench.db")).toStdString(), "");
    auto runner = std::make_unique<QueryRunner>(
        database, UUID::random(), [](const std::vector<StatementEffect>&) { return true; }, dialogs,
        QueryHistoryStore(folder.filePath(QStringLiteral("history")).toStdString()));
    QueryPane pane(std::move(runner));
    pane.resize(1280, 860);
    pane.show();
    QApplication::processEvents();
    QPlainTextEdit* editor = pane.editor();
    PaintCounter counter;
    editor->viewport()->installEventFilter(&counter);

    const QString script = QString::fromStdString(bench::generatedScript(std::size_t(megabytes * 1024 * 1024)));
    auto start = Clock::now();
    pane.setEditorText(script);
    const double set = millisecondsSince(start);
    start = Clock::now();
    QApplication::processEvents();
    const double settled = millisecondsSince(start);
    std::printf("script of %.1f MB, %d lines: set and coloured %.0f ms, then events %.0f ms\n",
                double(script.size()) / (1024 * 1024), editor->document()->blockCount(), set, settled);

    editor->setFocus();
    // One keystroke, as the user makes it: press and release through the editor's event filters, then
    // whatever the press queued (the repaint) handled.
    auto press = [&](int key, const QString& text) {
        const int paintsBefore = counter.paints;
        const auto begin = Clock::now();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &up);
        QApplication::processEvents();
        const double elapsed = millisecondsSince(begin);
        if (counter.paints == paintsBefore) {
            std::fprintf(stderr, "the editor was not repainted after a keystroke\n");
            std::exit(1);
        }
        return elapsed;
    };
    auto placeCursor = [&](int blockNumber) {
        QTextCursor cursor(editor->document()->findBlockByNumber(blockNumber));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor->setTextCursor(cursor);
        editor->ensureCursorVisible();
        QApplication::processEvents();
    };

    Figures middle, top, backspace;
    placeCursor(editor->document()->blockCount() / 2);
    for (int i = 0; i < keystrokes; ++i)
        middle.times.push_back(press(Qt::Key_X, QStringLiteral("x")));
    for (int i = 0; i < keystrokes; ++i)
        backspace.times.push_back(press(Qt::Key_Backspace, QString()));
    placeCursor(3);
    for (int i = 0; i < keystrokes; ++i)
        top.times.push_back(press(Qt::Key_Y, QStringLiteral("y")));
    std::printf("keystroke to repaint:\n");
    middle.print("a letter in the middle");
    backspace.print("Backspace in the middle");
    top.print("a letter near the top");
    return 0;
}
