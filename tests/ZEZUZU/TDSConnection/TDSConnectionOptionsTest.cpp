/*
 * Checks how connection options turn into the SQL that a new connection runs first. The settings
 * are a set of optional fields, and sql() writes one "set" line for each field that yields one,
 * joined by newlines. startupSQL() then chooses between the caller's own SQL and those lines, or
 * gives nothing when neither has content. The tests compare exact text, so a change in wording,
 * order or spacing shows up here. No server is involved.
 */
#include "ZEZUZU/TDSConnection/TDSConnectionOptions.h"

#include <gtest/gtest.h>

namespace zezuzu {
namespace {

using Settings = TDSConnectionOptions::InitialSessionSettings;
using IsolationLevel = TDSTransactionManagerRequest::IsolationLevel;

// Settings with one field set.
template <class T, class V> Settings with(std::optional<T> Settings::*field, V value) {
    // The member pointer picks the field, and T(value) converts the argument to the field's own
    // type, so a literal such as "dmy" or -3 can be passed directly. The other fields stay unset.
    Settings settings;
    settings.*field = T(value);
    return settings;
}

// Pins what a caller gets without setting anything: a bounded connect, a single redirect, no
// handlers, and the text size as the only startup statement.
TEST(TDSConnectionOptions, DefaultsBoundTheConnectAndRaiseTheTextSize) {
    const TDSConnectionOptions options;
    EXPECT_EQ(options.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(options.routingRedirectLimit, 1);
    EXPECT_FALSE(options.tlsServerName);
    EXPECT_FALSE(options.infoMessageHandler || options.errorMessageHandler || options.envChangeHandler ||
                 options.sessionStateHandler);
    EXPECT_FALSE(options.initialSQL);
    // ASSERT, because the optional is dereferenced on the next line.
    ASSERT_TRUE(options.initialSessionSettings);
    EXPECT_EQ(options.initialSessionSettings->sql(), "set textsize 2147483647");
}

TEST(TDSConnectionOptions, StartupSQLPrefersInitialSQLWithContentOverTheSettings) {
    struct Case {
        const char* name;
        std::optional<std::string> initialSQL;
        std::optional<Settings> settings;
        std::optional<std::string> expected;
    };
    const Settings textSize = Settings::textSizeOnly();
    // Blankness only decides which source is used; the chosen text is passed on unchanged, with
    // its leading spaces and final newline. Blank SQL counts as absent, so " " without settings
    // gives no SQL at all. Settings that produce no line also give nullopt and not an empty
    // string, as with IsolationLevel::current. An empty date format is still a set field, so its
    // line appears, ending in a space.
    const Case cases[] = {
        {"defaults", std::nullopt, textSize, "set textsize 2147483647"},
        {"initial SQL replaces the settings", "SELECT 1", textSize, "SELECT 1"},
        {"initial SQL is sent untrimmed", "  SELECT 1\n", textSize, "  SELECT 1\n"},
        {"blank initial SQL falls back", "  \n\t", textSize, "set textsize 2147483647"},
        {"Unicode blanks count as blank", "\u00a0\u2028\u3000", textSize, "set textsize 2147483647"},
        {"empty initial SQL falls back", "", textSize, "set textsize 2147483647"},
        {"no settings, no SQL", std::nullopt, std::nullopt, std::nullopt},
        {"blank SQL and no settings", " ", std::nullopt, std::nullopt},
        {"settings with nothing set", std::nullopt, Settings{}, std::nullopt},
        {"only the current isolation level", std::nullopt, with(&Settings::isolationLevel, IsolationLevel::current),
         std::nullopt},
        {"a blank date format still gives a line", std::nullopt, with(&Settings::dateFormat, ""), "set dateformat "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDSConnectionOptions options;
        options.initialSQL = c.initialSQL;
        options.initialSessionSettings = c.settings;
        // Compares optionals, so nullopt and an empty string would count as different results.
        EXPECT_EQ(options.startupSQL(), c.expected);
    }
}

// cursorCloseOnCommit is the one setting the driver defaults leave unset, so it has no line here.
// Newlines stand between the lines only, with none after the last.
TEST(TDSConnectionOptions, DriverDefaultsGiveFifteenLinesInDeclarationOrder) {
    EXPECT_EQ(Settings::driverDefaults().sql(), "set ansi_nulls on\n"
                                                "set ansi_null_dflt_on on\n"
                                                "set ansi_padding on\n"
                                                "set ansi_warnings on\n"
                                                "set arithabort on\n"
                                                "set concat_null_yields_null on\n"
                                                "set datefirst 7\n"
                                                "set dateformat mdy\n"
                                                "set implicit_transactions off\n"
                                                "set language us_english\n"
                                                "set numeric_roundabort off\n"
                                                "set quoted_identifier on\n"
                                                "set textsize 2147483647\n"
                                                "set transaction isolation level read committed\n"
                                                "set xact_abort off");
}

TEST(TDSConnectionOptions, EachSettingGivesItsOwnLine) {
    // Most values are the opposite of the driver defaults, so a line with a fixed value would be
    // noticed. Numbers and names are written as given: -3 is not checked against a range, and
    // Deutsch gets no quotes. Read committed is missing here because the driver defaults above
    // cover it.
    const std::pair<Settings, std::string> cases[] = {
        {with(&Settings::ansiNulls, false), "set ansi_nulls off"},
        {with(&Settings::ansiNullDefault, false), "set ansi_null_dflt_on off"},
        {with(&Settings::ansiPadding, false), "set ansi_padding off"},
        {with(&Settings::ansiWarnings, false), "set ansi_warnings off"},
        {with(&Settings::arithAbort, false), "set arithabort off"},
        {with(&Settings::concatNullYieldsNull, false), "set concat_null_yields_null off"},
        {with(&Settings::cursorCloseOnCommit, true), "set cursor_close_on_commit on"},
        {with(&Settings::dateFirst, -3), "set datefirst -3"},
        {with(&Settings::dateFormat, "dmy"), "set dateformat dmy"},
        {with(&Settings::implicitTransactions, true), "set implicit_transactions on"},
        {with(&Settings::language, "Deutsch"), "set language Deutsch"},
        {with(&Settings::numericRoundAbort, true), "set numeric_roundabort on"},
        {with(&Settings::quotedIdentifier, false), "set quoted_identifier off"},
        {with(&Settings::textSize, 0), "set textsize 0"},
        {with(&Settings::isolationLevel, IsolationLevel::readUncommitted),
         "set transaction isolation level read uncommitted"},
        {with(&Settings::isolationLevel, IsolationLevel::repeatableRead),
         "set transaction isolation level repeatable read"},
        {with(&Settings::isolationLevel, IsolationLevel::serializable), "set transaction isolation level serializable"},
        {with(&Settings::isolationLevel, IsolationLevel::snapshot), "set transaction isolation level snapshot"},
        {with(&Settings::xactAbort, true), "set xact_abort on"},
    };
    for (const auto& [settings, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(settings.sql(), expected);
    }
    // With two fields set, the order follows the settings and the lines are joined by a single
    // newline.
    Settings two;
    two.cursorCloseOnCommit = false;
    two.xactAbort = true;
    EXPECT_EQ(two.sql(), "set cursor_close_on_commit off\nset xact_abort on");
}

TEST(TDSConnectionOptions, SettingsCompareAndHashFieldByField) {
    // Feeds the settings through Hasher as a single value, so the result depends on what their own
    // hashing includes.
    auto hashOf = [](const Settings& settings) {
        Hasher hasher;
        hasher.combine(settings);
        return hasher.finalize();
    };
    Settings changed = Settings::driverDefaults();
    // The driver defaults leave this field unset, so the change is from unset to false. Equality
    // and hash must both tell these two states apart, since only the second one produces a line.
    changed.cursorCloseOnCommit = false;
    EXPECT_EQ(Settings::driverDefaults(), Settings::driverDefaults());
    EXPECT_EQ(hashOf(Settings::driverDefaults()), hashOf(Settings::driverDefaults()));
    EXPECT_NE(changed, Settings::driverDefaults());
    // Unequal values may share a hash in general; this pair is expected to differ, which shows
    // that the field takes part in the hash.
    EXPECT_NE(hashOf(changed), hashOf(Settings::driverDefaults()));
    // The same distinction against settings with no field set: an explicit false is not the same
    // as unset.
    EXPECT_NE(with(&Settings::ansiNulls, false), Settings{});
}

} // namespace
} // namespace zezuzu
