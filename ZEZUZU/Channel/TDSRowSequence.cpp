/*
 * Hands out rows from one of two storages, a shared finished list or a producer fed by a live
 * stream, behind the same iterator type. A list iterator moves only its own index, so iterators
 * don't disturb each other; a stream iterator asks the producer for each row and tells it when it
 * is dropped.
 */
#include "ZEZUZU/Channel/TDSRowSequence.h"

#include <utility>

namespace zezuzu {

namespace {

std::shared_ptr<const std::vector<TDSColumn>> noColumns() {
    static const auto none = std::make_shared<const std::vector<TDSColumn>>();
    return none;
}

} // namespace

TDSRowSequence::TDSRowSequence(std::vector<TDSRow> rows, std::shared_ptr<const std::vector<TDSColumn>> columns)
    : columns_(columns        ? std::move(columns)
               : rows.empty() ? noColumns()
                              : rows.front().sharedColumns()) {
    // The rows are moved here and not in the initializer list, because choosing `columns_` may
    // still read the first row.
    storage_ = std::make_shared<const std::vector<TDSRow>>(std::move(rows));
}

TDSRowSequence::TDSRowSequence(std::shared_ptr<detail::RowStreamProducer> producer,
                               std::shared_ptr<const std::vector<TDSColumn>> columns)
    : storage_(std::make_shared<StreamHandle>(std::move(producer))),
      columns_(columns ? std::move(columns) : noColumns()) {}

TDSRowSequence::AsyncIterator TDSRowSequence::makeAsyncIterator() const {
    if (const auto* rows = std::get_if<std::shared_ptr<const std::vector<TDSRow>>>(&storage_)) {
        return AsyncIterator(AsyncIterator::RowsStorage{*rows, 0}, columns_);
    }
    const auto& producer = std::get<std::shared_ptr<StreamHandle>>(storage_)->producer;
    producer->makeIterator();
    return AsyncIterator(producer, columns_);
}

std::vector<TDSRow> TDSRowSequence::collect(std::stop_token stop) const {
    if (const auto* rows = std::get_if<std::shared_ptr<const std::vector<TDSRow>>>(&storage_)) {
        return **rows;
    }
    std::vector<TDSRow> collected;
    // If `next` throws, unwinding destroys this iterator, which tells the producer it was dropped.
    AsyncIterator iterator = makeAsyncIterator();
    while (std::optional<TDSRow> row = iterator.next(stop)) {
        collected.push_back(std::move(*row));
    }
    return collected;
}

// The source is left with an empty list storage, so its destructor doesn't report a drop for a
// producer that now belongs to this iterator. The columns are copied, which keeps the source's
// pointer non-null.
TDSRowSequence::AsyncIterator::AsyncIterator(AsyncIterator&& other) noexcept
    : storage_(std::exchange(other.storage_, RowsStorage{})), columns_(other.columns_) {}

TDSRowSequence::AsyncIterator& TDSRowSequence::AsyncIterator::operator=(AsyncIterator&& other) noexcept {
    if (this != &other) {
        release();
        storage_ = std::exchange(other.storage_, RowsStorage{});
        columns_ = other.columns_;
    }
    return *this;
}

TDSRowSequence::AsyncIterator::~AsyncIterator() {
    release();
}

void TDSRowSequence::AsyncIterator::release() {
    if (auto* producer = std::get_if<std::shared_ptr<detail::RowStreamProducer>>(&storage_)) {
        if (*producer) {
            (*producer)->iteratorDropped();
        }
    }
    storage_ = RowsStorage{};
}

std::optional<TDSRow> TDSRowSequence::AsyncIterator::next(std::stop_token stop) {
    if (auto* rows = std::get_if<RowsStorage>(&storage_)) {
        // A moved-from or released iterator holds a null list, which reads as the end.
        if (!rows->rows || rows->index >= rows->rows->size()) {
            return std::nullopt;
        }
        return (*rows->rows)[rows->index++];
    }
    return std::get<std::shared_ptr<detail::RowStreamProducer>>(storage_)->next(std::move(stop));
}

} // namespace zezuzu
