/*
 * Turns the session options of a connect into the SQL text sent after login. A small line builder
 * gives one "set" line for each setting that holds a value, in the fixed order of the calls in
 * sql(), and startupSQL() chooses between the caller's own SQL and that text. The fields are
 * listed by hand both in sql() and in hash(), so a new setting has to be added to both, while
 * equality picks it up by itself.
 */
#include "ZEZUZU/TDSConnection/TDSConnectionOptions.h"

#include <vector>

#include "ZEZUZU/TDSConnection/WhiteSpace.h"

namespace zezuzu {

namespace {

using IsolationLevel = TDSTransactionManagerRequest::IsolationLevel;

// The name is spliced in as it stands, so snapshot becomes "set transaction isolation level
// snapshot". No name means no line.
std::optional<std::string> isolationLevelName(IsolationLevel level) {
    switch (level) {
    case IsolationLevel::current:
        return std::nullopt;
    case IsolationLevel::readUncommitted:
        return "read uncommitted";
    case IsolationLevel::readCommitted:
        return "read committed";
    case IsolationLevel::repeatableRead:
        return "repeatable read";
    case IsolationLevel::serializable:
        return "serializable";
    case IsolationLevel::snapshot:
        return "snapshot";
    }
    // Reached for a value outside the enumerators, such as one cast from an integer.
    return std::nullopt;
}

// Overloads pick the format by the type of the optional: on/off for a bool, digits for an integer,
// the bare text for a string.
class SettingLines {
public:
    void add(const char* option, const std::optional<bool>& value) {
        if (value)
            append(std::string("set ") + option + (*value ? " on" : " off"));
    }
    void add(const char* option, const std::optional<std::int64_t>& value) {
        if (value)
            append(std::string("set ") + option + " " + std::to_string(*value));
    }
    void add(const char* option, const std::optional<std::string>& value) {
        if (value)
            append(std::string("set ") + option + " " + *value);
    }
    // Moves the text out, hence callable just on an rvalue: the builder is spent afterwards.
    std::string text() && { return std::move(text_); }

private:
    void append(const std::string& line) {
        // The separator goes before every line but the first, so the text has no trailing line
        // feed.
        if (!text_.empty())
            text_ += '\n';
        text_ += line;
    }
    std::string text_;
};

} // namespace

// cursorCloseOnCommit stays unset, so sql() gives 15 lines for the 16 fields and the server keeps
// its own value for that one.
TDSConnectionOptions::InitialSessionSettings TDSConnectionOptions::InitialSessionSettings::driverDefaults() {
    InitialSessionSettings settings;
    settings.ansiNulls = true;
    settings.ansiNullDefault = true;
    settings.ansiPadding = true;
    settings.ansiWarnings = true;
    settings.arithAbort = true;
    settings.concatNullYieldsNull = true;
    settings.dateFirst = 7;
    settings.dateFormat = "mdy";
    settings.implicitTransactions = false;
    settings.language = "us_english";
    settings.numericRoundAbort = false;
    settings.quotedIdentifier = true;
    settings.textSize = 2147483647;
    settings.isolationLevel = IsolationLevel::readCommitted;
    settings.xactAbort = false;
    return settings;
}

TDSConnectionOptions::InitialSessionSettings TDSConnectionOptions::InitialSessionSettings::textSizeOnly() {
    InitialSessionSettings settings;
    settings.textSize = 2147483647;
    return settings;
}

std::string TDSConnectionOptions::InitialSessionSettings::sql() const {
    SettingLines lines;
    lines.add("ansi_nulls", ansiNulls);
    lines.add("ansi_null_dflt_on", ansiNullDefault);
    lines.add("ansi_padding", ansiPadding);
    lines.add("ansi_warnings", ansiWarnings);
    lines.add("arithabort", arithAbort);
    lines.add("concat_null_yields_null", concatNullYieldsNull);
    lines.add("cursor_close_on_commit", cursorCloseOnCommit);
    lines.add("datefirst", dateFirst);
    lines.add("dateformat", dateFormat);
    lines.add("implicit_transactions", implicitTransactions);
    lines.add("language", language);
    lines.add("numeric_roundabort", numericRoundAbort);
    lines.add("quoted_identifier", quotedIdentifier);
    lines.add("textsize", textSize);
    // Two cases give no line here: the field is unset, or it is `current`, for which the name is
    // empty.
    lines.add("transaction isolation level",
              isolationLevel ? isolationLevelName(*isolationLevel) : std::optional<std::string>());
    lines.add("xact_abort", xactAbort);
    return std::move(lines).text();
}

// Covers the same fields as the defaulted equality, so equal settings hash alike.
void TDSConnectionOptions::InitialSessionSettings::hash(Hasher& hasher) const {
    hasher.combine(std::tie(ansiNulls, ansiNullDefault, ansiPadding, ansiWarnings, arithAbort, concatNullYieldsNull,
                            cursorCloseOnCommit, dateFirst, dateFormat, implicitTransactions, language,
                            numericRoundAbort, quotedIdentifier, textSize, isolationLevel, xactAbort));
}

// With initialSQL of two spaces and the default settings, the result is "set textsize 2147483647".
std::optional<std::string> TDSConnectionOptions::startupSQL() const {
    if (initialSQL && !detail::isBlank(*initialSQL))
        return initialSQL;
    if (initialSessionSettings) {
        std::string settings = initialSessionSettings->sql();
        // Settings with no field set, or with just the isolation level `current`, give an empty
        // text; none is returned then instead of an empty batch.
        if (!detail::isBlank(settings))
            return settings;
    }
    return std::nullopt;
}

} // namespace zezuzu
