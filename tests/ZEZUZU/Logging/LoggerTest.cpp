/*
 * Checks the logging layer at both ends: metadata keys and their texts, and the events that a
 * Logger hands to its sink. CapturingLogger joins a logger to a shared vector, so each line that
 * passes the level lands there as a LogEvent for the test to inspect. The tests go from converting
 * keys to text and back, through level filtering and delayed evaluation, to merging the logger's
 * metadata with that of a single line.
 */
#include "ZEZUZU/Logging/Logger.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace zezuzu {
namespace {

using Key = TDSSQLConnection::LoggerMetadataKey;

// The order of the members matters: the sink copies the events pointer while logger is being
// initialised, so events must come first. Holding the shared pointer instead of a reference to the
// struct lets copies of the logger write to the same vector.
struct CapturingLogger {
    std::shared_ptr<std::vector<LogEvent>> events = std::make_shared<std::vector<LogEvent>>();
    Logger logger{"zezuzu.test", [events = events](const LogEvent& event) { events->push_back(event); }};
};

TEST(TDSSQLLoggingMetadata, KeysAreTheirExactTexts) {
    struct Case {
        Key key;
        std::string raw;
    };
    for (const auto& c : {Case{Key::connectionID, "tdssql_connection_id"}, Case{Key::sessionID, "tdssql_session_id"},
                          Case{Key::connectionAction, "tdssql_connection_action"}, Case{Key::error, "tdssql_error"},
                          Case{Key::warning, "tdssql_warning"}, Case{Key::message, "tdssql_message"},
                          Case{Key::userEvent, "tdssql_user_event"}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(TDSSQLConnection::rawValue(c.key), c.raw);
        EXPECT_EQ(TDSSQLConnection::loggerMetadataKey(c.raw), c.key);
        // A key hashes like its text.
        EXPECT_EQ(std::hash<Key>()(c.key), std::hash<std::string_view>()(c.raw));
    }
    // The lookup is exact: other letter case, a trailing space or the enumerator's own name finds
    // no key.
    for (const char* other : {"TDSSQL_CONNECTION_ID", "tdssql_connection_id ", "connectionID", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(TDSSQLConnection::loggerMetadataKey(other), std::nullopt);
    }
    // Equal keys collapse, so three entries leave two.
    std::unordered_set<Key> keys{Key::error, Key::error, Key::warning};
    EXPECT_EQ(keys.size(), 2u);
}

TEST(TDSSQLLoggingMetadata, HoldsValuesUnderTheKeysTexts) {
    TDSSQLLoggingMetadata metadata{{Key::connectionID, "7"}, {Key::error, "timed out"}};
    EXPECT_EQ(metadata.representation(), (LogMetadata{{"tdssql_connection_id", "7"}, {"tdssql_error", "timed out"}}));
    EXPECT_EQ(metadata.value(Key::error), "timed out");
    EXPECT_EQ(metadata.value(Key::message), std::nullopt);
    // One call per case: replace a value, add one, remove one with nullopt, and remove one that
    // was not there, which changes nothing.
    metadata.setValue(Key::error, "reset");
    metadata.setValue(Key::message, "changed database");
    metadata.setValue(Key::connectionID, std::nullopt);
    metadata.setValue(Key::warning, std::nullopt);
    EXPECT_EQ(metadata.representation(),
              (LogMetadata{{"tdssql_error", "reset"}, {"tdssql_message", "changed database"}}));
}

TEST(Logger, LinesBelowTheLevelCostNothing) {
    CapturingLogger capture;
    // Each of the three callables raises this once, so it shows whether a line that is not emitted
    // still builds its parts.
    int evaluations = 0;
    auto message = [&] {
        ++evaluations;
        return std::string("expensive");
    };
    auto metadata = [&] {
        ++evaluations;
        return TDSSQLLoggingMetadata{{Key::connectionAction, "sendQuery"}};
    };
    auto source = [&] {
        ++evaluations;
        return std::string("ZEZUZU");
    };
    capture.logger.trace(message, metadata, source);
    capture.logger.debug(message, metadata, source);
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(capture.events->empty());

    // No level has been set, so the default lets info through and stops debug. Each callable then
    // runs exactly once, giving 3.
    capture.logger.info(message, metadata, source);
    EXPECT_EQ(evaluations, 3);
    ASSERT_EQ(capture.events->size(), 1u);
    EXPECT_EQ(capture.events->at(0).message, "expensive");
    EXPECT_EQ(capture.events->at(0).source, "ZEZUZU");
}

TEST(Logger, EmitsAtEachLevelFromItsOwn) {
    const std::vector<LogLevel> levels{LogLevel::trace,   LogLevel::debug, LogLevel::info,    LogLevel::notice,
                                       LogLevel::warning, LogLevel::error, LogLevel::critical};
    for (auto threshold : levels) {
        SCOPED_TRACE(logLevelName(threshold));
        CapturingLogger capture;
        capture.logger.setLevel(threshold);
        auto& logger = capture.logger;
        // Each line's text is the name of its level, so the emitted messages can be compared
        // directly with the expected level names. A threshold of warning leaves warning, error and
        // critical.
        logger.trace("trace");
        logger.debug("debug");
        logger.info("info");
        logger.notice("notice");
        logger.warning("warning");
        logger.error("error");
        logger.critical("critical");
        std::vector<std::string> emitted, expected;
        for (const auto& event : *capture.events) {
            emitted.push_back(event.message);
            EXPECT_EQ(logLevelName(event.level), event.message);
        }
        for (auto level : levels) {
            if (level >= threshold)
                expected.emplace_back(logLevelName(level));
        }
        EXPECT_EQ(emitted, expected);
    }
}

TEST(Logger, ALineCarriesTheLoggersMetadataUnderItsOwn) {
    CapturingLogger capture;
    auto& logger = capture.logger;
    logger.setMetadataValue(Key::connectionID, "12");
    logger.setMetadataValue(Key::message, "logger's");
    EXPECT_EQ(logger.metadataValue(Key::connectionID), "12");
    EXPECT_EQ(logger.metadataValue("tdssql_connection_id"), "12");

    // Both sides set the message key, and the line's value wins; the connection id comes from the
    // logger and the error from the line alone.
    logger.error("failed", TDSSQLLoggingMetadata{{Key::message, "line's"}, {Key::error, "connectionError"}});
    // Removal affects later lines only: the event captured above keeps its metadata, and the plain
    // line carries just the connection id.
    logger.setMetadataValue(Key::message, std::nullopt);
    logger.notice("plain");

    ASSERT_EQ(capture.events->size(), 2u);
    const auto& failed = capture.events->at(0);
    EXPECT_EQ(failed.label, "zezuzu.test");
    EXPECT_EQ(failed.metadata,
              (LogMetadata{
                  {"tdssql_connection_id", "12"}, {"tdssql_error", "connectionError"}, {"tdssql_message", "line's"}}));
    // No source was passed, so none is made up, while file and line point at the call in this
    // test.
    EXPECT_EQ(failed.source, std::nullopt);
    EXPECT_NE(failed.file.find("LoggerTest.cpp"), std::string::npos);
    EXPECT_GT(failed.line, 0u);
    EXPECT_EQ(capture.events->at(1).metadata, (LogMetadata{{"tdssql_connection_id", "12"}}));

    // A copy is a logger of its own.
    Logger copy = logger;
    copy.setMetadataValue(Key::connectionID, "13");
    EXPECT_EQ(logger.metadataValue(Key::connectionID), "12");
}

} // namespace
} // namespace zezuzu
