#pragma once

#include "ZEZUZU/Logging/TDSSQLLoggingMetadata.h"

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zezuzu {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

// "trace", "debug", ...
std::string_view logLevelName(LogLevel level);

// One emitted line.
struct LogEvent {
    std::string label;
    LogLevel level = LogLevel::info;
    std::string message;
    // The line's own metadata over the logger's.
    LogMetadata metadata;
    std::optional<std::string> source;
    std::string file;
    std::string function;
    unsigned line = 0;
};

using LogSink = std::function<void(const LogEvent&)>;

// Writes "label level: message key=value ..." as one line to standard error.
void writeToStandardError(const LogEvent& event);

// A labelled logger with a level (info unless set) and metadata of its own that every line carries.
// Copies are independent loggers sharing the sink, which may be called from several threads at once.
//
// A line below the level costs one comparison: the message, metadata and source of the level methods
// may be callables, called only for a line that is emitted, so nothing is formatted for a line that
// is not.
//
//     logger.debug([&] { return "sending " + action.description(); },
//                  [&] { return TDSSQLLoggingMetadata{{Key::connectionAction, action.name()}}; });
class Logger {
public:
    explicit Logger(std::string label, LogSink sink = writeToStandardError);

    const std::string& label() const { return label_; }
    LogLevel level() const { return level_; }
    void setLevel(LogLevel level) { level_ = level; }
    bool isEnabled(LogLevel level) const { return level >= level_; }

    const LogMetadata& metadata() const { return metadata_; }
    std::optional<std::string> metadataValue(std::string_view key) const;
    std::optional<std::string> metadataValue(TDSSQLConnection::LoggerMetadataKey key) const;
    // None removes the entry.
    void setMetadataValue(std::string_view key, std::optional<std::string> value);
    void setMetadataValue(TDSSQLConnection::LoggerMetadataKey key, std::optional<std::string> value);

#define ZEZUZU_LOG_LEVEL_METHOD(name)                                                                                  \
    template <class Message, class Metadata = TDSSQLLoggingMetadata, class Source = std::optional<std::string>>        \
    void name(Message&& message, Metadata&& metadata = Metadata(), Source&& source = Source(),                          \
              std::source_location where = std::source_location::current()) const {                                    \
        log(LogLevel::name, std::forward<Message>(message), std::forward<Metadata>(metadata),                          \
            std::forward<Source>(source), where);                                                                      \
    }
    ZEZUZU_LOG_LEVEL_METHOD(trace)
    ZEZUZU_LOG_LEVEL_METHOD(debug)
    ZEZUZU_LOG_LEVEL_METHOD(info)
    ZEZUZU_LOG_LEVEL_METHOD(notice)
    ZEZUZU_LOG_LEVEL_METHOD(warning)
    ZEZUZU_LOG_LEVEL_METHOD(error)
    ZEZUZU_LOG_LEVEL_METHOD(critical)
#undef ZEZUZU_LOG_LEVEL_METHOD

    template <class Message, class Metadata, class Source>
    void log(LogLevel level, Message&& message, Metadata&& metadata, Source&& source,
             std::source_location where) const {
        if (!isEnabled(level))
            return;
        emit(level, std::string(evaluated(std::forward<Message>(message))),
             metadataOf(evaluated(std::forward<Metadata>(metadata))),
             std::optional<std::string>(evaluated(std::forward<Source>(source))), where);
    }

    // A line from parts already evaluated; below the level it is dropped.
    void emit(LogLevel level, std::string message, LogMetadata metadata, std::optional<std::string> source,
              std::source_location where) const;

private:
    // A callable is called for its value; anything else is the value.
    template <class Value> static decltype(auto) evaluated(Value&& value) {
        if constexpr (std::is_invocable_v<Value&>)
            return value();
        else
            return std::forward<Value>(value);
    }
    static LogMetadata metadataOf(const TDSSQLLoggingMetadata& metadata) {
        return metadata.representation();
    }
    static LogMetadata metadataOf(LogMetadata metadata) {
        return metadata;
    }

    std::string label_;
    LogLevel level_ = LogLevel::info;
    LogMetadata metadata_;
    std::shared_ptr<const LogSink> sink_;
};

} // namespace zezuzu
