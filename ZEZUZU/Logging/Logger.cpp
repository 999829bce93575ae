/*
 * Filters log lines by level, merges the logger's metadata into each line and hands the result to
 * a sink as one LogEvent. The level methods evaluate their arguments and then call emit, which can
 * also be called directly. Label, level and metadata belong to each logger, while copies share one
 * constant sink.
 */
#include "ZEZUZU/Logging/Logger.h"

#include <cstdio>

namespace zezuzu {

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return "trace";
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::warning:
        return "warning";
    case LogLevel::error:
        return "error";
    case LogLevel::critical:
        break;
    }
    // Shared by critical and any value outside the enumerators, so every path returns a name.
    return "critical";
}

// Label "db", level info, message "open" and metadata a=1 give "db info: open a=1" and a newline.
void writeToStandardError(const LogEvent& event) {
    std::string line = event.label + " " + std::string(logLevelName(event.level)) + ": " + event.message;
    for (const auto& [key, value] : event.metadata)
        line += " " + key + "=" + value;
    line += "\n";
    // One write per line, so lines from several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

Logger::Logger(std::string label, LogSink sink)
    : label_(std::move(label)), sink_(std::make_shared<const LogSink>(std::move(sink))) {}

std::optional<std::string> Logger::metadataValue(std::string_view key) const {
    auto found = metadata_.find(std::string(key));
    if (found == metadata_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> Logger::metadataValue(TDSSQLConnection::LoggerMetadataKey key) const {
    return metadataValue(TDSSQLConnection::rawValue(key));
}

// An empty string is a value and is stored; only nullopt erases, and erasing an absent key does
// nothing.
void Logger::setMetadataValue(std::string_view key, std::optional<std::string> value) {
    if (value)
        metadata_.insert_or_assign(std::string(key), std::move(*value));
    else
        metadata_.erase(std::string(key));
}

// Goes through the raw name, so both overloads reach the same entry.
void Logger::setMetadataValue(TDSSQLConnection::LoggerMetadataKey key, std::optional<std::string> value) {
    setMetadataValue(TDSSQLConnection::rawValue(key), std::move(value));
}

void Logger::emit(LogLevel level, std::string message, LogMetadata metadata, std::optional<std::string> source,
                  std::source_location where) const {
    // The level is tested again because direct callers have not passed the check in log. An empty
    // sink drops the line, since calling an empty std::function would throw.
    if (!isEnabled(level) || !*sink_)
        return;
    // The line's own entries win over the logger's.
    metadata.insert(metadata_.begin(), metadata_.end());
    (*sink_)(LogEvent{label_, level, std::move(message), std::move(metadata), std::move(source), where.file_name(),
                      where.function_name(), where.line()});
}

} // namespace zezuzu
