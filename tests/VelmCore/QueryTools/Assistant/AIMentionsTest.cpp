/*
 * Tables of cases pin how AIMentions reads "@" references to tables and columns in free text,
 * completes the one being typed, suggests names for it, and describes the found ones from a
 * schema. The small builders above the tests shorten the expected values, and the two printers
 * make failed comparisons readable. Input goes in as plain text or as a completion, and whole
 * results are compared, so order and count matter as well as content.
 */
#include "QueryTools/Assistant/AIMentions.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velm {

// GoogleTest finds PrintTo by argument-dependent lookup, which skips unnamed namespaces. Moved
// into the one below, this would no longer be used for failure output. The else branch relies on
// Column being the sole alternative to Table; std::get throws on anything else.
void PrintTo(const AIMention& mention, std::ostream* out) {
    if (const auto* t = std::get_if<AIMention::Table>(&mention.kind))
        *out << "table(" << t->table << ")";
    else
        *out << "column(" << std::get<AIMention::Column>(mention.kind).table << ", "
             << std::get<AIMention::Column>(mention.kind).column << ")";
}

// An empty prefix still prints its label, as "table(prefix: )", so it can be told from a missing
// completion. The suggestions test also uses this text to label its cases.
void PrintTo(const MentionCompletion& completion, std::ostream* out) {
    if (const auto* t = std::get_if<MentionCompletion::Table>(&completion.kind))
        *out << "table(prefix: " << t->prefix << ")";
    else
        *out << "column(table: " << std::get<MentionCompletion::Column>(completion.kind).table
             << ", prefix: " << std::get<MentionCompletion::Column>(completion.kind).prefix << ")";
}

namespace {

AIMention T(std::string table) {
    return {AIMention::Table{std::move(table)}};
}
AIMention C(std::string table, std::string column) {
    return {AIMention::Column{std::move(table), std::move(column)}};
}
MentionCompletion tablePrefix(std::string prefix) {
    return {MentionCompletion::Table{std::move(prefix)}};
}
MentionCompletion columnPrefix(std::string table, std::string prefix) {
    return {MentionCompletion::Column{std::move(table), std::move(prefix)}};
}

// The defaults describe a plain nullable column outside the primary key. Key positions 1 and 2
// both print as "primary key" in the context test, so the position itself does not show there.
TableColumn column(std::string name, std::string type, std::int64_t primaryKey = 0, bool notNull = false) {
    TableColumn c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.primaryKey = primaryKey;
    c.notNull = notNull;
    return c;
}

TEST(AIMentions, ReadsTableAndColumnMentions) {
    struct Case {
        std::string text;
        // In order of appearance and as spelled: "@users" and "@Users" in one text are two
        // entries.
        std::vector<AIMention> mentions;
    };
    // A mention ends at the first character that cannot continue it, so "@a.b.c" gives table a.b,
    // as a name holds at most one inner dot. An arrow commits to a column: with no valid name
    // after it, as in "@users->" or "@users->1x", the whole mention is dropped rather than read as
    // table users.
    const std::vector<Case> cases = {
        {"@1abc", {}},
        {"@_tmp", {T("_tmp")}},
        {"@users->", {}},
        {"@users->+1", {}},
        {"@users->1x", {}},
        {"@users.", {T("users")}},
        {"@a..b", {T("a")}},
        {"@a.b.c", {T("a.b")}},
        {"@a.b->c->d", {C("a.b", "c")}},
        {"@", {}},
        {"count @users by @users->created_at, then @Users", {T("users"), C("users", "created_at"), T("Users")}},
        // The start rule: after an identifier character nothing opens.
        {"mail@users x_@users 9@users", {}},
        {"(@users) '@a' .@b \"@c\"", {T("users"), T("a"), T("b"), T("c")}},
        {"@a@b", {T("a")}},
        {"@users->@orders", {T("orders")}},
        // Grapheme clusters: a letter with a combining accent is one letter; an emoji is none.
        {"@cafe\u0301s and @n\u0303o", {T("cafe\u0301s"), T("n\u0303o")}},
        {"e\u0301@users", {T("users")}},
        {"\U0001F600@users @users\U0001F600x", {T("users"), T("users")}},
        {"\u263A\uFE0F@users", {T("users")}},
        {"@\u0301x", {}},
        {"@\u65E5\u672C->\u5217 @stra\u00DFe", {C("\u65E5\u672C", "\u5217"), T("stra\u00DFe")}},
        {"@a\u0663 @\u0663a \u0663@b", {T("a\u0663")}},
        {"@x\r\n@y\r\n", {T("x"), T("y")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AIMentions::mentions(c.text), c.mentions);
    }
}

// Completion looks at the end of the text, so a space, line break or "-" after the name gives
// nullopt. What is still being typed is judged loosely: "@1ab" completes with prefix "1ab"
// although "@1abc" is no mention. A table before "->" is already finished and must be a valid
// name, which rules out "@1->x" and "@a.b.c->x".
TEST(AIMentions, CompletesWhatIsTypedAfterTheLastAtSign) {
    struct Case {
        std::string text;
        std::optional<MentionCompletion> completion;
    };
    // The last "@" alone decides. In "@users then x@or" it follows a letter and opens nothing, and
    // the earlier mention is not used in its place.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"SELECT", std::nullopt},
        {"@", tablePrefix("")},
        {"show @pub.", tablePrefix("pub.")},
        {"@1ab", tablePrefix("1ab")},
        {"@a..b", tablePrefix("a..b")},
        {"@users->", columnPrefix("users", "")},
        {"@users->na", columnPrefix("users", "na")},
        {"@users->1d", columnPrefix("users", "1d")},
        {"@a.b->x", columnPrefix("a.b", "x")},
        {"@users ->", std::nullopt},
        {"@users->na me", std::nullopt},
        {"@users\r\n", std::nullopt},
        {"@users\u00A0", std::nullopt},
        {"@a.b.c->x", std::nullopt},
        {"@1->x", std::nullopt},
        {"@users->n-a", std::nullopt},
        {"@a->b->c", std::nullopt},
        {"@us-", std::nullopt},
        {"mail@us", std::nullopt},
        {"@users then x@or", std::nullopt},
        {"@orders and @us", tablePrefix("us")},
        {"\U0001F600@us", tablePrefix("us")},
        {"@cafe\u0301->n\u0303", columnPrefix("cafe\u0301", "n\u0303")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AIMentions::completion(c.text), c.completion);
    }
}

TEST(AIMentions, SuggestsMatchingNamesSortedIgnoringCase) {
    // Matching folds case fully, so "STRASS" finds the name with a sharp s. The names "users" and
    // "Users" are equal when case is ignored, and both must be kept in the result.
    const std::vector<std::string> tables = {"users", "Orders", "accounts", "Users", "user_roles", "stra\u00DFe"};
    // The key "public.people" is also found as "people", without its schema. "USERS" comes before
    // "users" in byte order, so the prefix "users" yields the column "upper".
    const AIMentions::ColumnNames columns = {
        {"public.people", {"name", "id", "Email", "nation"}},
        {"USERS", {"upper"}},
        {"users", {"lower"}},
    };
    struct Case {
        MentionCompletion completion;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {tablePrefix(""), {"accounts", "Orders", "stra\u00DFe", "user_roles", "users", "Users"}},
        {tablePrefix("US"), {"user_roles", "users", "Users"}},
        {tablePrefix("STRASS"), {"stra\u00DFe"}},
        {tablePrefix("x"), {}},
        {columnPrefix("people", ""), {"Email", "id", "name", "nation"}},
        {columnPrefix("PEOPLE", "NA"), {"name", "nation"}},
        {columnPrefix("public.people", "e"), {"Email"}},
        // Column lists are found ignoring case only: the first such key in map order wins.
        {columnPrefix("users", ""), {"upper"}},
        {columnPrefix("missing", ""), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.completion));
        EXPECT_EQ(AIMentions::suggestions(c.completion, tables, columns), c.names);
    }
}

// Duplicates are dropped after the names are resolved: "@orders" and "@Orders" both lead to table
// orders and give one line, spelled as in the schema. Names that resolve to nothing stay distinct
// by spelling, so "nothing" and "Nothing" give two lines.
TEST(AIMentions, ContextHasOneLinePerDistinctMention) {
    const AIMentions::TableColumns orders = {
        {"orders", {column("id", "integer", 1, true), column("total", "numeric"), column("note", "text")}},
    };
    EXPECT_EQ(AIMentions::context("sum @orders by @Orders @orders->TOTAL, @orders->owner for @users", orders),
              "Table orders: id integer primary key not null, total numeric, note text\n"
              "Column orders.total: numeric\n"
              "Unknown column orders.owner\n"
              "Unknown table users");

    // "Users" and "users" show that an exact spelling wins: "@users" takes the second table, while
    // "@USERS" matches neither exactly and takes the first. Likewise "NAME" takes the first of two
    // columns that differ in case. An empty type is printed as "unknown".
    const AIMentions::TableColumns schema = {
        {"Users", {column("x", "int")}},
        {"users", {column("Name", "", 0, true), column("name", "text", 2)}},
        {"public.accounts", {column("id", "bigint", 1)}},
        {"empty", {}},
    };
    struct Case {
        std::string text, context;
    };
    // Lines are joined by line breaks with none at the end, and a table without columns keeps the
    // space after its colon.
    const std::vector<Case> cases = {
        {"no mentions here", ""},
        {"@users", "Table users: Name unknown not null, name text primary key"},
        {"@USERS", "Table Users: x int"},
        {"@ACCOUNTS->ID @accounts->id", "Column public.accounts.id: bigint primary key"},
        {"@users->NAME", "Column users.Name: unknown not null"},
        {"@empty", "Table empty: "},
        {"@nothing->id @Nothing", "Unknown table nothing\nUnknown table Nothing"},
        {"@users->x @users", "Unknown column users.x\nTable users: Name unknown not null, name text primary key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AIMentions::context(c.text, schema), c.context);
    }
}

} // namespace
} // namespace velm
