#pragma once

#include "Model/SQLValue.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

using SQLRow = std::vector<SQLValue>;

namespace detail {

// Memory for result storage, from operator new and left uninitialised. Blocks of 2 MiB and more are
// aligned to 2 MiB and offered for transparent huge pages; `size` comes back rounded up to a multiple.
// A block goes back with the size it was asked for or the rounded one.
std::uint8_t* allocateBlock(std::size_t& size);
void releaseBlock(std::uint8_t* block, std::size_t size) noexcept;

// Lets a vector that grows to megabytes take its memory as such blocks.
template <typename T> struct BlockAllocator {
    using value_type = T;
    BlockAllocator() noexcept = default;
    template <typename U> BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        std::size_t size = count * sizeof(T);
        return reinterpret_cast<T*>(allocateBlock(size));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        releaseBlock(reinterpret_cast<std::uint8_t*>(block), count * sizeof(T));
    }
    friend bool operator==(const BlockAllocator&, const BlockAllocator&) noexcept { return true; }
};

} // namespace detail

// One cell of a ResultRows, read in place. It reads like an SQLValue and compares by SQLValue's
// rules. A view lives as long as its row: moving the ResultRows or appending rows to it keeps it
// valid; clear(), assignment and destruction end it. A default view reads as null.
class CellView {
public:
    CellView() noexcept;

    SQLValue::Case valueCase() const noexcept { return static_cast<SQLValue::Case>(cell_[0] & caseMask); }
    bool isNull() const noexcept { return valueCase() == SQLValue::Case::null; }

    // Payload access; a case other than the cell's reads as 0, 0.0 or empty.
    std::int64_t integerValue() const noexcept;
    double realValue() const noexcept;
    std::string_view textValue() const noexcept;
    std::span<const std::uint8_t> blobValue() const noexcept;

    // The same text as SQLValue::displayText.
    std::string displayText() const;
    // An owning copy.
    SQLValue toValue() const;

    friend bool operator==(const CellView& a, const CellView& b);
    friend bool operator==(const CellView& a, const SQLValue& b);

private:
    friend class RowView;
    friend class ResultRows;
    static constexpr std::uint8_t caseMask = 0x07;

    explicit CellView(const std::uint8_t* cell) noexcept : cell_(cell) {}
    detail::ValueParts parts() const noexcept;
    std::string_view bytes() const noexcept;
    std::size_t encodedSize() const noexcept;

    const std::uint8_t* cell_;
};

// One row of a ResultRows: its cells in column order. Lives as long as the cells it shows.
class RowView {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CellView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CellView;

        iterator() noexcept = default;
        CellView operator*() const noexcept { return CellView(cell_); }
        iterator& operator++() noexcept;
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.index_ == b.index_; }

    private:
        friend class RowView;
        iterator(const std::uint8_t* cell, std::size_t index) noexcept : cell_(cell), index_(index) {}
        const std::uint8_t* cell_ = nullptr;
        std::size_t index_ = 0;
    };
    using const_iterator = iterator;
    using value_type = CellView;

    RowView() noexcept = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    CellView operator[](std::size_t column) const noexcept;
    // Throws std::out_of_range past the last column.
    CellView at(std::size_t column) const;
    CellView front() const noexcept { return (*this)[0]; }
    CellView back() const noexcept { return (*this)[size_ - 1]; }
    iterator begin() const noexcept { return iterator(cells_, 0); }
    iterator end() const noexcept { return iterator(nullptr, size_); }

    SQLRow toValues() const;

    friend bool operator==(const RowView& a, const RowView& b);
    friend bool operator==(const RowView& a, const SQLRow& b);

private:
    friend class ResultRows;
    RowView(const std::uint8_t* cells, std::size_t size, const std::uint8_t* checkpoints) noexcept
        : cells_(cells), size_(size), checkpoints_(checkpoints) {}

    const std::uint8_t* cells_ = nullptr;
    std::size_t size_ = 0;
    const std::uint8_t* checkpoints_ = nullptr; // wide rows: where every 16th cell begins
};

// The rows of one result, stored densely: each row's cells are encoded one after another (a tag
// byte, a length where needed, the payload) in a few large blocks, and a row is found by its offset.
// A cell costs its payload plus one or two bytes; a row about five more.
//
// Built row by row: append each cell, then finishRow(). Bytes of finished rows never move, so views
// of them stay valid while later rows are appended and when the whole ResultRows is moved. Rows may
// differ in their number of cells. Not synchronised: one thread builds, and reads only after.
class ResultRows {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RowView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RowView;

        iterator() noexcept = default;
        RowView operator*() const noexcept { return rows_->rowIn(row_, chunk_); }
        iterator& operator++() noexcept;
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.row_ == b.row_; }

    private:
        friend class ResultRows;
        iterator(const ResultRows* rows, std::size_t row, std::size_t chunk) noexcept
            : rows_(rows), row_(row), chunk_(chunk) {}
        const ResultRows* rows_ = nullptr;
        std::size_t row_ = 0;
        std::size_t chunk_ = 0;
    };
    using const_iterator = iterator;
    using value_type = RowView;

    ResultRows() noexcept;
    ResultRows(std::initializer_list<SQLRow> rows);
    ResultRows(const ResultRows& other);
    ResultRows(ResultRows&& other) noexcept;
    ResultRows& operator=(const ResultRows& other);
    ResultRows& operator=(ResultRows&& other) noexcept;
    ~ResultRows();

    std::size_t size() const noexcept { return rowOffsets_.size(); }
    bool empty() const noexcept { return rowOffsets_.empty(); }
    RowView operator[](std::size_t row) const noexcept;
    // Throws std::out_of_range past the last row.
    RowView at(std::size_t row) const;
    RowView front() const noexcept { return (*this)[0]; }
    RowView back() const noexcept { return (*this)[size() - 1]; }
    CellView cell(std::size_t row, std::size_t column) const noexcept { return (*this)[row][column]; }
    iterator begin() const noexcept { return iterator(this, 0, 0); }
    iterator end() const noexcept { return iterator(this, size(), 0); }

    // Room for up to `rowLimit` row offsets (at most 262,144, 1 MiB), taken before the first row so a
    // long result copies its index less while growing. A hint: pages no row reaches stay untouched.
    void reserve(std::int64_t rowLimit);

    // Building. The cells appended since the last finishRow() are the next row; they are not
    // visible (size() does not count them) until it is finished.
    void appendNull();
    void appendInteger(std::int64_t value);
    void appendReal(double value);
    void appendText(std::string_view text);
    void appendBlob(std::span<const std::uint8_t> bytes);
    void append(const SQLValue& value);
    void append(const CellView& cell);
    void finishRow();
    // Appends the cells and finishes the row.
    void push_back(const SQLRow& row);
    void push_back(const RowView& row);

    // Drops every row, the unfinished one too, and gives the memory back.
    void clear() noexcept;

    friend bool operator==(const ResultRows& a, const ResultRows& b);
    friend bool operator==(const ResultRows& a, const std::vector<SQLRow>& b);

private:
    struct FreeBytes {
        std::size_t size; // as allocateBlock gave it (value-initialised in an empty pointer)
        void operator()(std::uint8_t* bytes) const noexcept { detail::releaseBlock(bytes, size); }
    };
    struct Chunk {
        std::unique_ptr<std::uint8_t[], FreeBytes> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;     // finished rows, then the unfinished one
        std::size_t firstRow = 0; // the first row whose bytes begin here
    };

    static Chunk newChunk(std::size_t capacity, std::size_t firstRow);
    RowView rowIn(std::size_t row, std::size_t chunk) const noexcept;
    std::size_t chunkOf(std::size_t row) const noexcept;
    // Room for `count` more bytes of the unfinished row, which moves to a new block when the
    // current one is full. Returns where they go.
    std::uint8_t* room(std::size_t count);
    void beginCell();
    void appendBytes(SQLValue::Case valueCase, const void* data, std::size_t size);

    std::vector<Chunk> chunks_;
    std::vector<std::uint32_t, detail::BlockAllocator<std::uint32_t>> rowOffsets_; // where each row begins in its chunk
    // The unfinished row.
    bool rowOpen_ = false;
    std::size_t rowStart_ = 0; // within the last chunk
    std::size_t rowCells_ = 0;
    std::vector<std::uint64_t> rowCheckpoints_; // offsets of cells 16, 32, ... from the first cell
};

} // namespace velm
