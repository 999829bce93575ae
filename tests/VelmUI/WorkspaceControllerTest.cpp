// The workspace's controllers against a scripted adapter and scripted dialogs: the safe-mode gate,
// running a script, paging a table and the schema sidebar.
#include "Databases/ReadRefusedAsWriteError.h"
#include "Databases/SQLDialectSource.h"
#include "FakeDatabase.h"
#include "MySQL/MySQLDialect.h"
#include "Postgres/PostgresDialect.h"
#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "VelmUI/ResultGridView/ResultGridModel.h"
#include "VelmUI/WorkspaceWindow/LibraryLists.h"
#include "VelmUI/WorkspaceWindow/QueryRunner.h"
#include "VelmUI/WorkspaceWindow/SafeModeGate.h"
#include "VelmUI/WorkspaceWindow/SchemaSidebar.h"
#include "VelmUI/WorkspaceWindow/TablePager.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velm::ui {
namespace {

using test::FakeDatabase;
using test::ScriptedDialogs;

// Each statement gets its verdict from the SQL classifier, one effect per statement in the same
// order. This suits scripts in real SQL only; the console test further down writes its verdicts by
// hand.
std::vector<StatementEffect> effectsOf(const std::vector<std::string>& statements) {
    std::vector<StatementEffect> out;
    for (const std::string& s : statements)
        out.push_back({s, SQLScript::isReadOnly(s)});
    return out;
}

// ---- Safe-mode gate ----

struct GateCase {
    // One row of the table: what goes into the gate (mode, statements, scripted replies) and what
    // must come out of it.
    SafeMode mode;
    std::vector<std::string> statements;
    // An answer is the index of the button pressed: with the buttons Run and Cancel, 0 lets the
    // script go and 1 holds it back.
    std::vector<int> answers;      // alert answers
    // An absent value plays a password prompt closed without an answer. Rows whose mode never
    // prompts leave it absent too.
    std::optional<std::string> typed; // prompt answer
    bool allowed;
    std::string alertTitle; // empty: no confirmation shown
    // The statements the question is about, one to a line.
    std::string alertText;
    bool prompted;
    // The default lets rows that expect no error message leave this out.
    std::vector<std::string> errors = {};
};

TEST(SafeModeGateTest, EveryModeAgainstReadOnlyAndMixedScripts) {
    const std::vector<std::string> reads{"SELECT 1", "SELECT 2"};
    // One read among two writes shows which statements a question names: alertAll must list all
    // three, alertWrites only the DELETE and the UPDATE.
    const std::vector<std::string> mixed{"SELECT 1", "DELETE FROM t", "UPDATE t SET a = 1"};
    // A dismissed prompt refuses without an error, while a wrong password refuses with one. The
    // near misses, a trailing space and capitals, show that the typed password is neither trimmed
    // nor compared without regard to case.
    const std::vector<GateCase> cases{
        {SafeMode::silent, mixed, {}, {}, true, "", "", false},
        {SafeMode::alertAll, reads, {0}, {}, true, "Send these queries?", "SELECT 1\nSELECT 2", false},
        {SafeMode::alertAll, mixed, {1}, {}, false, "Send these queries?", "SELECT 1\nDELETE FROM t\nUPDATE t SET a = 1", false},
        {SafeMode::alertWrites, reads, {}, {}, true, "", "", false},
        {SafeMode::alertWrites, mixed, {0}, {}, true, "Send statements that change data?",
         "DELETE FROM t\nUPDATE t SET a = 1", false},
        {SafeMode::alertWrites, mixed, {1}, {}, false, "Send statements that change data?",
         "DELETE FROM t\nUPDATE t SET a = 1", false},
        {SafeMode::safeAll, reads, {}, std::string("s3cret"), true, "", "", true},
        {SafeMode::safeAll, reads, {}, std::string("s3cret "), false, "", "", true, {"The password is not right."}},
        {SafeMode::safeAll, reads, {}, std::nullopt, false, "", "", true},
        {SafeMode::safeWrites, reads, {}, {}, true, "", "", false},
        {SafeMode::safeWrites, mixed, {}, std::string("S3CRET"), false, "", "", true, {"The password is not right."}},
        {SafeMode::safeWrites, mixed, {}, std::string("s3cret"), true, "", "", true},
    };
    for (const GateCase& c : cases) {
        // The count tells the two scripts apart in a failure message: 2 statements are the reads,
        // 3 the mixed script.
        SCOPED_TRACE(shortTitle(c.mode) + " " + std::to_string(c.statements.size()));
        ScriptedDialogs dialogs;
        dialogs.alertAnswers.assign(c.answers.begin(), c.answers.end());
        // Queued for every row, even those that must not prompt; whether it was used shows in the
        // list of prompts checked below.
        dialogs.promptAnswers.push_back(c.typed);
        SafeModeGate gate(dialogs, [](const SavedConnection&) { return std::string("s3cret"); });
        SavedConnection profile;
        EXPECT_EQ(gate.allows(c.mode, profile, effectsOf(c.statements)), c.allowed);
        EXPECT_EQ(dialogs.errors(), c.errors);
        if (c.alertTitle.empty()) {
            // Error messages are recorded among the alerts as well, so with no confirmation
            // expected the two counts must agree: one alert for a wrong password, none for a
            // silent pass.
            EXPECT_EQ(dialogs.alerts.size(), c.errors.size());
        } else {
            // An assertion that stops the test, because the next lines read the first alert and
            // would run past the end of an empty list.
            ASSERT_EQ(dialogs.alerts.size(), 1u);
            EXPECT_EQ(dialogs.alerts[0].message, c.alertTitle);
            EXPECT_EQ(dialogs.alerts[0].informative, c.alertText);
            EXPECT_EQ(dialogs.alerts[0].buttons, (std::vector<std::string>{"Run", "Cancel"}));
        }
        // Checked for all rows, so a mode that only alerts would fail here if it asked for a
        // password as well.
        EXPECT_EQ(dialogs.prompts, c.prompted ? std::vector<std::string>{"Enter the connection password"}
                                              : std::vector<std::string>{});
    }
}

TEST(SafeModeGateTest, TheAdaptersVerdictStandsForConsolesThatAreNotSQL) {
    // Redis and MongoDB lines are judged by their adapters: a GET or a find reads although no SQL
    // keyword starts it, and Redis SELECT (a SQL keyword) moves the connection to another database.
    struct Case {
        StatementEffect effect;
        // Whether alertWrites has to put the question for this effect.
        bool asks;
    };
    // The text and the verdict are set against each other on purpose. A gate that judged the text
    // again by SQL keywords would let SELECT 5 pass unasked and stop at GET user:1.
    const Case cases[] = {
        {{"GET user:1", true}, false},
        {{"SCAN 0 MATCH user:*", true}, false},
        {{"db.orders.find({})", true}, false},
        {{"SELECT 5", false}, true},
        {{"db.orders.aggregate([{\"$out\": \"copy\"}])", false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect.sql);
        ScriptedDialogs dialogs;
        // The queued answer is Cancel, so a statement passes only when no question is put. That is
        // why the expected result below is simply the opposite of asks.
        dialogs.alertAnswers = {1};
        SafeModeGate gate(dialogs, [](const SavedConnection&) { return std::string(); });
        EXPECT_EQ(gate.allows(SafeMode::alertWrites, SavedConnection(), {c.effect}), !c.asks);
        EXPECT_EQ(dialogs.alerts.size(), c.asks ? 1u : 0u);
    }
}

TEST(SafeModeGateTest, NoStoredSecretRefusesWithTheMessageAndNoPrompt) {
    ScriptedDialogs dialogs;
    SafeModeGate gate(dialogs, [](const SavedConnection&) { return std::string(); });
    // A plain read is enough here, since safeAll wants the password for reads too. No prompt
    // answer is queued: the gate has to refuse before it asks, having nothing to compare an answer
    // with.
    EXPECT_FALSE(gate.allows(SafeMode::safeAll, SavedConnection(), effectsOf({"SELECT 1"})));
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_EQ(dialogs.errors(),
              std::vector<std::string>{"Set a passphrase or keyring password on this connection before using safe mode."});
}

TEST(SafeModeGateTest, CanonicallyEquivalentPasswordsMatch) {
    ScriptedDialogs dialogs;
    // The typed form takes six bytes and the stored one five, though both show the same four
    // letters. A byte by byte comparison would turn down a correct password, so the gate has to
    // compare them in a normalised form.
    dialogs.promptAnswers.push_back(std::string("cafe\xCC\x81")); // e + combining acute
    SafeModeGate gate(dialogs, [](const SavedConnection&) { return std::string("caf\xC3\xA9"); });
    EXPECT_TRUE(gate.allows(SafeMode::safeAll, SavedConnection(), effectsOf({"SELECT 1"})));
}

// ---- Running a script ----

class QueryRunnerTest : public ::testing::Test {
protected:
    // Builds a runner around whatever database points to at the time of the call, so a test that
    // wants its own fake must assign it first. The gate captures the fixture, and runners made in
    // one test share its history folder, dialogs and list of gate calls.
    QueryRunner makeRunner(bool allow = true) {
        return QueryRunner(database, connectionID, [this, allow](const std::vector<StatementEffect>& e) {
            // Recorded before the answer is given, so refused scripts are seen as well.
            gateCalls.push_back(e);
            return allow;
        }, dialogs, QueryHistoryStore(folder.path()));
    }
    test::TempFolder folder;
    // Held by the base type so that a test can put a derived fake in its place.
    std::shared_ptr<FakeDatabase> database = std::make_shared<FakeDatabase>();
    ScriptedDialogs dialogs;
    UUID connectionID = UUID::random();
    std::vector<std::vector<StatementEffect>> gateCalls;
};

TEST_F(QueryRunnerTest, BlankTextDoesNothingAtAll) {
    QueryRunner runner = makeRunner();
    EXPECT_EQ(runner.run("  \n\t ", 1000), QueryRunner::Outcome::nothing);
    // The fake logs requests for effects too, so an empty log means the adapter was not even asked
    // to cut the text.
    EXPECT_TRUE(database->calls.empty());
    EXPECT_TRUE(gateCalls.empty());
    EXPECT_EQ(runner.status(), "Ready");
    EXPECT_TRUE(runner.history().records(connectionID).empty());
}

TEST_F(QueryRunnerTest, ThreeStatementsGiveThreePagesAndOneHistoryRecord) {
    QueryRunner runner = makeRunner();
    // A clock that moves on 750 ms each time it is read, keeping its time inside the lambda. The
    // expected 750 ms thus also says that a single step lies between the reading at the start of
    // the run and the one at its end.
    runner.clock = [t = std::chrono::steady_clock::time_point()]() mutable { return t += std::chrono::milliseconds(750); };
    std::vector<std::string> statuses;
    // Takes the status at the moment each page arrives; the final status replaces it once the run
    // is over.
    runner.onPage = [&] { statuses.push_back(runner.status()); };
    EXPECT_EQ(runner.run("SELECT 1;\nUPDATE t SET a = 1;\nSELECT 3;", 500), QueryRunner::Outcome::ran);
    ASSERT_EQ(runner.pages().size(), 3u);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Result 1\u2026", "Result 2\u2026", "Result 3\u2026"}));
    // After the run: the last page's own status and the time it took.
    EXPECT_EQ(runner.status(), "Finished in 750 ms");
    // The fake reports 3 changed rows for a statement that writes, and page 1 belongs to the
    // UPDATE.
    EXPECT_EQ(runner.pages()[1]->changes, 3);
    // The limit goes along with each statement unchanged, the UPDATE included.
    EXPECT_EQ(database->executedLimits, (std::vector<std::int64_t>{500, 500, 500}));
    // The gate is asked once for the script as a whole, with all three effects, before anything is
    // sent. Asking per statement could leave a script half run after a refusal.
    ASSERT_EQ(gateCalls.size(), 1u);
    EXPECT_EQ(gateCalls[0].size(), 3u);
    auto records = runner.history().records(connectionID);
    ASSERT_EQ(records.size(), 1u);
    // History keeps the text as it was typed, with its line breaks and last semicolon, not the
    // pieces it was cut into.
    EXPECT_EQ(records[0].sql, "SELECT 1;\nUPDATE t SET a = 1;\nSELECT 3;");
}

TEST_F(QueryRunnerTest, TheStatusAfterARunSaysWhenTheRowLimitCutTheResult) {
    QueryPage cut;
    cut.columns = {"id"};
    cut.rows = ResultRows{{SQLValue::integer(1)}, {SQLValue::integer(2)}};
    cut.truncated = true;
    cut.readOnly = true;
    // Canned results are looked up by the exact text of the statement, so the script run below
    // must match this key letter for letter.
    database->results["SELECT id FROM a JOIN b"] = cut;
    QueryRunner runner = makeRunner();
    runner.clock = [t = std::chrono::steady_clock::time_point()]() mutable { return t += std::chrono::milliseconds(1234); };
    EXPECT_EQ(runner.run("SELECT id FROM a JOIN b", 2), QueryRunner::Outcome::ran);
    EXPECT_EQ(runner.status(), "2 row(s) (limited to 2) in 1.23 s");
    EXPECT_EQ(runner.run("DELETE FROM a", 2), QueryRunner::Outcome::ran);
    // The DELETE has no canned result, so the fake's usual answer of 3 changed rows comes back.
    EXPECT_EQ(runner.status(), "Changed 3 row(s) in 1.23 s");
    // Below a second the time is given in whole milliseconds, above it in seconds with two
    // decimals: 1234 gives 1.23 and 61005 gives 61.01, without a change to minutes. The leading
    // space belongs to the text, so it can be appended straight to a status.
    EXPECT_EQ(QueryRunner::elapsedText(std::chrono::milliseconds(999)), " in 999 ms");
    EXPECT_EQ(QueryRunner::elapsedText(std::chrono::milliseconds(61005)), " in 61.01 s");
}

TEST_F(QueryRunnerTest, RefusalRunsNothingAndKeepsTheLastPages) {
    QueryRunner allowed = makeRunner(true);
    allowed.run("SELECT 1", 1000);
    QueryRunner refused = makeRunner(false);
    EXPECT_EQ(refused.run("DELETE FROM t", 1000), QueryRunner::Outcome::refused);
    // Both runners share the database, so the single execute is the SELECT 1 of the first one; the
    // refused DELETE adds none.
    EXPECT_EQ(database->count("execute"), 1u);
    EXPECT_EQ(refused.status(), "Ready");
    // The runner shows nothing of its own on a refusal. Talking to the user about it is the gate's
    // part, and this scripted gate has no dialogs.
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(QueryRunnerTest, AFailingSecondStatementKeepsTheFirstPageAndRecordsNothing) {
    // A failure key may name one exact call, as here, or a whole kind of call, as effects and
    // fetchTable do in other tests.
    database->failures["execute UPDATE t SET a = 1"] = "no such table: t";
    QueryRunner runner = makeRunner();
    EXPECT_EQ(runner.run("SELECT 1; UPDATE t SET a = 1; SELECT 3", 1000), QueryRunner::Outcome::failed);
    EXPECT_EQ(runner.pages().size(), 1u);
    EXPECT_EQ(runner.status(), "no such table: t");
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"no such table: t"});
    // A script enters the history only when all of it ran, so the SELECT that succeeded leaves no
    // record either.
    EXPECT_TRUE(runner.history().records(connectionID).empty());
    // The two calls are SELECT 1 and the failed UPDATE; SELECT 3 is never sent after the error.
    EXPECT_EQ(database->count("execute"), 2u);
}

TEST_F(QueryRunnerTest, AConsoleScriptStoppedByAnErrorKeepsThePagesOfTheCommandsBefore) {
    QueryPage first;
    first.sql = "SET a 1";
    first.columns = {"value"};
    // Copies the columns of the first page; only the command differs.
    QueryPage second = first;
    second.sql = "GET a";
    // Here the whole script is the key: the fake reports the error together with the two pages
    // obtained before it, as an adapter would that runs several commands in one go.
    database->stopsAfter["SET a 1\nGET a\nLPUSH a x"] = {"(Redis) WRONGTYPE Operation against a key", {first, second}};
    QueryRunner runner = makeRunner();
    int shown = 0;
    runner.onPage = [&] { ++shown; };
    EXPECT_EQ(runner.run("SET a 1\nGET a\nLPUSH a x", 1000), QueryRunner::Outcome::failed);
    ASSERT_EQ(runner.pages().size(), 2u);
    EXPECT_EQ(runner.pages()[1]->sql, "GET a");
    // At least once, not exactly twice: the pages may be announced one by one or together, as long
    // as the view hears of them.
    EXPECT_GE(shown, 1);
    EXPECT_EQ(runner.status(), "(Redis) WRONGTYPE Operation against a key");
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"(Redis) WRONGTYPE Operation against a key"});
    EXPECT_TRUE(runner.history().records(connectionID).empty());
}

TEST_F(QueryRunnerTest, AnEffectsFailureStopsBeforeTheGate) {
    // The gate decides on the effects, so when they cannot be worked out there is nothing to ask
    // it and the run ends there.
    database->failures["effects"] = "syntax error";
    QueryRunner runner = makeRunner();
    EXPECT_EQ(runner.run("SELEC", 1000), QueryRunner::Outcome::failed);
    EXPECT_TRUE(gateCalls.empty());
    EXPECT_EQ(runner.status(), "syntax error");
}

TEST_F(QueryRunnerTest, RunsExactlyThePiecesTheAdapterJudged) {
    // The adapter's effects are the only cut of the text: a piece it leaves out never runs, and
    // no other splitter cuts the text again.
    struct CommandDatabase : FakeDatabase {
        // Drops the first line and returns the second as one piece, semicolon included. Cutting at
        // semicolons again would give two pieces, and falling back to the raw text would send
        // FLUSHALL.
        std::vector<StatementEffect> effects(const std::string&) override {
            return {{"FIRST; SECOND", false}};
        }
    };
    // The same object under two types: the fixture's pointer feeds makeRunner, and the derived one
    // is kept for the checks.
    auto commands = std::make_shared<CommandDatabase>();
    database = commands;
    QueryRunner runner = makeRunner();
    EXPECT_EQ(runner.run("# note; FLUSHALL\nFIRST; SECOND", 100), QueryRunner::Outcome::ran);
    ASSERT_EQ(gateCalls.size(), 1u);
    EXPECT_EQ(gateCalls[0], (std::vector<StatementEffect>{{"FIRST; SECOND", false}}));
    EXPECT_EQ(commands->count("execute"), 1u);
    // Together with the count of one above, this proves that the only call sent was the uncut
    // piece.
    EXPECT_EQ(commands->count("execute FIRST; SECOND"), 1u);
}

TEST_F(QueryRunnerTest, CommentsAloneRunNothingAndAskNothing) {
    // The gate would refuse, so an outcome of nothing instead of refused shows that it was never
    // asked.
    QueryRunner runner = makeRunner(false);
    EXPECT_EQ(runner.run("-- just a note\n/* and another */", 1000), QueryRunner::Outcome::nothing);
    EXPECT_TRUE(gateCalls.empty());
    // Only execute calls are ruled out. Unlike blank text, comments may still go to the adapter,
    // which has to find that they hold no statement.
    EXPECT_EQ(database->count("execute"), 0u);
}

TEST_F(QueryRunnerTest, ReadsAreHeldReadOnlyOnlyWhenTheWindowAsksForIt) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        // Both rounds use the same database, so the record of the first must go before the second
        // is compared.
        database->heldReads.clear();
        QueryRunner runner = makeRunner();
        runner.holdsReads = [hold] { return hold; };
        EXPECT_EQ(runner.run("SELECT 1; UPDATE t SET a = 1; -- done", 1000), QueryRunner::Outcome::ran);
        // One entry per statement sent: the SELECT follows the window's wish, the UPDATE is never
        // held, and the closing comment adds no entry. With hold set this gives true, false.
        EXPECT_EQ(database->heldReads, (std::vector<bool>{hold, false}));
    }
}

TEST_F(QueryRunnerTest, AReadTheServerRefusesAsAWriteRunsAgainOnlyWhenTheGateLetsItAsAWrite) {
    // The adapter judged SELECT f() a read; held read-only, the server refused it because f writes.
    struct RefusingDatabase : FakeDatabase {
        std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                bool holdReads) override {
            // All three conditions matter. On the second attempt the statement comes back marked
            // as a write and not held, so it passes on to the base class. The throw comes before
            // the base class logs anything, so the refused attempt leaves no trace in the counts
            // below.
            if (statement.sql == "SELECT f()" && holdReads && statement.readOnly)
                throw ReadRefusedAsWriteError(VelmError::message("cannot execute INSERT in a read-only transaction"));
            return FakeDatabase::executeStatement(statement, rowLimit, holdReads);
        }
    };
    for (bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed);
        auto refusing = std::make_shared<RefusingDatabase>();
        database = refusing;
        gateCalls.clear();
        // The first answer is for the whole script, the second for the read that comes back as a
        // write.
        std::vector<bool> answers{true, confirmed};
        // Built by hand because makeRunner gives the same answer to every question, and this test
        // needs the second to differ.
        QueryRunner runner(database, connectionID, [&](const std::vector<StatementEffect>& effects) {
            gateCalls.push_back(effects);
            const bool answer = answers.front();
            // Each question uses up one answer, so the list has to hold as many as the gate is
            // asked for. A third question would read from an empty list.
            answers.erase(answers.begin());
            return answer;
        }, dialogs, QueryHistoryStore(folder.path()));
        runner.holdsReads = [] { return true; };
        EXPECT_EQ(runner.run("SELECT 1; SELECT f(); SELECT 3", 1000),
                  confirmed ? QueryRunner::Outcome::ran : QueryRunner::Outcome::refused);
        // The gate saw the refused read alone, as a write.
        ASSERT_EQ(gateCalls.size(), 2u);
        EXPECT_EQ(gateCalls[1], (std::vector<StatementEffect>{{"SELECT f()", false}}));
        if (confirmed) {
            EXPECT_EQ(runner.pages().size(), 3u);
            // It ran once, not held read-only; the read after it is held again.
            EXPECT_EQ(refusing->count("execute SELECT f()"), 1u);
            // The entries are SELECT 1, the second attempt at SELECT f() and SELECT 3. Dropping
            // the hold for one statement must not drop it for the rest of the run.
            EXPECT_EQ(refusing->heldReads, (std::vector<bool>{true, false, true}));
            // All three statements were first judged reads, so this must follow what finally ran
            // and not the first judgement.
            EXPECT_TRUE(runner.lastRunWrote());
        } else {
            // A refusal halfway keeps the page already fetched and stops the script, so SELECT 3
            // is not run either.
            ASSERT_EQ(runner.pages().size(), 1u);
            EXPECT_EQ(runner.pages()[0]->sql, "SELECT 1");
            EXPECT_EQ(refusing->count("execute SELECT f()"), 0u);
            EXPECT_EQ(refusing->count("execute SELECT 3"), 0u);
        }
        // The server's refusal is no error for the user in either round: the gate's question takes
        // its place.
        EXPECT_TRUE(dialogs.alerts.empty());
    }
}

TEST_F(QueryRunnerTest, ASilentRunIsCutWithoutTheAdaptersJudgement) {
    struct JudgingDatabase : FakeDatabase {
        std::vector<StatementEffect> unjudgedEffects(const std::string& sql) override {
            // An override has to log its own call, or the count below would stay at zero.
            calls.push_back("unjudgedEffects " + sql);
            // Without a judgement nothing can be claimed to be a read, so even SELECT 1 is marked
            // as not read-only.
            return {{sql, false}};
        }
    };
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        auto judging = std::make_shared<JudgingDatabase>();
        database = judging;
        QueryRunner runner = makeRunner();
        runner.holdsReads = [hold] { return hold; };
        EXPECT_EQ(runner.run("SELECT 1", 1000), QueryRunner::Outcome::ran);
        // Exactly one of the two ways of cutting is used per run. The judgement is needed only
        // when reads are to be held, and a run that does not hold them is spared it.
        EXPECT_EQ(judging->count("unjudgedEffects"), hold ? 0u : 1u);
        EXPECT_EQ(judging->count("effects"), hold ? 1u : 0u);
    }
}

TEST(QueryRunnerText, RowLimitsAndPageStatuses) {
    // Commas between digits are skipped and one sign is accepted, so -5 comes back as it is and is
    // not raised to a minimum. Text without a number, a double sign or a number too large for 64
    // bits falls back to 1000.
    const std::vector<std::pair<std::string, std::int64_t>> limits{
        {"1000 rows", 1000}, {"100000 rows", 100000}, {"1,000 rows", 1000}, {"12,345,678 rows", 12345678},
        {"many rows", 1000}, {"", 1000},          {"+5 rows", 5},          {"-5 rows", -5},
        {"+-5 rows", 1000},  {"99999999999999999999 rows", 1000}};
    for (const auto& [title, limit] : limits)
        EXPECT_EQ(QueryRunner::parseRowLimit(title), limit) << title;

    // The page has columns but is not marked read-only, and still counts as rows: having a result
    // comes before the question of whether it wrote.
    QueryPage rows;
    rows.columns = {"a"};
    for (int i = 0; i < 3; ++i)
        rows.rows.push_back({SQLValue::integer(i)});
    EXPECT_EQ(QueryRunner::pageStatus(rows, 1000), "3 row(s)");
    // The limit is mentioned because the page says it was cut, not because of a comparison: 3 rows
    // are far below 1000.
    rows.truncated = true;
    EXPECT_EQ(QueryRunner::pageStatus(rows, 1000), "3 row(s) (limited to 1000)");
    QueryPage changed;
    changed.changes = 3;
    EXPECT_EQ(QueryRunner::pageStatus(changed, 1000), "Changed 3 row(s)");
    QueryPage finished;
    // With no columns to show, this mark alone decides between Finished and a count of changed
    // rows.
    finished.readOnly = true;
    EXPECT_EQ(QueryRunner::pageStatus(finished, 1000), "Finished");
}

// ---- Paging a table ----

class TablePagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With 100 rows to a page, 250 rows make two full pages and one of 50, and the ids run
        // from 1, so row 0 of the first page has id 1.
        for (std::int64_t id = 1; id <= 250; ++id)
            database->rows.push_back(id);
        pager.onLog = [this](const std::string& line) { log.push_back(line); };
        pager.onChange = [this] { ++changes; };
    }
    std::shared_ptr<FakeDatabase> database = std::make_shared<FakeDatabase>();
    ScriptedDialogs dialogs;
    // Read by the gate at each question, so a test can change its mind halfway with the same
    // pager.
    bool allowEdits = true;
    std::vector<std::vector<StatementEffect>> gateCalls;
    // Has to stay below database and dialogs: members are initialised in the order they are
    // declared, and the pager is built from both.
    TablePager pager{database, SchemaObject{SchemaObject::Kind::table, "items", std::nullopt, "main"}, dialogs,
                     [this](const std::vector<StatementEffect>& effects) {
                         gateCalls.push_back(effects);
                         return allowEdits;
                     }};
    // One line per successful fetch, which lets the tests count fetches.
    std::vector<std::string> log;
    // Counts changes to the set of rows, that is rows added or deleted; an edited cell does not
    // raise it.
    int changes = 0;
};

TEST_F(TablePagerTest, PagesThroughTwoHundredFiftyRowsAndStepsBackPastTheEnd) {
    pager.reload();
    EXPECT_EQ(pager.status(), "1\u2013100 of 250");
    pager.nextPage();
    EXPECT_EQ(pager.status(), "101\u2013200 of 250");
    pager.nextPage();
    EXPECT_EQ(pager.status(), "201\u2013250 of 250");
    pager.nextPage(); // the empty fourth page, then back to the third
    EXPECT_EQ(pager.status(), "201\u2013250 of 250");
    // Pages count from 0, so 2 is the third page.
    EXPECT_EQ(pager.page(), 2);
    EXPECT_EQ(pager.current()->rows.size(), 50u);
    // Five fetches for four steps: the reload, three steps forward and the step back from the
    // empty page.
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), "SELECT * FROM \"items\"");
    pager.previousPage();
    pager.previousPage();
    // The calls go from 2 to 1, to 0, and this one has to stay at 0.
    pager.previousPage(); // page 0 again
    EXPECT_EQ(pager.page(), 0);
    EXPECT_EQ(pager.status(), "1\u2013100 of 250");
}

// A fake adapter that writes SQL in a given dialect.
class FakeDialectDatabase : public FakeDatabase, public SQLDialectSource {
public:
    // The dialect is shared, not copied, so the test can check that the pager hands out the very
    // same object.
    explicit FakeDialectDatabase(std::shared_ptr<const SQLDialect> dialect) : dialect_(std::move(dialect)) {}
    std::shared_ptr<const SQLDialect> sqlDialect() const override { return dialect_; }

private:
    std::shared_ptr<const SQLDialect> dialect_;
};

TEST_F(TablePagerTest, TheConsoleLineNamesTheTableAsTheAdaptersDialectWritesIt) {
    struct Case {
        std::shared_ptr<const SQLDialect> dialect;
        SchemaObject object;
        std::string line;
    };
    // Postgres names go in double quotes and MySQL names in backticks, with a backtick inside a
    // name doubled. A dot within a name stays inside its quotes, so it cannot be taken for the one
    // between schema and table.
    for (const auto& c : {
             Case{std::make_shared<PostgresDialect>(), {SchemaObject::Kind::table, "payment", std::nullopt, "public"},
                  "SELECT * FROM \"public\".\"payment\""},
             Case{std::make_shared<MySQLDialect>(), {SchemaObject::Kind::view, "Track", std::nullopt, "Chinook"},
                  "SELECT * FROM `Chinook`.`Track`"},
             Case{std::make_shared<MySQLDialect>(), {SchemaObject::Kind::table, "a.b`c", std::nullopt, "my db"},
                  "SELECT * FROM `my db`.`a.b``c`"},
             // A lookup name without its schema stands alone, as the adapter takes it.
             Case{std::make_shared<PostgresDialect>(), {SchemaObject::Kind::table, "items", std::nullopt, "main"},
                  "SELECT * FROM \"items\""},
         }) {
        SCOPED_TRACE(c.line);
        auto fake = std::make_shared<FakeDialectDatabase>(c.dialect);
        fake->rows = {1};
        TablePager dialectPager{fake, c.object, dialogs, [](const std::vector<StatementEffect>&) { return true; }};
        std::vector<std::string> lines;
        dialectPager.onLog = [&](const std::string& line) { lines.push_back(line); };
        dialectPager.reload();
        // One reload logs one line. Stopping here keeps the next check from reading an empty list.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(dialectPager.dialect(), c.dialect);
    }
    // A database without SQL has no dialect.
    pager.reload();
    // The plain fake is no dialect source. The console line does not depend on one: the paging
    // test above still gets the table name in double quotes.
    EXPECT_EQ(pager.dialect(), nullptr);
}

TEST_F(TablePagerTest, WithoutACountPagesUntilAPageComesBackShort) {
    // Takes the total away, so the pager can judge the end only by how full a page is.
    database->countsRows = false;
    struct Step {
        std::string status;
        bool hasNext;
    };
    pager.reload();
    std::vector<Step> steps{{pager.status(), pager.hasNextPage()}};
    for (int i = 0; i < 2; ++i) {
        pager.nextPage();
        steps.push_back({pager.status(), pager.hasNextPage()});
    }
    // Without a total the status names only the range. A full page of 100 leaves Next on, as more
    // may follow; the 50 rows of the third page prove the end.
    const std::vector<Step> expected{{"rows 1-100", true}, {"rows 101-200", true}, {"rows 201-250", false}};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].status, expected[i].status);
        EXPECT_EQ(steps[i].hasNext, expected[i].hasNext) << expected[i].status;
    }

    // A last page that is exactly full: the next one comes back empty, and the pager steps back to
    // it with Next off.
    database->rows.resize(200);
    pager.previousPage();
    EXPECT_TRUE(pager.hasNextPage());
    pager.nextPage();
    EXPECT_EQ(pager.page(), 1);
    EXPECT_EQ(pager.status(), "rows 101-200");
    // The page is as full as it was two steps earlier, so its size alone would turn Next on again.
    // The pager has to remember that the page after it was empty.
    EXPECT_FALSE(pager.hasNextPage());

    database->rows.clear();
    // Applying no filters still fetches again from the first page. That page is empty as well, and
    // with none before it the pager stays and says so.
    pager.applyFilters({});
    EXPECT_EQ(pager.status(), "No rows");
    EXPECT_FALSE(pager.hasNextPage());
}

TEST_F(TablePagerTest, ACountEndsPaging) {
    pager.reload();
    EXPECT_TRUE(pager.hasNextPage());
    pager.nextPage();
    pager.nextPage();
    EXPECT_EQ(pager.status(), "201\u2013250 of 250");
    // The count settles it: row 250 of 250 is on show, so no further fetch is needed to find the
    // end.
    EXPECT_FALSE(pager.hasNextPage());
}

TEST_F(TablePagerTest, AnEmptyTableAndDeletingTheOnlyRowOfTheLastPage) {
    database->rows = {};
    pager.reload();
    // The range starts at 0 here, not at 1, since there is no first row to name.
    EXPECT_EQ(pager.status(), "0\u20130 of 0");

    for (std::int64_t id = 1; id <= 101; ++id)
        database->rows.push_back(id);
    // The pager still knows a total of 0 from the last fetch, yet the step has to fetch and pick
    // up the new rows. Row 101 is alone on the second page.
    pager.nextPage();
    EXPECT_EQ(pager.status(), "101\u2013101 of 101");
    // The index counts within the page, so 0 means id 101. Its deletion empties the page, and the
    // fetch that follows has to step back to the first one.
    pager.deleteRow(0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pager.page(), 0);
    EXPECT_EQ(pager.status(), "1\u2013100 of 100");
}

TEST_F(TablePagerTest, FiltersStartAgainAtTheFirstPageAndStayForLaterFetches) {
    pager.reload();
    pager.nextPage();
    pager.nextPage();
    pager.applyFilters({{true, "", RowPredicate::Op::contains, "5"}});
    // The pager was on the third page. Filters can leave fewer rows than that page starts at, so
    // the old position cannot be kept.
    EXPECT_EQ(pager.page(), 0);
    pager.nextPage();
    // The step to the next page has to send the filters again; without them it would show rows of
    // the unfiltered table.
    EXPECT_EQ(database->fetchedFilters.back(), pager.activeFilters());
    EXPECT_EQ(pager.activeFilters().size(), 1u);
}

TEST_F(TablePagerTest, EditsGoToTheAdapterByRowID) {
    pager.reload();
    pager.commitCell(1, "name", SQLValue::text("two"));
    // Row 1 of the page holds id 2, and the id is what goes to the adapter, not the position.
    EXPECT_EQ(database->count("updateCell items name 2 two"), 1u);
    EXPECT_EQ(changes, 0);
    // Row 7 has no id; a row outside the page and no selection do nothing.
    const std::size_t before = database->calls.size();
    // Index 6 is the seventh row. An edit needs an id to name its row, so without one nothing can
    // be sent.
    pager.commitCell(6, "name", SQLValue::text("x"));
    pager.commitCell(500, "name", SQLValue::text("x"));
    pager.deleteRow(std::nullopt);
    pager.deleteRow(6);
    // Comparing the whole log shows that these calls did not even cause a fetch.
    EXPECT_EQ(database->calls.size(), before);
    EXPECT_TRUE(dialogs.alerts.empty());

    pager.addRow();
    EXPECT_EQ(changes, 1);
    // The total has grown by one, so the pager fetched again after the insert.
    EXPECT_EQ(pager.status(), "1\u2013100 of 251");
}

TEST_F(TablePagerTest, EveryEditAsksTheGateWithItsStatementAndARefusalChangesNothing) {
    pager.reload();
    int shown = 0;
    pager.onPage = [&] { ++shown; };
    struct Edit {
        // A function, so that the edit is made inside the loop, after the counters have been read.
        std::function<void()> make;
        std::string statement;
    };
    // The texts are those the user would be asked about: the apostrophe in the value is doubled,
    // and the row is named by its id, which is 2 for index 1 and 3 for index 2.
    const Edit edits[] = {
        {[&] { pager.commitCell(1, "name", SQLValue::text("it's")); },
         "UPDATE \"items\" SET \"name\" = 'it''s' WHERE 2"},
        {[&] { pager.addRow(); }, "INSERT INTO \"items\" DEFAULT VALUES"},
        {[&] { pager.deleteRow(2); }, "DELETE FROM \"items\" WHERE 3"},
    };
    allowEdits = false;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.statement);
        gateCalls.clear();
        const std::size_t calls = database->calls.size();
        const int shownBefore = shown;
        edit.make();
        // One question per edit, with a single statement marked as a write.
        EXPECT_EQ(gateCalls, (std::vector<std::vector<StatementEffect>>{{{edit.statement, false}}}));
        EXPECT_EQ(database->calls.size(), calls); // nothing sent, nothing fetched
        EXPECT_EQ(shown, shownBefore + 1);        // the page as fetched is shown again
    }
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(dialogs.alerts.empty());

    allowEdits = true;
    // The same edit now reaches the adapter, and index 2 still means id 3: the refusals before it
    // left the page as it was.
    pager.deleteRow(2);
    EXPECT_EQ(database->count("deleteRow 3 items"), 1u);
}

TEST_F(TablePagerTest, FailuresAreShownAndKeepThePage) {
    pager.reload();
    database->failures["updateCell"] = "attempt to write a readonly database";
    const std::size_t fetches = database->count("fetchTable");
    pager.commitCell(0, "name", SQLValue::text("x"));
    EXPECT_EQ(database->count("fetchTable"), fetches); // no reload after a failed update
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"attempt to write a readonly database"});

    database->failures["fetchTable"] = "gone";
    pager.nextPage();
    EXPECT_EQ(pager.status(), "gone");
    // Id 1 in the first row shows that the first page is still there, although the status now
    // carries the error.
    EXPECT_EQ(pager.current()->rows[0][0], SQLValue::integer(1)); // the old page stays
    // Only the first reload is in the log; the fetch that failed adds no line.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(TablePagerTest, StructureRowsShowDefaultsAndKeyPositions) {
    // The last field is the column's place in the primary key, counted from 1, with 0 for a column
    // outside it. The number is shown rather than a yes or no, so the order within a key of
    // several columns can be read.
    database->tableColumns["items"] = {{1, "id", "INTEGER", true, std::nullopt, 1},
                                       {2, "name", "TEXT", false, std::string("'x'"), 0}};
    std::optional<TablePage> page = pager.structure();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->columns, (std::vector<std::string>{"Name", "Type", "Not null", "Default", "Primary key"}));
    // A column without a default gets a null value, while a default is shown as the SQL text it
    // was declared with, so the quotes around x stay.
    EXPECT_EQ(page->rows, (std::vector<SQLRow>{
                              {SQLValue::text("id"), SQLValue::text("INTEGER"), SQLValue::text("yes"), SQLValue::null(),
                               SQLValue::integer(1)},
                              {SQLValue::text("name"), SQLValue::text("TEXT"), SQLValue::text("no"),
                               SQLValue::text("'x'"), SQLValue::integer(0)}}));
}

// ---- Schema sidebar ----

TEST(SchemaSidebarTest, ColumnsLoadOnceAndSchemasFallBack) {
    auto database = std::make_shared<FakeDatabase>();
    database->objects = {{SchemaObject::Kind::table, "users", std::nullopt, "public"},
                         {SchemaObject::Kind::view, "names", std::nullopt, "sales"}};
    database->tableColumns["public.users"] = {{1, "id", "int", true, std::nullopt, 1}};
    ScriptedDialogs dialogs;
    SchemaSidebar sidebar(database, dialogs);
    EXPECT_EQ(sidebar.reloadSchemaObjects(), (std::vector<std::string>{"public", "sales"}));
    sidebar.setSchema("sales");
    // Removes the only object of the selected schema, so the selection points at nothing and the
    // next reload has to clear it.
    database->objects.pop_back();
    EXPECT_EQ(sidebar.reloadSchemaObjects(), std::vector<std::string>{"public"});
    EXPECT_EQ(sidebar.selectedSchema(), std::nullopt);

    // A copy, so it does not depend on the fake's list.
    const SchemaObject users = database->objects[0];
    // Selecting before expanding fetches once; expanding afterwards uses the cache.
    auto lines = sidebar.objectDetails(users);
    // The columns stand between the fixed facts and the row count, which is 0 because the fake
    // holds no rows.
    EXPECT_EQ(lines, (std::vector<DetailLine>{{"kind", "table"}, {"schema", "public"}, {"name", "users"},
                                              {"id", "int"}, {"rows", "0"}}));
    EXPECT_FALSE(sidebar.needsColumns(users));
    EXPECT_EQ(sidebar.loadColumns(users).size(), 1u);
    // Both the details and the expansion needed the columns, and a single call to the adapter
    // served them.
    EXPECT_EQ(database->count("columns"), 1u);
}

TEST(SchemaSidebarTest, FailuresAreShownOnceAndRemembered) {
    auto database = std::make_shared<FakeDatabase>();
    database->objects = {{SchemaObject::Kind::table, "users", std::nullopt, "public"}};
    ScriptedDialogs dialogs;
    SchemaSidebar sidebar(database, dialogs);
    sidebar.reloadSchemaObjects();
    database->failures["columns"] = "permission denied";
    EXPECT_TRUE(sidebar.loadColumns(database->objects[0]).empty());
    // The second try must give the empty result without asking again, or the user would get the
    // same error each time the table is opened.
    EXPECT_TRUE(sidebar.loadColumns(database->objects[0]).empty());
    EXPECT_EQ(database->count("columns"), 1u);
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"permission denied"});

    database->failures["schemaObjects"] = "connection lost";
    // A failed reload empties the list instead of leaving objects from before on show.
    EXPECT_TRUE(sidebar.reloadSchemaObjects().empty());
    EXPECT_TRUE(sidebar.items().empty());
}

// ---- Saved queries and history ----

TEST(LibraryListsTest, ListsFavouritesFirstAndShowsDamagedFilesEmpty) {
    test::TempFolder folder;
    ScriptedDialogs dialogs;
    const UUID profile = UUID::random();
    SavedQueryStore saved(folder.path());
    QueryHistoryStore history(folder.path());
    // Saved in the order beta, alpha, zeta, so the expected titles can only come from sorting:
    // favourites first, then by name.
    saved.save(profile, "beta", "SELECT 2");
    const SavedQuery alpha = saved.save(profile, "alpha", "SELECT 1");
    // Belongs to another profile and has to stay out of the list.
    saved.save(UUID::random(), "other profile", "SELECT 3");
    saved.setFavorite(saved.save(profile, "zeta", "SELECT 26").id, true);
    history.remember("SELECT 1", profile);
    // This query was never run. Marking it as a favourite is enough to create its record, which
    // makes two in the history.
    history.setFavorite("SELECT 9", true, profile);

    LibraryLists lists(profile, "Shop", saved, history, dialogs);
    lists.reload();
    EXPECT_EQ(lists.queryTitles(), (std::vector<std::string>{"\u2605 zeta", "alpha", "beta"}));
    // The index follows the list as shown, so 1 is alpha, after the starred zeta.
    EXPECT_EQ(lists.savedSQL(1), alpha.sql);
    ASSERT_EQ(lists.historyRecords().size(), 2u);
    EXPECT_EQ(lists.historySQL(0), std::optional<std::string>("SELECT 9")); // the favourite first
    // The indices just outside two records, on either side; -1 is also what a list without a
    // selection may pass.
    for (int outside : {-1, 2})
        EXPECT_EQ(lists.historySQL(outside), std::nullopt) << outside;
    EXPECT_EQ(lists.savedSQL(3), std::nullopt);

    for (const char* file : {"saved-queries.json", "query-history.json"}) {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the reload reads it.
        std::ofstream(folder / file) << "{ not json";
    }
    lists.reload();
    EXPECT_TRUE(lists.savedQueries().empty());
    EXPECT_TRUE(lists.historyRecords().empty());
    // Damaged files are passed over silently: the lists are empty and no message appears.
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST(LibraryListsTest, SavingAsksForANameAndShowsEachFailure) {
    test::TempFolder folder;
    ScriptedDialogs dialogs;
    const UUID profile = UUID::random();
    LibraryLists lists(profile, "Shop", SavedQueryStore(folder.path()), QueryHistoryStore(folder.path()), dialogs);
    EXPECT_FALSE(lists.saveQuery(std::nullopt));
    EXPECT_FALSE(lists.saveQuery(std::string("\n\t ")));
    // Text that is missing or blank is turned down before the name is asked for.
    EXPECT_TRUE(dialogs.textPrompts.empty());
    // Used in turn by the next three calls: a prompt that is dismissed, a blank name and a name
    // with spaces around it.
    dialogs.promptAnswers = {std::nullopt, std::string(" "), std::string(" Daily ")};
    EXPECT_FALSE(lists.saveQuery(std::string("SELECT 1")));
    EXPECT_FALSE(lists.saveQuery(std::string("SELECT 1")));
    EXPECT_TRUE(lists.saveQuery(std::string("SELECT 1\n")));
    // Four attempts failed but only three messages appear, because dismissing the prompt is the
    // user's own choice and not an error.
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Enter a query before saving it.",
                                                          "Enter a query before saving it.", "Name the saved query."}));
    EXPECT_EQ(dialogs.textPrompts,
              std::vector<std::string>(3, "Save query|This query is saved with Shop.|Name|Save"));
    lists.reload();
    ASSERT_EQ(lists.savedQueries().size(), 1u);
    // Both parts are trimmed before saving: the name loses its spaces and the query its line
    // break.
    EXPECT_EQ(lists.savedQueries()[0].name, "Daily");
    EXPECT_EQ(lists.savedQueries()[0].sql, "SELECT 1");

    // A library that cannot be written shows the write's own error.
    std::ofstream(folder / "blocker") << "a file where a folder should be";
    // The store expects a folder and gets the path of a plain file, so its write has to fail. The
    // history store keeps the good folder, which leaves saving as the only thing that goes wrong.
    LibraryLists blocked(profile, "Shop", SavedQueryStore(folder / "blocker"), QueryHistoryStore(folder.path()), dialogs);
    dialogs.promptAnswers = {std::string("Daily")};
    EXPECT_FALSE(blocked.saveQuery(std::string("SELECT 1")));
    // Three messages from before and one new one. Only the count is checked, since the wording of
    // the write error is the system's.
    EXPECT_EQ(dialogs.errors().size(), 4u);
}

// ---- Edited text to values ----

TEST(ResultGridParseTest, EditedTextFollowsTheCellsValue) {
    // Kept in a variable because the span only points at the bytes and does not own them.
    const std::vector<std::uint8_t> bytes{1, 2};
    const SQLValue blob = SQLValue::blob(std::span(bytes));
    struct Case {
        std::string text;
        SQLValue current, expected;
    };
    // The type of the value being replaced decides how text is read: 42 becomes a number in an
    // integer cell but stays text where the cell was null. Empty text and a capital NULL, spaces
    // aside, mean null, while small letters are ordinary text. A blob cannot be typed, so it keeps
    // its value.
    const std::vector<Case> cases{
        {"", SQLValue::text("a"), SQLValue::null()},
        {"  NULL ", SQLValue::text("a"), SQLValue::null()},
        {"null", SQLValue::text("a"), SQLValue::text("null")},
        {" 42 ", SQLValue::integer(1), SQLValue::integer(42)},
        {"12x", SQLValue::integer(1), SQLValue::text("12x")},
        {"+7", SQLValue::integer(1), SQLValue::integer(7)},
        {"99999999999999999999", SQLValue::integer(1), SQLValue::text("99999999999999999999")},
        {"2.5", SQLValue::real(1), SQLValue::real(2.5)},
        {"2,5", SQLValue::real(1), SQLValue::text("2,5")},
        // Numbers that would not read back as typed go as text; the server gives them the column's type.
        {"02134", SQLValue::integer(2134), SQLValue::text("02134")},
        {"12345678901234567890.1234567890", SQLValue::real(12345678901234567890.0),
         SQLValue::text("12345678901234567890.1234567890")},
        {"1e3", SQLValue::real(1), SQLValue::text("1e3")},
        {"\u00a042\u00a0", SQLValue::integer(1), SQLValue::integer(42)},
        {"anything", blob, blob},
        {"42", SQLValue::null(), SQLValue::text("42")},
        {" kept as typed ", SQLValue::text("a"), SQLValue::text(" kept as typed ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultGridModel::parseValue(c.text, c.current), c.expected) << c.text;
    // The limit is 48 characters, the last length still edited in the cell. A line break rules
    // that out however short the text is.
    EXPECT_TRUE(ResultGridModel::editsInPlace(std::string(48, 'x')));
    EXPECT_FALSE(ResultGridModel::editsInPlace(std::string(49, 'x')));
    EXPECT_FALSE(ResultGridModel::editsInPlace("a\nb"));
}

} // namespace
} // namespace velm::ui
