/*
 * Records spans in a shared list behind a mutex and hands out handles that write to their own
 * entry in it. A handle holds an index instead of a pointer, because starting another span may
 * reallocate the vector. Entries are appended and not removed, so an index stays valid as long as
 * the storage. Readers receive copies, which later changes to a span do not touch.
 */
#include "ZEZUZU/Tracing/RecordingTracer.h"

namespace zezuzu {

class RecordingTracer::RecordingSpan final : public Span {
public:
    RecordingSpan(std::shared_ptr<Storage> storage, std::size_t index) : storage_(std::move(storage)), index_(index) {}

    void setAttributes(SpanAttributes attributes) override {
        change([&](RecordedSpan& span) { span.attributeUpdates.push_back(std::move(attributes)); });
    }
    void recordError(const std::exception& error) override {
        change([&](RecordedSpan& span) { span.errors.emplace_back(error.what()); });
    }
    void setStatus(SpanStatus status) override {
        change([&](RecordedSpan& span) { span.status = std::move(status); });
    }
    void end() override {
        // Counted instead of flagged, so that a span ended twice can be told from one ended once.
        change([](RecordedSpan& span) { ++span.endCount; });
    }

private:
    // The entry is looked up anew under the lock at each change, so the reference passed to apply
    // must not be kept after the call.
    template <class Change> void change(Change&& apply) {
        std::lock_guard lock(storage_->mutex);
        apply(storage_->spans[index_]);
    }

    std::shared_ptr<Storage> storage_;
    std::size_t index_;
};

std::map<std::string, SpanAttributeValue> RecordingTracer::RecordedSpan::attributes() const {
    // Updates are applied oldest first: a=1 followed by a=2 and b=3 merges to a=2 and b=3.
    std::map<std::string, SpanAttributeValue> merged;
    for (const auto& update : attributeUpdates) {
        for (const auto& [key, value] : update)
            merged.insert_or_assign(key, value);
    }
    return merged;
}

std::optional<SpanAttributeValue> RecordingTracer::RecordedSpan::attribute(const std::string& key) const {
    auto merged = attributes();
    auto found = merged.find(key);
    if (found == merged.end())
        return std::nullopt;
    return found->second;
}

std::unique_ptr<Span> RecordingTracer::startSpan(std::string name, SpanKind kind, std::source_location where) {
    std::lock_guard lock(storage_->mutex);
    // The values follow the declaration order of RecordedSpan. The index below is taken under the
    // same lock, or another thread's span could be counted in between.
    storage_->spans.push_back(RecordedSpan{std::move(name), kind, where.function_name(), {}, {}, {}, 0});
    return std::make_unique<RecordingSpan>(storage_, storage_->spans.size() - 1);
}

std::vector<RecordingTracer::RecordedSpan> RecordingTracer::spans() const {
    std::lock_guard lock(storage_->mutex);
    return storage_->spans;
}

} // namespace zezuzu
