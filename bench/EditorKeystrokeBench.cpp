// Keystrokes in a large script in a query tab, offscreen: from the key pressed to the editor repainted,
// colours included, for letters typed in the middle and near the top and for Backspace. Prints the
// median and the worst of each. Before that, the script is set in the editor, and then pasted over
// itself, and a comment and a string are opened and closed again on its first line (each changing the
// colours of every line below): for each, how long until the window handles an event again, the
// longest wait of an event while the colours are made in slices, and how long until the whole script
// is coloured.
//   EditorKeystrokeBench [MEGABYTES=50] [KEYSTROKES=41]
#include "GeneratedScript.h"
#include "Milliseconds.h"
#include "SilentDialogs.h"
#include "SQLite/SQLiteDatabase.h"
#include "VelmUI/Editor/SQLHighlighter.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/QueryRunner.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

    // The script's block comments become line comments, so that a comment opened on its first line runs
    // on to its very end.
    std::string generated = bench::generatedScript(std::size_t(megabytes * 1024 * 1024));
    for (std::size_t at = 0; (at = generated.find("*/", at)) != std::string::npos;)
        generated.replace(at, 2, "  ");
    for (std::size_t at = 0; (at = generated.find("/*", at)) != std::string::npos;)
        generated.replace(at, 2, "--");
    const QString script = QString::fromStdString(generated);
    SQLHighlighter* highlighter = pane.highlighter();
    // Runs `change`, then the event loop until the colours are complete: when the window handled an
    // event again (a timer due at once, started before the change), the longest wait of such a timer
    // while the slices ran, and when the colours were complete.
    auto measure = [&](const char* what, const std::function<void()>& change) {
        const auto start = Clock::now();
        double answered = -1;
        double longestWait = 0;
        auto lastTurn = Clock::now();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (answered < 0)
                answered = std::chrono::duration<double, std::milli>(now - start).count();
            else
                longestWait = std::max(longestWait, std::chrono::duration<double, std::milli>(now - lastTurn).count());
            lastTurn = now;
        });
        ticker.start(0);
        change();
        const double changed = millisecondsSince(start);
        if (highlighter->isColouring()) {
            QEventLoop loop;
            QObject::connect(highlighter, &SQLHighlighter::colouringFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double coloured = millisecondsSince(start);
        QApplication::processEvents();
        ticker.stop();
        std::printf("%s: the change returned after %.0f ms, the window answered after %.0f ms, longest wait of an "
                    "event while colouring %.1f ms, colours complete after %.0f ms\n",
                    what, changed, answered, longestWait, coloured);
    };
    measure("set the script", [&] { pane.setEditorText(script); });
    std::printf("script of %.1f MB, %d lines\n", double(script.size()) / (1024 * 1024),
                editor->document()->blockCount());
    QApplication::clipboard()->setText(script);
    editor->selectAll();
    measure("paste it over itself", [&] { editor->paste(); });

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

    // A comment or a string opened at the top runs on over every line below it, and closing it again
    // changes them all back: the keystroke to the window answering, and to the colours complete.
    auto typeOnFirstLine = [&](bool atEnd, const QString& keys) {
        QTextCursor cursor(editor->document()->firstBlock());
        if (atEnd)
            cursor.movePosition(QTextCursor::EndOfBlock);
        editor->setTextCursor(cursor);
        for (const QChar key : keys) {
            const int code = key == QLatin1Char('/')   ? Qt::Key_Slash
                             : key == QLatin1Char('*') ? Qt::Key_Asterisk
                                                       : Qt::Key_Apostrophe;
            QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, QString(key));
            QApplication::sendEvent(editor, &down);
            QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier, QString(key));
            QApplication::sendEvent(editor, &up);
        }
    };
    measure("type /* at the start of the first line", [&] { typeOnFirstLine(false, QStringLiteral("/*")); });
    measure("type */ at the end of the first line", [&] { typeOnFirstLine(true, QStringLiteral("*/")); });
    measure("type ' at the start of the first line", [&] { typeOnFirstLine(false, QStringLiteral("'")); });
    measure("type ' at the end of the first line", [&] { typeOnFirstLine(true, QStringLiteral("'")); });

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
