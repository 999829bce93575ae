// The SQL highlighter and the query console, offscreen: the colours each block gets from the
// core's spans, kept right while the text changes, and the console's log shown coloured or plain.
#include "TempFolder.h"
#include "VelmUI/Console/QueryConsole.h"
#include "VelmUI/Editor/SQLEditor.h"
#include "VelmUI/Editor/SQLHighlighter.h"

#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QScrollBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <climits>
#include <functional>

using namespace velm;
using namespace velm::ui;

namespace {

// Turns a colour back into the name of its kind by asking the highlighter for each kind's colour
// in turn, so the checks below don't depend on actual colour values. The first match wins: two
// kinds sharing a colour would be reported as the earlier one in this list.
QString kindOf(const QColor& colour) {
    for (SQLSpan::Kind kind : {SQLSpan::Kind::keyword, SQLSpan::Kind::string, SQLSpan::Kind::number,
                               SQLSpan::Kind::comment, SQLSpan::Kind::plain})
        if (SQLHighlighter::colour(kind) == colour)
            return QString::fromLatin1(rawValue(kind));
    // A colour that belongs to no kind still shows up in the result as "?", so a wrong colour
    // fails a comparison instead of vanishing from it.
    return QStringLiteral("?");
}

// Every coloured run of the document as "kind:text", blocks separated by " / ".
QString colouredRuns(QTextDocument& document) {
    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QStringList runs;
        // These are the formats laid over the block's layout, not the character formats of the
        // document. Their starts count from the beginning of the block in QString units, which is
        // why they can index the block's text directly. Text without a format yields no run.
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            runs << kindOf(range.format.foreground().color()) + QLatin1Char(':') +
                        block.text().mid(range.start, range.length);
        // A block without runs still adds an empty entry, so the number of separators shows the
        // number of blocks: three uncoloured blocks read " /  / ".
        blocks << runs.join(QLatin1Char(' '));
    }
    return blocks.join(QStringLiteral(" / "));
}

// Reads the colours straight after the highlighter is constructed, with no events handled in
// between. It therefore suits only texts short enough to be coloured completely within that call;
// large ones go through colouredAtOnce.
QString freshlyColoured(const QString& text) {
    QTextDocument document(text);
    new SQLHighlighter(&document);
    return colouredRuns(document);
}

// The colours of `text` coloured in one go, however large.
QString colouredAtOnce(const QString& text) {
    QTextDocument document;
    auto* highlighter = new SQLHighlighter(&document);
    // Raised before the text is set, so that no length counts as a large change and nothing is
    // left to later slices. The colours can then be read without an event loop.
    highlighter->setLargeChange(INT_MAX);
    document.setPlainText(text);
    highlighter->apply();
    return colouredRuns(document);
}

// A script of many lines, far more than one slice colours, with comments, strings and dollar quotes
// running over lines and wide characters before tokens.
QString largeScript(int lines) {
    QStringList parts;
    for (int i = 0; i < lines; ++i)
        switch (i % 7) {
        case 0:
            parts << QStringLiteral("select %1, 'text' from t%1 -- note").arg(i);
            break;
        case 1:
            parts << QStringLiteral("/* a comment");
            break;
        case 2:
            parts << QStringLiteral("   over lines */ update u set a = 'it''s");
            break;
        case 3:
            parts << QStringLiteral("still the string' where b = $q$ dollar");
            break;
        case 4:
            parts << QStringLiteral("quoted $q$ ; insert into v values (%1.5)").arg(i);
            break;
        case 5:
            parts << QString();
            break;
        default:
            // The accented letters take one QString unit but two UTF-8 bytes, and the emoji takes
            // two units but four bytes. Offsets counted in bytes or in code points would put the
            // string, the keyword and the number in the wrong place.
            parts << QStringLiteral("\u00E9t\u00E9 'caf\u00E9' \U0001F600 delete 7");
            break;
        }
    // Joined without a trailing newline, so the last block is a real line. For 60000 lines that is
    // index 59999, which is 2 modulo 7: a line with a comment end, keywords and a string left
    // open.
    return parts.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs each private slot as a test, and one with a partner named "_data" once per row of
// that table. Short cases state their expected runs; the long ones compare against an independent
// result, either the same text coloured in one go or a plain base editor put through the same
// steps.
class SQLHighlighterTests : public QObject {
    Q_OBJECT
private slots:
    void coloursEachKindInEveryBlock_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        // The doubled quote belongs to the string and does not end it, and the name "t" gets no
        // run at all.
        QTest::newRow("kinds") << QStringLiteral("SELECT 'it''s', 42 FROM t -- note")
                               << QStringLiteral("keyword:SELECT string:'it''s' number:42 keyword:FROM comment:-- note");
        // One token over three lines becomes one run per block, since a format cannot reach past
        // its block; the line breaks belong to no run.
        QTest::newRow("comment over three lines")
            << QStringLiteral("select /* one\ntwo\nthree */ 1")
            << QStringLiteral("keyword:select comment:/* one / comment:two / comment:three */ number:1");
        // The quotes around y are ordinary text inside the dollar string. Only the same delimiter
        // ends it, after which the 1 is a number again.
        QTest::newRow("dollar string over lines") << QStringLiteral("$b$ x\n'y' $b$ 1")
                                                  << QStringLiteral("string:$b$ x / string:'y' $b$ number:1");
        // The emoji inside the comment is a joined sequence of five QString units, so both the
        // comment's length and the position of the 7 depend on correct counting.
        QTest::newRow("wide characters before tokens")
            << QStringLiteral("\u00E9\U0001F600 select '\u00FC' /* \U0001F469\u200D\U0001F4BB */ 7")
            << QStringLiteral("keyword:select string:'\u00FC' comment:/* \U0001F469\u200D\U0001F4BB */ number:7");
        // Half of a surrogate pair has no valid UTF-8 form. The tokens after it must still be
        // found at their places.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral(" from 'x'")
                                        << QStringLiteral("keyword:from string:'x'");
        QTest::newRow("empty") << QString() << QString();
        // Four blocks, of which only the third has a run: the separators with nothing between them
        // stand for the blank lines, the last one for the empty block after the final newline.
        QTest::newRow("blank lines") << QStringLiteral("\n\nvalues\n") << QStringLiteral(" /  / keyword:values / ");
    }

    void coloursEachKindInEveryBlock() {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QCOMPARE(freshlyColoured(text), runs);
    }

    // After an edit the colours are those of the new text coloured from scratch, also in blocks
    // after the edited one that only a multi-line token links to it.
    void editsReColourEveryBlockTheyReach_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        // Only the first block is edited, yet the 'x' and the 1 in the next two must turn from
        // string and number into comment.
        QTest::newRow("open a comment") << QStringLiteral("a\nb 'x'\nc 1") << 0 << 0 << QStringLiteral("/*");
        QTest::newRow("close it again") << QStringLiteral("/*a\nb 'x'\nc 1") << 0 << 2 << QString();
        // The text becomes "'* x", an unclosed string to the end. The second block begins inside a
        // token both before and after the edit, so knowing merely that a token is open is not
        // enough; its kind has to be compared too.
        QTest::newRow("comment becomes string") << QStringLiteral("/* x\ny */ 1\nz") << 0 << 1 << QStringLiteral("'");
        // Inserting b turns the opening $a$ into $ab$. The string that ended on the third line now
        // runs on to the fifth, and the $a$ between them is plain content. The next row is the way
        // back.
        QTest::newRow("longer delimiter") << QStringLiteral("$a$ x\ny\n$a$ z\nw\n$ab$ 2") << 2 << 0
                                          << QStringLiteral("b");
        QTest::newRow("shorter delimiter") << QStringLiteral("$ab$ x\ny\n$a$ z\nw\n$ab$ 2") << 2 << 1 << QString();
        QTest::newRow("end the comment early") << QStringLiteral("/* a\nb\nc */ 1\nd */ 2") << 4 << 0
                                               << QStringLiteral("*/");
        // Position 9 is the line break inside the string. Removing it merges two blocks, so the
        // state kept for the block that disappears must not be applied to the one that follows.
        QTest::newRow("join lines") << QStringLiteral("select 'a\nb' -- c\n1") << 9 << 1 << QString();
        // Here no token changes, only the offset of everything behind the insertion, by three
        // QString units but six UTF-8 bytes.
        QTest::newRow("wide text typed before") << QStringLiteral("x\n/* a\nb */ 1") << 0 << 0
                                                << QStringLiteral("\U0001F600\u00E9");
    }

    void editsReColourEveryBlockTheyReach() {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QPlainTextEdit editor(text);
        new SQLHighlighter(editor.document());
        QTextCursor cursor(editor.document());
        cursor.setPosition(position);
        cursor.setPosition(position + removed, QTextCursor::KeepAnchor);
        // Replaces the selected range in a single change, and with an empty text just deletes it.
        // The comparison follows without handling events, so the edit itself must have brought
        // every block up to date.
        cursor.insertText(inserted);
        QCOMPARE(colouredRuns(*editor.document()), freshlyColoured(editor.toPlainText()));
    }

    void typingInAnEditorColoursAtOnce() {
        QPlainTextEdit editor;
        new SQLHighlighter(editor.document());
        QTest::keyClicks(&editor, QStringLiteral("select 1 from t where a = 'b' -- c"));
        // The keys arrive one at a time, so the string and the comment were each unfinished for a
        // while; no colour from those states may remain.
        QCOMPARE(colouredRuns(*editor.document()),
                 QStringLiteral("keyword:select number:1 keyword:from keyword:where string:'b' comment:-- c"));
        editor.setPlainText(QStringLiteral("values (2)"));
        QCOMPARE(colouredRuns(*editor.document()), QStringLiteral("keyword:values number:2"));
        editor.clear();
        QCOMPARE(colouredRuns(*editor.document()), QString());
    }

    void aHighlighterRemovedLeavesTheTextUncoloured() {
        QPlainTextEdit editor(QStringLiteral("select 'a'\n/* b\nc */ 1"));
        auto* highlighter = new SQLHighlighter(editor.document());
        QVERIFY(!colouredRuns(*editor.document()).isEmpty());
        delete highlighter;
        // Deleting the highlighter must take its formats with it, and typing a keyword afterwards
        // must not bring any back.
        QCOMPARE(colouredRuns(*editor.document()), QStringLiteral(" /  / "));
        QTest::keyClicks(&editor, QStringLiteral("from "));
        QCOMPARE(colouredRuns(*editor.document()), QStringLiteral(" /  / "));
    }

    // A large text set in an editor is coloured from its top in slices with events handled between
    // them, and ends coloured exactly as when coloured in one go.
    void aLargeTextIsColouredInSlicesBetweenEvents() {
        const QString text = largeScript(60000);
        QPlainTextEdit editor;
        auto* highlighter = new SQLHighlighter(editor.document());
        // Connected before the text is set, so the signal cannot be missed.
        QSignalSpy finished(highlighter, &SQLHighlighter::colouringFinished);
        int turns = 0;
        QTimer ticker;
        // A timer of zero fires each time the event loop gets a turn. It counts only while
        // colouring is under way, so a count above zero shows that control came back to the loop
        // between slices.
        connect(&ticker, &QTimer::timeout, [&] { turns += highlighter->isColouring() ? 1 : 0; });
        ticker.start(0);
        editor.setPlainText(text);
        QVERIFY(highlighter->isColouring());
        // The first lines come coloured with the text; the last wait for their slice.
        QVERIFY(!editor.document()->firstBlock().layout()->formats().isEmpty());
        // The last line has tokens to colour, so an empty list here means that it has not been
        // reached yet, not that there is nothing to show.
        QVERIFY(editor.document()->lastBlock().layout()->formats().isEmpty());
        QVERIFY(finished.wait(120000));
        QVERIFY(!highlighter->isColouring());
        QVERIFY2(turns > 0, "no event was handled between the slices");
        QCOMPARE(colouredRuns(*editor.document()), colouredAtOnce(text));

        // Applied again, the whole text is coloured in slices again, to the same colours.
        highlighter->apply();
        // Colouring again starts from a document that already has the right colours, so it is this
        // state and the second signal that show the work was really repeated.
        QVERIFY(highlighter->isColouring());
        QVERIFY(finished.wait(120000));
        QCOMPARE(colouredRuns(*editor.document()), colouredAtOnce(text));
    }

    // Edits made while the slices colour, before their reach, inside the part still waiting and
    // across both, end coloured as the final text coloured in one go.
    void editsWhileColouringEndAsTheTextColouredAtOnce_data() {
        QTest::addColumn<int>("position"); // from the end when negative
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("open a comment at the top") << 0 << 0 << QStringLiteral("/*");
        // Position 10 lies just before 'text' on the first line. The new quote and the old one
        // form an empty string, and the closing quote now opens one, so strings and the text
        // between them swap roles from there on.
        QTest::newRow("open a string on the first line") << 10 << 0 << QStringLiteral("'");
        QTest::newRow("close the first comment early") << 45 << 0 << QStringLiteral("*/");
        QTest::newRow("open a comment far ahead") << -200 << 0 << QStringLiteral("/*");
        // The cut starts within the string on the fourth line, in the part already coloured, and
        // takes out most of the roughly 1.7 million characters, ending in the part still waiting.
        QTest::newRow("remove across the slices' reach") << 100 << 1500000 << QStringLiteral("x");
        // INT_MAX stands for everything up to the end; the test limits it to the length of the
        // text.
        QTest::newRow("remove all") << 0 << INT_MAX << QString();
        // The inserted text is itself long enough for slices, and it arrives while those of the
        // first text are still running.
        QTest::newRow("paste a large text near the top") << 50 << 0 << largeScript(20000);
    }

    void editsWhileColouringEndAsTheTextColouredAtOnce() {
        QFETCH(int, position);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QPlainTextEdit editor;
        auto* highlighter = new SQLHighlighter(editor.document());
        QSignalSpy finished(highlighter, &SQLHighlighter::colouringFinished);
        editor.setPlainText(largeScript(60000));
        // A few slices in, so that the slices have coloured the top and not the rest.
        for (int slice = 0; slice < 3; ++slice)
            QCoreApplication::processEvents();
        // If the slices had already finished, the edit would no longer happen during colouring and
        // the test would prove nothing.
        QVERIFY(highlighter->isColouring());
        // The character count includes the final paragraph separator, behind which no cursor can
        // be placed.
        const int length = editor.document()->characterCount() - 1;
        const int start = position < 0 ? length + position : position;
        QTextCursor cursor(editor.document());
        cursor.setPosition(start);
        // The removed length is capped before the start is added, since a start of 50 plus INT_MAX
        // would overflow; the outer limit then keeps the end inside the text.
        cursor.setPosition(std::min(length, start + std::min(removed, length)), QTextCursor::KeepAnchor);
        cursor.insertText(inserted);
        // The edit may leave so little that colouring ends within it, as when all is removed.
        // Waiting for a signal that has already been sent would only time out.
        if (highlighter->isColouring())
            QVERIFY(finished.wait(120000));
        QCOMPARE(colouredRuns(*editor.document()), colouredAtOnce(editor.toPlainText()));
    }

    // A keystroke that opens (or closes) a comment or a string near the top of a long script colours
    // only the lines within a large change's reach of it before it returns; the slices colour the rest,
    // and end as the final text coloured in one go.
    void aRunOnReachingFarIsColouredInSlices_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("closing"); // typed after the first has been coloured, on the same line
        QTest::newRow("a comment") << QStringLiteral("/*") << QStringLiteral("*/");
        QTest::newRow("a string") << QStringLiteral("'") << QStringLiteral("'");
    }

    void aRunOnReachingFarIsColouredInSlices() {
        QFETCH(QString, typed);
        QFETCH(QString, closing);
        const int lines = 20000;
        QString text;
        for (int i = 0; i < lines; ++i)
            text += QStringLiteral("select %1 from t;\n").arg(i % 10);
        QPlainTextEdit editor(text);
        auto* highlighter = new SQLHighlighter(editor.document());
        QSignalSpy finished(highlighter, &SQLHighlighter::colouringFinished);
        if (highlighter->isColouring())
            QVERIFY(finished.wait(120000));
        const int reach = 2000; // characters, about a hundred lines
        // Lowered only after the initial colouring is done, so that it affects just the two edits
        // below.
        highlighter->setLargeChange(reach);
        // The lines whose colours are those of a comment or string running over them.
        auto runOnLines = [&] {
            int count = 0;
            for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
                // A line counts when a single comment or string run covers all its text; the
                // block's length includes its separator, hence the minus one. The empty block
                // after the last newline has no run, so a fully covered text gives exactly the
                // number of lines.
                const auto formats = block.layout()->formats();
                if (formats.size() == 1 && formats.front().length == block.length() - 1 &&
                    (kindOf(formats.front().format.foreground().color()) == QLatin1String("comment") ||
                     kindOf(formats.front().format.foreground().color()) == QLatin1String("string")))
                    ++count;
            }
            return count;
        };
        QTextCursor cursor(editor.document());
        cursor.insertText(typed);
        QVERIFY(highlighter->isColouring());
        const int atOnce = runOnLines();
        // With 17 characters a line, a reach of 2000 is about 118 lines. At least one line must be
        // coloured before the keystroke returns, and the limit of 200 leaves room for rounding
        // while still far below 20000.
        QVERIFY2(atOnce > 0 && atOnce < 200, qPrintable(QString::number(atOnce)));
        QVERIFY(finished.wait(120000));
        QCOMPARE(runOnLines(), lines);
        QCOMPARE(colouredRuns(*editor.document()), colouredAtOnce(editor.toPlainText()));

        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(closing);
        QVERIFY(highlighter->isColouring());
        // Right after the closing text only the lines within reach have their own colours back.
        // The others keep the comment or string colour until their slice comes, which is why the
        // count is still close to the total.
        QVERIFY2(runOnLines() > lines - 200, qPrintable(QString::number(runOnLines())));
        QVERIFY(finished.wait(120000));
        QCOMPARE(runOnLines(), 1); // the first line, closed on itself
        QCOMPARE(colouredRuns(*editor.document()), colouredAtOnce(editor.toPlainText()));
    }

    // The query editor's paste skips the base editor's second document, and ends as its paste does:
    // the selection replaced, the cursor after the text, and one undo step back.
    void aPasteEndsAsTheBaseEditorsPaste_data() {
        QTest::addColumn<QString>("pasted");
        QTest::newRow("lines") << QStringLiteral("select 1;\n/* a\nb */\n");
        QTest::newRow("carriage returns and wide characters")
            << QStringLiteral("a\r\nb \u00E9\U0001F600\u2029c\u2028d");
        QTest::newRow("empty") << QStringLiteral("");
    }

    void aPasteEndsAsTheBaseEditorsPaste() {
        QFETCH(QString, pasted);
        // The using declarations make the protected paste handler public, so both editors can be
        // given the same data directly, without the system clipboard.
        struct BaseEditor : QPlainTextEdit {
            using QPlainTextEdit::insertFromMimeData;
            using QPlainTextEdit::QPlainTextEdit;
        };
        struct QueryEditor : SQLEditor {
            using SQLEditor::insertFromMimeData;
            using SQLEditor::SQLEditor;
        };
        BaseEditor base(QStringLiteral("select 'old' from t"));
        QueryEditor editor(QStringLiteral("select 'old' from t"));
        QMimeData data;
        data.setText(pasted);
        auto selectOld = [](QPlainTextEdit& into) {
            QTextCursor cursor(into.document());
            // Positions 7 to 12 cover 'old' with its quotes, so the paste has to replace a
            // selection and not merely insert.
            cursor.setPosition(7);
            cursor.setPosition(12, QTextCursor::KeepAnchor);
            into.setTextCursor(cursor);
        };
        selectOld(base);
        selectOld(editor);
        base.insertFromMimeData(&data);
        editor.insertFromMimeData(&data);
        QCOMPARE(editor.toPlainText(), base.toPlainText());
        QCOMPARE(editor.document()->blockCount(), base.document()->blockCount());
        QCOMPARE(editor.textCursor().position(), base.textCursor().position());
        // One step must bring back the replaced text and remove the pasted one together.
        editor.undo();
        QCOMPARE(editor.toPlainText(), QStringLiteral("select 'old' from t"));
    }

    // The query editor lays its lines out itself while they wrap (the base layout measures every block
    // again whenever its widest block narrows): the lines, their places and the scroll range stay those
    // of the base editor through typing, deleting, pasting and resizing.
    void theQueryEditorLaysOutLinesAsTheBaseEditor() {
        QString text;
        // Each round adds a long statement, a line with tabs and wide characters, an empty line
        // and an unbroken word of 0 to 273 letters, so wrapping between words, wrapping inside a
        // word and blocks without text all occur.
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("SELECT u.id, u.name, count(*) AS orders FROM users u WHERE u.name <> 'O''Brien' "
                                   "GROUP BY u.id ORDER BY orders DESC LIMIT %1;\n\tindented\t'caf\u00E9 "
                                   "\U0001F600'\n\n%2\n")
                        .arg(i)
                        .arg(QString(i * 7, QLatin1Char('x')));
        QPlainTextEdit base(text);
        SQLEditor editor(text);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(13);
        for (QPlainTextEdit* each : std::initializer_list<QPlainTextEdit*>{&base, &editor}) {
            each->setFont(mono);
            each->resize(420, 300);
            each->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&editor));

        auto lines = [](QPlainTextEdit& view) {
            QStringList all;
            QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
            for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
                // Asked for before the lines are read, because the base layout lays a block out on
                // demand when its box is requested; until then its line list may be empty.
                const QRectF box = layout->blockBoundingRect(block);
                QString described =
                    QStringLiteral("%1 %2x%3:").arg(block.lineCount()).arg(box.width()).arg(box.height());
                for (int i = 0; i < block.layout()->lineCount(); ++i) {
                    const QTextLine line = block.layout()->lineAt(i);
                    described += QStringLiteral(" %1+%2@%3,%4h%5w%6")
                                     .arg(line.textStart())
                                     .arg(line.textLength())
                                     .arg(line.x())
                                     .arg(line.y())
                                     .arg(line.height())
                                     .arg(line.naturalTextWidth());
                }
                all << described;
            }
            return all;
        };
        auto same = [&](const char* after) {
            // Lets pending layout and scroll bar updates finish in both editors before they are
            // compared.
            QApplication::processEvents();
            QCOMPARE(editor.toPlainText(), base.toPlainText());
            const QStringList expected = lines(base);
            QCOMPARE(lines(editor), expected);
            // Each description starts with the block's line count, so "1 " would mean that the
            // first line fits the width and that wrapping was not being tested.
            QVERIFY2(!expected.first().startsWith(QStringLiteral("1 ")), after); // the first line wraps
            QCOMPARE(editor.document()->lineCount(), base.document()->lineCount());
            QCOMPARE(editor.verticalScrollBar()->maximum(), base.verticalScrollBar()->maximum());
            QCOMPARE(editor.horizontalScrollBar()->maximum(), base.horizontalScrollBar()->maximum());
            QCOMPARE(editor.cursorRect(), base.cursorRect());
        };
        same("opened");

        // Every step goes through here, so that both editors have the same history; a change made
        // to only one would make all later comparisons meaningless.
        auto both = [&](const std::function<void(QPlainTextEdit&)>& act) {
            act(base);
            act(editor);
        };
        auto keys = [](QPlainTextEdit& view, const QString& typed) {
            for (const QChar key : typed)
                QTest::keyClick(&view, key.toLatin1());
        };
        // Typing at the end of the widest line until it wraps again, and deleting back.
        both([&](QPlainTextEdit& view) {
            QTextCursor cursor(view.document()->firstBlock());
            cursor.movePosition(QTextCursor::EndOfBlock);
            view.setTextCursor(cursor);
            keys(view, QStringLiteral("*/ and a few more words"));
        });
        same("typed at the end of the first line");
        both([](QPlainTextEdit& view) {
            // Removes 12 of the 23 characters typed before, so the widest line shrinks but keeps
            // part of the addition.
            for (int i = 0; i < 12; ++i)
                QTest::keyClick(&view, Qt::Key_Backspace);
        });
        same("deleted at the end of the first line");
        both([&](QPlainTextEdit& view) {
            view.moveCursor(QTextCursor::End);
            keys(view, QStringLiteral("select 1"));
            QTest::keyClick(&view, Qt::Key_Return);
            view.textCursor().insertText(QStringLiteral("pasted\nlines\n") + QString(300, QLatin1Char('y')));
        });
        same("typed and pasted at the end");
        both([](QPlainTextEdit& view) {
            // From the start of block 2 to three characters into block 9, so eight blocks become
            // one, which keeps the rest of the indented line.
            QTextCursor cursor(view.document()->findBlockByNumber(2));
            cursor.setPosition(view.document()->findBlockByNumber(9).position() + 3, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            view.setTextCursor(cursor);
        });
        same("deleted over several lines");
        both([](QPlainTextEdit& view) { view.resize(300, 260); });
        same("narrowed");
        both([](QPlainTextEdit& view) { view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum()); });
        same("scrolled to the end");
        // Wrapped only between words, a long word reaches past the width: the base layout's widest line counts.
        both([](QPlainTextEdit& view) { view.setWordWrapMode(QTextOption::WordWrap); });
        same("wrapped only between words");
        // Compared on its own from here, because the shared check requires the first line to wrap.
        // Without wrapping, the horizontal range follows from the widest line.
        both([](QPlainTextEdit& view) { view.setLineWrapMode(QPlainTextEdit::NoWrap); });
        QApplication::processEvents();
        QCOMPARE(editor.horizontalScrollBar()->maximum(), base.horizontalScrollBar()->maximum());
    }

    void completesNamesOrTheColumnsAfterTheLastDot() {
        QTextDocument document;
        auto* highlighter = new SQLHighlighter(&document);
        highlighter->names = {"users", "UserRoles", "orders", "users"};
        std::vector<std::string> asked;
        highlighter->columns = [&](const std::string& table) {
            asked.push_back(table);
            return std::vector<std::string>{"nickname", "name", "id", "Name"};
        };
        using List = std::vector<std::string>;
        // Matching ignores case and the result is sorted, but a name listed twice is offered
        // twice.
        QCOMPARE(highlighter->completions(QStringLiteral("us")), (List{"UserRoles", "users", "users"}));
        QCOMPARE(highlighter->completions(QString()), List{});
        QCOMPARE(highlighter->completions(QStringLiteral("zz")), List{});
        // The text after the last dot is the prefix and everything before it the table, schema
        // included. "nickname" contains "na" but does not start with it. A sort by bytes would put
        // "Name" first, so this order shows that case is ignored there too.
        QCOMPARE(highlighter->completions(QStringLiteral("public.users.na")), (List{"name", "Name"}));
        QCOMPARE(highlighter->completions(QStringLiteral("users.")), List{});
        // An empty prefix after a dot offers nothing, yet the columns of "users" have been asked
        // for. The plain names before caused no lookup.
        QCOMPARE(asked, (List{"public.users", "users"}));
        highlighter->columns = nullptr;
        QCOMPARE(highlighter->completions(QStringLiteral("users.i")), List{});
    }

    void theConsoleLogsEntriesColouredOrPlain() {
        QueryConsole console;
        QVERIFY(console.text()->isReadOnly());
        QCOMPARE(console.text()->font().pointSize(), 11);
        QVERIFY(console.toggle()->isChecked());
        QCOMPARE(console.toggle()->text(), QStringLiteral("Enable syntax highlighting"));

        console.log("select 1");
        console.log("-- two\nupdate t set a = 'x'");
        QCOMPARE(console.entries().size(), size_t(2));
        // Each entry starts with its time as an SQL comment on a line of its own, with four digits
        // after the seconds, so the log remains valid to colour as SQL.
        const QRegularExpression stamp(QStringLiteral("^-- \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{4}\n"));
        for (const std::string& entry : console.entries())
            QVERIFY2(stamp.match(QString::fromStdString(entry)).hasMatch(), entry.c_str());
        QVERIFY(console.entries()[1].ends_with("\n-- two\nupdate t set a = 'x'"));
        const QString joined = QString::fromStdString(console.entries()[0] + "\n\n" + console.entries()[1]);
        QCOMPARE(console.text()->toPlainText(), joined);

        QTextDocument& document = *console.text()->document();
        const QString coloured = colouredRuns(document);
        QVERIFY2(coloured.contains(QStringLiteral("keyword:select number:1")), qPrintable(coloured));
        // The table name may come with a plain run or with none; either is accepted.
        QVERIFY2(coloured.contains(QStringLiteral("keyword:update plain:t")) ||
                     coloured.contains(QStringLiteral("keyword:update keyword:set")),
                 qPrintable(coloured));
        QCOMPARE(coloured, freshlyColoured(joined));

        console.toggle()->click();
        QCOMPARE(console.text()->toPlainText(), joined);
        // Blocks without runs still leave their separators, so these are stripped; anything left
        // over would be a colour.
        QCOMPARE(colouredRuns(document).remove(QLatin1Char(' ')).remove(QLatin1Char('/')), QString());
        console.log("select 2");
        QCOMPARE(colouredRuns(document).remove(QLatin1Char(' ')).remove(QLatin1Char('/')), QString());

        console.toggle()->click();
        QCOMPARE(console.entries().size(), size_t(3));
        // The entry logged while highlighting was off must be coloured along with the earlier ones
        // once it is on again.
        QCOMPARE(colouredRuns(document), freshlyColoured(console.text()->toPlainText()));
        QVERIFY(colouredRuns(document).contains(QStringLiteral("keyword:select number:2")));
    }
};

int main(int argc, char** argv) {
    // Qt picks its platform when the application object is constructed, so this has to be set
    // before; no display is needed then. The home is also declared ahead of the application, so it
    // is in place first and outlives it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::ScopedXDGHome home;
    QApplication application(argc, argv);
    SQLHighlighterTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "SQLHighlighterTests.moc"
