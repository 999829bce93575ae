#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zezuzu {

// A small distributed-tracing interface: a tracer starts spans, a span takes attributes, errors and
// a status and is ended once. An application plugs its tracing system in by implementing Tracer;
// the library's default does nothing.

using SpanAttributeValue = std::variant<std::string, std::int64_t>;
// Attributes in the order they are set; a later value under the same key replaces an earlier one.
using SpanAttributes = std::vector<std::pair<std::string, SpanAttributeValue>>;

enum class SpanKind { client };
enum class SpanStatusCode { unset, ok, error };

struct SpanStatus {
    SpanStatusCode code = SpanStatusCode::unset;
    std::optional<std::string> message;
    friend bool operator==(const SpanStatus&, const SpanStatus&) = default;
};

// One traced operation. Owned by the code that started it; may be handed between threads but is
// used by one thread at a time.
class Span {
public:
    virtual ~Span() = default;
    // One update: the attributes are applied together, in order.
    virtual void setAttributes(SpanAttributes attributes) = 0;
    virtual void recordError(const std::exception& error) = 0;
    virtual void setStatus(SpanStatus status) = 0;
    // Called once, after the last change.
    virtual void end() = 0;
};

// Starts spans as children of the calling thread's current tracing context (the top level when
// there is none), at the time of the tracer's own clock. Called from any thread.
class Tracer {
public:
    virtual ~Tracer() = default;
    virtual std::unique_ptr<Span> startSpan(std::string name, SpanKind kind, std::source_location where) = 0;
};

// A tracer whose spans do nothing.
class NoOpTracer final : public Tracer {
public:
    std::unique_ptr<Span> startSpan(std::string name, SpanKind kind, std::source_location where) override;
};

// The process-wide tracer: a NoOpTracer until the application installs its own. Taken by value
// when something is configured, so installing another tracer later leaves that configuration alone.
std::shared_ptr<Tracer> processTracer();
void installProcessTracer(std::shared_ptr<Tracer> tracer);

} // namespace zezuzu
