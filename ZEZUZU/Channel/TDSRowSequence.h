#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stop_token>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "ZEZUZU/Channel/RowStreamProducer.h"
#include "ZEZUZU/Results/TDSResultSet.h"
#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu {

template <class Element> class TDSDecodedRowSequence;

// The rows of a request as its caller reads them: either a complete list, or the rows of a live
// stream as the server sends them. A complete list can be iterated any number of times; a live stream
// once, by one iterator. Reading a live stream blocks its thread until rows come; a std::stop_token
// ends the wait with TDSCancellationError and cancels the request.
class TDSRowSequence {
public:
    class AsyncIterator {
    public:
        AsyncIterator(AsyncIterator&& other) noexcept;
        AsyncIterator& operator=(AsyncIterator&& other) noexcept;
        AsyncIterator(const AsyncIterator&) = delete;
        AsyncIterator& operator=(const AsyncIterator&) = delete;
        // Dropping the iterator of a live stream before its end cancels the request.
        ~AsyncIterator();

        // The next row, or none at the end (and on every call after it). Throws the stream's error
        // after the rows that came before it, or TDSCancellationError when `stop` is triggered.
        std::optional<TDSRow> next(std::stop_token stop = {});
        // The sequence's columns, before the first row and also when no row comes.
        const std::vector<TDSColumn>& columns() const { return *columns_; }

    private:
        friend class TDSRowSequence;
        struct RowsStorage {
            std::shared_ptr<const std::vector<TDSRow>> rows;
            std::size_t index = 0;
        };
        using Storage = std::variant<RowsStorage, std::shared_ptr<detail::RowStreamProducer>>;
        AsyncIterator(Storage storage, std::shared_ptr<const std::vector<TDSColumn>> columns)
            : storage_(std::move(storage)), columns_(std::move(columns)) {}
        void release();

        Storage storage_;
        // Never null; a moved-from iterator keeps its columns.
        std::shared_ptr<const std::vector<TDSColumn>> columns_;
    };

    // `columns` describe the result set the rows belong to; without them, the first row's columns
    // (none when there is no row).
    explicit TDSRowSequence(std::vector<TDSRow> rows, std::shared_ptr<const std::vector<TDSColumn>> columns = nullptr);
    // Over the producer a live stream feeds.
    explicit TDSRowSequence(std::shared_ptr<detail::RowStreamProducer> producer,
                            std::shared_ptr<const std::vector<TDSColumn>> columns = nullptr);

    AsyncIterator makeAsyncIterator() const;
    // The columns of the result set, known before any row is read: an empty result still has them.
    // None when the request returned no result set.
    const std::vector<TDSColumn>& columns() const { return *columns_; }
    // Every remaining row in order; the first error is thrown and the rows gathered are dropped.
    std::vector<TDSRow> collect(std::stop_token stop = {}) const;

    // Every row made into an application row type, in order. The first error (of the stream, of a
    // row's conversion, or a cancellation) is thrown unchanged; a failed conversion also stops
    // consuming a live stream, which cancels its request.
    template <TDSRowDecodable T> std::vector<T> collect(std::stop_token stop = {}) const {
        if (const auto* rows = std::get_if<std::shared_ptr<const std::vector<TDSRow>>>(&storage_)) {
            return decodeRows<T>(**rows);
        }
        std::vector<T> values;
        AsyncIterator iterator = makeAsyncIterator();
        while (std::optional<TDSRow> row = iterator.next(stop)) {
            values.push_back(row->decode<T>());
        }
        return values;
    }

    // Each row's columns 0 ... n-1 as the given cell types: one type gives its value, two to five a
    // tuple. A cell that does not convert fails with an error naming this sequence as its source.
    template <TDSDecodableType... Ts>
    requires(sizeof...(Ts) >= 1 && sizeof...(Ts) <= 5) auto decode() const;

private:
    // Shared by the copies of a stream's sequence; dropping the last one before iterating stops the consumer.
    struct StreamHandle {
        explicit StreamHandle(std::shared_ptr<detail::RowStreamProducer> producer) : producer(std::move(producer)) {}
        StreamHandle(const StreamHandle&) = delete;
        StreamHandle& operator=(const StreamHandle&) = delete;
        ~StreamHandle() { producer->sequenceDropped(); }
        std::shared_ptr<detail::RowStreamProducer> producer;
    };
    using Storage = std::variant<std::shared_ptr<const std::vector<TDSRow>>, std::shared_ptr<StreamHandle>>;
    Storage storage_;
    // Never null.
    std::shared_ptr<const std::vector<TDSColumn>> columns_;
};

// A row sequence whose rows come out as typed values. A row whose conversion throws is used up: the
// error comes out of next() and the following call goes on with the next row.
template <class Element> class TDSDecodedRowSequence {
public:
    using Transform = std::function<Element(const TDSRow&)>;

    class AsyncIterator {
    public:
        std::optional<Element> next(std::stop_token stop = {}) {
            std::optional<TDSRow> row = rows_.next(stop);
            if (!row) {
                return std::nullopt;
            }
            return transform_(*row);
        }

    private:
        friend class TDSDecodedRowSequence;
        AsyncIterator(TDSRowSequence::AsyncIterator rows, Transform transform)
            : rows_(std::move(rows)), transform_(std::move(transform)) {}

        TDSRowSequence::AsyncIterator rows_;
        Transform transform_;
    };

    TDSDecodedRowSequence(TDSRowSequence rows, Transform transform)
        : rows_(std::move(rows)), transform_(std::move(transform)) {}

    AsyncIterator makeAsyncIterator() const { return AsyncIterator(rows_.makeAsyncIterator(), transform_); }

private:
    TDSRowSequence rows_;
    Transform transform_;
};

template <TDSDecodableType... Ts>
requires(sizeof...(Ts) >= 1 && sizeof...(Ts) <= 5) auto TDSRowSequence::decode() const {
    const std::source_location location = std::source_location::current();
    using Element =
        std::conditional_t<sizeof...(Ts) == 1, std::tuple_element_t<0, std::tuple<Ts...>>, std::tuple<Ts...>>;
    return TDSDecodedRowSequence<Element>(*this, [location](const TDSRow& row) -> Element {
        if constexpr (sizeof...(Ts) == 1) {
            return row.decode<Ts...>(std::int64_t{0}, location);
        } else {
            return row.decode<Ts...>(location);
        }
    });
}

} // namespace zezuzu
