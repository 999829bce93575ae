/*
 * Checks how SQL text is cut into tokens and into colour spans, by kind, text and position. Token
 * cases compare one string built by render, while expectCovers adds up lengths to show that no
 * text is lost. Spans are held against literal ranges and against the tokens without white space,
 * and line-by-line colouring against the spans of the whole text. Positions count UTF-16 code
 * units although the inputs are UTF-8, so spanText converts between the two.
 */
#include "QueryTools/SQLHighlight.h"
#include "QueryTools/SQLToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using velm::rawValue;
using velm::SQLHighlight;
using velm::SQLSpan;
using velm::SQLToken;

namespace {

// "kind:text" per token, joined by "|"; white space shows as "_".
std::string render(const std::vector<SQLToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty())
            out += "|";
        // Text goes in unescaped, so the operator || in a||b renders as "plain:||" and the next
        // separator makes it "plain:|||plain:b". White space loses its text, so a space and a CR
        // LF look alike here.
        if (t.kind == SQLToken::Kind::whitespace)
            out += "_";
        else
            out += std::string(rawValue(t.kind)) + ":" + t.text;
    }
    return out;
}

struct Case {
    std::string input;
    std::string tokens;
};

void expectTokens(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(render(SQLToken::tokenize(c.input)), c.tokens);
    }
}

// The token list covers the text exactly, in order, with locations that add up.
void expectCovers(std::string_view text) {
    auto tokens = SQLToken::tokenize(text);
    std::string joined;
    // Holds the sum of the lengths so far, so a gap, an overlap or a wrong order fails at the
    // first token it shifts.
    std::int64_t location = 0;
    for (const auto& t : tokens) {
        EXPECT_FALSE(t.text.empty());
        EXPECT_GT(t.length, 0);
        EXPECT_EQ(t.location, location);
        location += t.length;
        joined += t.text;
    }
    EXPECT_EQ(joined, text);
}

} // namespace

TEST(SQLToken, CommentsAndOperators) {
    expectTokens({
        {"a--b", "plain:a|comment:--b"},
        {"x-1", "plain:x|plain:-|number:1"},
        {"-- one\nselect", "comment:-- one|_|keyword:select"},
        {"/* note", "comment:/* note"},
        {"/**/x", "comment:/**/|plain:x"},
        {"/*/x", "comment:/*/x"},
        {"/* a /* b */ c */", "comment:/* a /* b */|_|plain:c|_|plain:*|plain:/"},
        {">==", "plain:>=|plain:="},
        {"=>", "plain:=|plain:>"},
        {"::", "plain::|plain::"},
        {"a||b<>c!=d<=e", "plain:a|plain:|||plain:b|plain:<>|plain:c|plain:!=|plain:d|plain:<=|plain:e"},
        {"@x", "plain:@|plain:x"},
    });
}

TEST(SQLToken, StringsAndDollarQuotes) {
    // A doubled quote stays inside a string, so "'''" is an opener and an escaped quote with no
    // end. A backslash escapes nothing: 'a\'b' closes after the backslash and its last quote opens
    // a new string. A dollar body ends only at the same tag in the same case, so $q$ doesn't close
    // $Q$.
    expectTokens({
        {"'it''s' x", "string:'it''s'|_|plain:x"},
        {"'abc", "string:'abc"},
        {"'a\\'b'", "string:'a\\'|plain:b|string:'"},
        {"''", "string:''"},
        {"'''", "string:'''"},
        {"'-- not a comment' /* '' */", "string:'-- not a comment'|_|comment:/* '' */"},
        {"$$a$$b", "string:$$a$$|plain:b"},
        {"$q$ it's -- $q$", "string:$q$ it's -- $q$"},
        {"$Q$ x $q$", "string:$Q$ x $q$"},
        {"$body$ $b $body$;", "string:$body$ $b $body$|plain:;"},
        {"$1$x$1$", "string:$1$x$1$"},
        {"$$$$", "string:$$$$"},
        {"$1 + $2", "plain:$|number:1|_|plain:+|_|plain:$|number:2"},
        {"$a b", "plain:$|plain:a|_|plain:b"},
        {"x$", "plain:x|plain:$"},
    });
}

TEST(SQLToken, WordsKeywordsAndNumbers) {
    // A number starts with a digit and then takes dots too, so "1.2.3" and "7." are single tokens
    // while ".5" splits. Quoting a name doesn't change its kind, which leaves from inside double
    // quotes a keyword.
    expectTokens({
        {"Select SELECT selected", "keyword:Select|_|keyword:SELECT|_|plain:selected"},
        {"_tmp1 int text", "plain:_tmp1|_|plain:int|_|keyword:text"},
        {"9lives", "number:9|plain:lives"},
        {"1.2.3 7.", "number:1.2.3|_|number:7."},
        {".5", "plain:.|number:5"},
        {"\"from\"", "plain:\"|keyword:from|plain:\""},
        {"`t`", "plain:`|plain:t|plain:`"},
        // Letters and digits of other scripts.
        {"выбрать ٣٤ ½", "plain:выбрать|_|number:٣٤|_|number:½"},
        // The Kelvin sign lowercases to "k", so this spells the keyword "key".
        {"\u212Aey", "keyword:\u212Aey"},
        {"a\u00A0b", "plain:a|_|plain:b"},
    });
}

TEST(SQLToken, CharactersAreGraphemeClusters) {
    // Where a marked quote or delimiter is passed over, the next bare one opens a string: the last
    // quote of the first case and the last $a$ of the fourth run to the end.
    expectTokens({
        // A quote or dash carrying a combining mark is not a quote or a dash.
        {"'\u0301x'", "plain:'\u0301|plain:x|string:'"},
        {"-\u0301-x", "plain:-\u0301|plain:-|plain:x"},
        {"e\u0301t\u00E9", "plain:e\u0301t\u00E9"},
        // A "$" carrying a mark cannot close a delimiter, nor can it close a body.
        {"$a$\u0301 x $a$", "plain:$|plain:a|plain:$\u0301|_|plain:x|_|string:$a$"},
        {"$a$ $a$\u0301 $a$", "string:$a$ $a$\u0301 $a$"},
        {"$a\u0301$x$a\u0301$", "string:$a\u0301$x$a\u0301$"},
        // Emoji are single characters of their own.
        {"a\U0001F600b", "plain:a|plain:\U0001F600|plain:b"},
        {"\U0001F469\u200D\U0001F4BB", "plain:\U0001F469\u200D\U0001F4BB"},
    });
}

TEST(SQLToken, LineCommentsEndAtEitherLineEnding) {
    // The line ending goes to the white space after the comment, and a CR alone doesn't end the
    // comment.
    expectTokens({
        {"-- a\r\nselect", "comment:-- a|_|keyword:select"},
        {"-- a\nselect", "comment:-- a|_|keyword:select"},
        {"--\r\n", "comment:--|_"},
        {"-- a\rselect", "comment:-- a\rselect"},
        {"x\r\ny", "plain:x|_|plain:y"},
    });
}

TEST(SQLToken, LocationsCountUTF16CodeUnits) {
    struct UnitCase {
        std::string input;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges; // location, length per token
    };
    // In the last case "-- " is 3 units and the emoji 2 + 1 + 2, a joiner between two surrogate
    // pairs. The comment is therefore 8 long, CR LF takes 2 and x starts at 10.
    const std::vector<UnitCase> cases = {
        {"'\u00E9' x", {{0, 3}, {3, 1}, {4, 1}}},
        {"'e\u0301' x", {{0, 4}, {4, 1}, {5, 1}}},
        {"'\U0001F600' x", {{0, 4}, {4, 1}, {5, 1}}},
        {"\U0001F600 x", {{0, 2}, {2, 1}, {3, 1}}},
        {"-- \U0001F469\u200D\U0001F4BB\r\nx", {{0, 8}, {8, 2}, {10, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto tokens = SQLToken::tokenize(c.input);
        ASSERT_EQ(tokens.size(), c.ranges.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].location, c.ranges[i].first) << i;
            EXPECT_EQ(tokens[i].length, c.ranges[i].second) << i;
        }
    }
}

TEST(SQLToken, TokensCoverAnyText) {
    // Ill-formed bytes must come back unchanged, since expectCovers compares the joined text with
    // the input and a replacement character would differ.
    const std::string texts[] = {
        "",
        " \t\n ",
        "select * from t where a = 'x''y' -- c\r\n/* d */ $f$ body $f$;",
        "$",
        "'",
        "-",
        "/*",
        "\xFF\xFE select \x80 '\xC3",    // ill-formed UTF-8
        "\xF0\x9F\x98 x",                // a cut-off four-byte sequence
        "\U0001F1FA\U0001F1F8\U0001F1EC", // regional indicators pair up
        "\u0915\u094D\u0937 \uAC01\u11A8",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        expectCovers(t);
    }
}

namespace {

// The bytes of well-formed UTF-8 `text` in a span's range of UTF-16 code units.
std::string spanText(std::string_view text, const SQLSpan& span) {
    std::size_t units = 0;
    std::size_t begin = std::string_view::npos;
    for (std::size_t i = 0;; ) {
        // Both bounds are tested before the end of the text, so a span that ends with the text is
        // found. For "'é' x" and the range 4, 1, units reaches 4 at byte 5 and 5 at byte 6, which
        // gives "x".
        if (units == span.location && begin == std::string_view::npos)
            begin = i;
        if (units == span.location + span.length && begin != std::string_view::npos)
            return std::string(text.substr(begin, i - begin));
        if (i >= text.size())
            return "<outside the text>";
        const auto b = static_cast<unsigned char>(text[i]);
        // The step relies on i standing on a lead byte. Only four-byte sequences lie above U+FFFF
        // and take two UTF-16 units.
        const std::size_t bytes = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        units += bytes == 4 ? 2 : 1;
        i += bytes;
    }
}

struct ExpectedSpan {
    SQLSpan::Kind kind;
    std::string text;
    std::uint32_t location;
    std::uint32_t length;
};

void expectSpans(std::string_view input, const std::vector<ExpectedSpan>& expected) {
    SCOPED_TRACE(input);
    const auto spans = SQLHighlight::spans(input);
    // Returns from this helper alone, so the loop can't read past expected and the caller goes on
    // with its next check.
    ASSERT_EQ(spans.size(), expected.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spans[i].kind, expected[i].kind);
        EXPECT_EQ(spans[i].location, expected[i].location);
        EXPECT_EQ(spans[i].length, expected[i].length);
        EXPECT_EQ(spanText(input, spans[i]), expected[i].text);
    }
}

} // namespace

TEST(SQLHighlight, SpansSkipWhiteSpace) {
    EXPECT_TRUE(SQLHighlight::spans("").empty());
    EXPECT_TRUE(SQLHighlight::spans(" \r\n\t").empty());
    EXPECT_EQ(SQLToken::tokenize(" \r\n\t").size(), 1u);

    using K = SQLSpan::Kind;
    expectSpans("SELECT id, name FROM users WHERE id >= 10",
                {
                    {K::keyword, "SELECT", 0, 6}, {K::plain, "id", 7, 2},     {K::plain, ",", 9, 1},
                    {K::plain, "name", 11, 4},    {K::keyword, "FROM", 16, 4}, {K::plain, "users", 21, 5},
                    {K::keyword, "WHERE", 27, 5}, {K::plain, "id", 33, 2},     {K::plain, ">=", 36, 2},
                    {K::number, "10", 39, 2},
                });
}

TEST(SQLHighlight, SpansOfEachKindAfterWideCharacters) {
    using K = SQLSpan::Kind;
    expectSpans("'\U0001F600' /*\u00E9*/ 1 as x", {
                                                      {K::string, "'\U0001F600'", 0, 4},
                                                      {K::comment, "/*\u00E9*/", 5, 5},
                                                      {K::number, "1", 11, 1},
                                                      {K::keyword, "as", 13, 2},
                                                      {K::plain, "x", 16, 1},
                                                  });
    // Long runs of ASCII around wide characters, at every alignment of the wide one.
    for (std::size_t before = 0; before < 17; ++before) {
        const std::string head(before, 'a');
        // The string is 1 + before + 1 + 10 + 2 + 1 units. With before = 3 that is 18, the space
        // sits at 18, and the word starts at 19 with 5 units.
        expectSpans("'" + head + "\u00E9bcdefghijk\U0001F600' " + head + "\u0915x",
                    {
                        {K::string, "'" + head + "\u00E9bcdefghijk\U0001F600'", 0, std::uint32_t(before + 15)},
                        {K::plain, head + "\u0915x", std::uint32_t(before + 16), std::uint32_t(before + 2)},
                    });
    }
}

TEST(SQLHighlight, SpansAreTheTokensButWhiteSpace) {
    const std::string texts[] = {
        "select * from t where a = 'x''y' -- c\r\n/* d */ $f$ body $f$;",
        "INSERT INTO caf\u00E9 VALUES ('na\u00EFve \U0001F600', 1.5, $$x$$)\n\n\t-- end",
        "\u00A0\u3000select\u2028from\u0085x",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        std::vector<SQLToken> tokens;
        for (auto& token : SQLToken::tokenize(text))
            if (token.kind != SQLToken::Kind::whitespace)
                tokens.push_back(token);
        const auto spans = SQLHighlight::spans(text);
        ASSERT_EQ(spans.size(), tokens.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(rawValue(spans[i].kind), rawValue(tokens[i].kind));
            EXPECT_EQ(spans[i].location, tokens[i].location);
            EXPECT_EQ(spans[i].length, tokens[i].length);
            EXPECT_EQ(spanText(text, spans[i]), tokens[i].text);
        }
    }
}

TEST(SQLHighlight, AVeryLongTokenComesAsSeveralSpansOfItsKind) {
    // The comment starts at 7 and holds "-- " plus maxLength letters, 3 units over the limit: one
    // full span, then one of 3. The text is ASCII, so text.size() - 1 is also a unit position.
    std::string text = "select -- ";
    text.resize(text.size() + SQLSpan::maxLength, 'x');
    text += "\n1";
    const auto spans = SQLHighlight::spans(text);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[1], (SQLSpan{7, SQLSpan::maxLength, SQLSpan::Kind::comment}));
    EXPECT_EQ(spans[2], (SQLSpan{7 + SQLSpan::maxLength, 3, SQLSpan::Kind::comment}));
    EXPECT_EQ(spans[3], (SQLSpan{std::uint32_t(text.size() - 1), 1, SQLSpan::Kind::number}));
}

TEST(SQLToken, EveryKeywordInAnyCaseAndNothingNearOne) {
    for (std::string_view word : SQLToken::keywords()) {
        // The shift below is right only for lowercase ASCII letters, so a keyword holding an
        // underscore or a digit would be garbled.
        std::string upper(word);
        for (char& c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        for (const std::string& text : {std::string(word), upper, "x " + upper + "\n"}) {
            SCOPED_TRACE(text);
            auto spans = SQLHighlight::spans(text);
            ASSERT_FALSE(spans.empty());
            EXPECT_EQ(spans.back().kind, SQLSpan::Kind::keyword);
        }
    }
    for (const char* word : {"selects", "sel", "outer", "drop", "int", "varchar", "distincts", "integers", "ke",
                             "a", "booleanx", "_select", "select_"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(SQLHighlight::spans(word).at(0).kind, SQLSpan::Kind::plain);
    }
}

namespace {

// The whole text's spans cut at its line breaks, each piece relative to its line: what colouring
// line by line must give.
std::vector<std::vector<SQLSpan>> wholeTextSpansByLine(const std::vector<std::string>& lines) {
    std::string text;
    std::vector<std::uint32_t> starts;
    std::uint32_t units = 0;
    for (const std::string& line : lines) {
        // Tests starts rather than text, because after an empty first line text is still empty but
        // a break is due.
        if (!starts.empty()) {
            text += '\n';
            ++units;
        }
        starts.push_back(units);
        text += line;
        units += static_cast<std::uint32_t>(velm::detail::utf16Length(line));
    }
    std::vector<std::vector<SQLSpan>> byLine(lines.size());
    for (const SQLSpan& span : SQLHighlight::spans(text))
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::uint32_t begin = starts[i];
            const std::uint32_t end = begin + static_cast<std::uint32_t>(velm::detail::utf16Length(lines[i]));
            const std::uint32_t from = std::max(span.location, begin);
            const std::uint32_t to = std::min(span.end(), end);
            // Drops lines the span doesn't touch and empty lines inside it, and keeps the unsigned
            // subtraction below from wrapping.
            if (to > from)
                byLine[i].push_back(SQLSpan{from - begin, to - from, span.kind});
        }
    return byLine;
}

std::vector<std::string> splitLines(const std::string& text) {
    // Empty text is one empty line, a final break adds an empty line, and a CR stays at the end of
    // its line.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1)
        lines.push_back(text.substr(from, lf - from));
    lines.push_back(text.substr(from));
    return lines;
}

} // namespace

// Line by line, each line from what the line before leaves open, the colours are the whole text's.
TEST(SQLHighlight, LineByLineColoursAsTheWholeText) {
    const std::string texts[] = {
        "select /* one\ntwo\nthree */ 1\n-- c /* not open\n'a\n''\nb''' x",
        "$body$ select\n'not a string\n$other$ still\n$body$ 'x'\n$",
        "$caf\u00E9$ a\nb $caf\u00E9$ 1\n$$\n\n$$ 2",
        "/*/\n*/ 1\n/*\n/ 3 */ 4",
        "'x'\n\u0301' still open\n\u0301/* \U0001F600\n\u200D*/ 5",
        "select 1\r\n-- c\r\n/* d\r\n*/ 'e\r\n'",
        "unterminated 'string\nto the end",
        "open /* comment\nto the end",
        "$a$ x\n$ab$ y\n$a$ 1\n$b",
        "'a''\n''b' 3",
        "\u00A0select\u2028from\u0085x\n",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<std::string> lines = splitLines(text);
        const auto expected = wholeTextSpansByLine(lines);
        // Empty for the first line, as nothing is open yet. The lines must go in order, since each
        // call needs the runsOn before it.
        std::string runningOn;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            SQLHighlight::Line line = SQLHighlight::line(lines[i], runningOn);
            EXPECT_EQ(line.spans, expected[i]);
            runningOn = line.runsOn;
        }
    }
    using L = std::pair<std::string, std::string>;
    for (const auto& [text, runsOn] : {L{"a /* b", "/*"}, L{"'x'' y", "'"}, L{"$q$ x", "$q$"}, L{"/* a */", ""},
                                        L{"-- /*", ""}, L{"'x'", ""}, L{"$ 1", ""}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SQLHighlight::line(text, "").runsOn, runsOn);
    }
}
