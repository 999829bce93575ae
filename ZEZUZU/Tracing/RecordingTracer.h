#pragma once

#include "ZEZUZU/Tracing/Tracer.h"

#include <map>
#include <mutex>

namespace zezuzu {

// A tracer that keeps every span it started, for tests and diagnostics.
class RecordingTracer final : public Tracer {
public:
    struct RecordedSpan {
        std::string name;
        SpanKind kind = SpanKind::client;
        std::string function; // where the span was started
        // Each setAttributes call as it came.
        std::vector<SpanAttributes> attributeUpdates;
        // The what() text of each recorded error.
        std::vector<std::string> errors;
        SpanStatus status;
        int endCount = 0;

        // The attributes after every update, later values winning.
        std::map<std::string, SpanAttributeValue> attributes() const;
        // The attribute under the key, or none.
        std::optional<SpanAttributeValue> attribute(const std::string& key) const;
    };

    std::unique_ptr<Span> startSpan(std::string name, SpanKind kind, std::source_location where) override;

    // The spans started so far, in order, as they stand now.
    std::vector<RecordedSpan> spans() const;

private:
    class RecordingSpan;
    struct Storage {
        std::mutex mutex;
        std::vector<RecordedSpan> spans;
    };
    // Shared with the spans, which may outlive the tracer.
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
};

} // namespace zezuzu
