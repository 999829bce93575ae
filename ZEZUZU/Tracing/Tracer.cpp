/*
 * Holds the process-wide tracer and the do-nothing tracer it starts with. Reading and installing
 * take the same mutex and pass shared ownership, so a tracer fetched earlier stays alive after
 * another is installed.
 */
#include "ZEZUZU/Tracing/Tracer.h"

#include <mutex>

namespace zezuzu {
namespace {

class NoOpSpan final : public Span {
public:
    void setAttributes(SpanAttributes) override {}
    void recordError(const std::exception&) override {}
    void setStatus(SpanStatus) override {}
    void end() override {}
};

struct InstalledTracer {
    std::mutex mutex;
    std::shared_ptr<Tracer> tracer = std::make_shared<NoOpTracer>();
};

InstalledTracer& installed() {
    // Built on first use, so static initialisers in other source files can call in whatever order
    // they run.
    static InstalledTracer installed;
    return installed;
}

} // namespace

std::unique_ptr<Span> NoOpTracer::startSpan(std::string, SpanKind, std::source_location) {
    return std::make_unique<NoOpSpan>();
}

std::shared_ptr<Tracer> processTracer() {
    std::lock_guard lock(installed().mutex);
    return installed().tracer;
}

void installProcessTracer(std::shared_ptr<Tracer> tracer) {
    // Null restores the do-nothing tracer, which keeps processTracer() from returning null.
    if (!tracer)
        tracer = std::make_shared<NoOpTracer>();
    std::lock_guard lock(installed().mutex);
    installed().tracer = std::move(tracer);
}

} // namespace zezuzu
