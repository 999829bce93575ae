#include "Model/ResultRows.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velm {
namespace {

// A cell is a tag byte, then its payload. The tag's low three bits hold the case; the high five a
// size field:
//   integer  the payload's byte count (0..8), little-endian two's complement, sign-extended
//   real     8 bytes
//   text, blob  0..28: the length itself; 29, 30, 31: a 1-, 2- or 8-byte length follows
//   null     nothing
constexpr unsigned sizeShift = 3;
constexpr std::size_t inlineLength = 28;
constexpr std::uint8_t length8 = 29, length16 = 30, length64 = 31;

// A row is a header, then its cells. Rows of up to 32 cells have a one-byte header holding the count.
// Wider ones have 0xFF, the count (4 bytes) and where every 16th cell begins (8 bytes each), so a
// cell is found by walking at most 15 others.
constexpr std::size_t narrowRowCells = 32;
constexpr std::size_t checkpointStride = 16;
constexpr std::uint8_t wideRow = 0xFF;

// Blocks grow from 4 KiB to 2 MiB, so a small page stays small and a large one takes few blocks.
constexpr std::size_t firstChunkSize = std::size_t{4} << 10;
constexpr std::size_t hugePageSize = std::size_t{2} << 20;
constexpr std::size_t largestChunkSize = hugePageSize;

// A reservation stays below the size that would take a huge page, which a page of one row would then
// hold whole: a script of many statements keeps a page for each. Past it the index grows by doubling,
// which copies 4 bytes a row.
constexpr std::int64_t reserveCap = std::int64_t{1} << 18;

std::uint8_t tag(SQLValue::Case valueCase, std::size_t sizeField) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(valueCase) | (sizeField << sizeShift));
}

template <typename T> T readUnaligned(const std::uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The fewest bytes that hold `value` once sign-extended.
std::size_t integerWidth(std::int64_t value) noexcept {
    std::size_t width = 0;
    while (width < 8) {
        unsigned bits = static_cast<unsigned>(width) * 8;
        std::int64_t low = width == 0 ? 0 : -(std::int64_t{1} << (bits - 1));
        std::int64_t high = width == 0 ? 0 : (std::int64_t{1} << (bits - 1)) - 1;
        if (value >= low && value <= high)
            break;
        ++width;
    }
    return width;
}

std::size_t lengthFieldBytes(std::size_t length) noexcept {
    if (length <= inlineLength)
        return 0;
    if (length <= 0xFF)
        return 1;
    if (length <= 0xFFFF)
        return 2;
    return 8;
}

const std::uint8_t nullCell = static_cast<std::uint8_t>(SQLValue::Case::null);

// Blocks of 2 MiB and more start at a 2 MiB boundary and are offered to the kernel for transparent
// huge pages. Filling millions of rows into 4 KiB pages costs a fault for every page, which on
// virtual machines takes longer than decoding the rows. The block is cut from a larger allocation
// whose start is kept just before it; operator new keeps every block under the program's own
// allocation rules (and failures).
std::uint8_t* allocateHugeBlock(std::size_t size) {
    constexpr std::size_t header = sizeof(void*);
    void* raw = ::operator new(size + hugePageSize + header);
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = (start + header + hugePageSize - 1) & ~(hugePageSize - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - header), &raw, header);
    // Only a hint: without huge pages the block works the same.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

void releaseHugeBlock(std::uint8_t* block) noexcept {
    void* raw = nullptr;
    std::memcpy(&raw, block - sizeof(void*), sizeof(void*));
    ::operator delete(raw);
}

std::size_t roundedBlockSize(std::size_t size) {
    return size >= hugePageSize ? (size + hugePageSize - 1) / hugePageSize * hugePageSize : size;
}

} // namespace

// ---- CellView

CellView::CellView() noexcept : cell_(&nullCell) {}

std::size_t CellView::encodedSize() const noexcept {
    std::size_t field = cell_[0] >> sizeShift;
    switch (valueCase()) {
    case SQLValue::Case::integer:
        return 1 + field;
    case SQLValue::Case::real:
        return 1 + sizeof(double);
    case SQLValue::Case::text:
    case SQLValue::Case::blob: {
        std::string_view payload = bytes();
        return static_cast<std::size_t>(payload.data() - reinterpret_cast<const char*>(cell_)) + payload.size();
    }
    case SQLValue::Case::null:
        break;
    }
    return 1;
}

std::string_view CellView::bytes() const noexcept {
    std::size_t field = cell_[0] >> sizeShift;
    const auto* data = reinterpret_cast<const char*>(cell_ + 1);
    switch (field) {
    case length8:
        return {data + 1, cell_[1]};
    case length16:
        return {data + 2, readUnaligned<std::uint16_t>(cell_ + 1)};
    case length64:
        return {data + 8, static_cast<std::size_t>(readUnaligned<std::uint64_t>(cell_ + 1))};
    default:
        return {data, field};
    }
}

std::int64_t CellView::integerValue() const noexcept {
    if (valueCase() != SQLValue::Case::integer)
        return 0;
    std::size_t width = cell_[0] >> sizeShift;
    if (width == 0)
        return 0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, cell_ + 1, width); // little-endian host
    unsigned unused = static_cast<unsigned>(8 - width) * 8;
    return static_cast<std::int64_t>(raw << unused) >> unused;
}

double CellView::realValue() const noexcept {
    return valueCase() == SQLValue::Case::real ? readUnaligned<double>(cell_ + 1) : 0.0;
}

std::string_view CellView::textValue() const noexcept {
    auto c = valueCase();
    return c == SQLValue::Case::text || c == SQLValue::Case::blob ? bytes() : std::string_view();
}

std::span<const std::uint8_t> CellView::blobValue() const noexcept {
    std::string_view payload = textValue();
    return {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()};
}

detail::ValueParts CellView::parts() const noexcept {
    return detail::ValueParts{valueCase(), integerValue(), realValue(), textValue()};
}

std::string CellView::displayText() const {
    return detail::displayText(parts());
}

SQLValue CellView::toValue() const {
    switch (valueCase()) {
    case SQLValue::Case::integer:
        return SQLValue::integer(integerValue());
    case SQLValue::Case::real:
        return SQLValue::real(realValue());
    case SQLValue::Case::text:
        return SQLValue::text(textValue());
    case SQLValue::Case::blob:
        return SQLValue::blob(blobValue());
    case SQLValue::Case::null:
        break;
    }
    return SQLValue::null();
}

bool operator==(const CellView& a, const CellView& b) {
    return detail::equal(a.parts(), b.parts());
}

bool operator==(const CellView& a, const SQLValue& b) {
    return detail::equal(a.parts(), detail::partsOf(b));
}

// ---- RowView

RowView::iterator& RowView::iterator::operator++() noexcept {
    cell_ += CellView(cell_).encodedSize();
    ++index_;
    return *this;
}

CellView RowView::operator[](std::size_t column) const noexcept {
    assert(column < size_);
    const std::uint8_t* cell = cells_;
    std::size_t walk = column;
    if (checkpoints_ && column >= checkpointStride) {
        std::size_t checkpoint = column / checkpointStride - 1;
        cell = cells_ + readUnaligned<std::uint64_t>(checkpoints_ + checkpoint * sizeof(std::uint64_t));
        walk = column % checkpointStride;
    }
    for (; walk > 0; --walk)
        cell += CellView(cell).encodedSize();
    return CellView(cell);
}

CellView RowView::at(std::size_t column) const {
    if (column >= size_)
        throw std::out_of_range("column " + std::to_string(column) + " of a row of " + std::to_string(size_));
    return (*this)[column];
}

SQLRow RowView::toValues() const {
    SQLRow values;
    values.reserve(size_);
    for (CellView cell : *this)
        values.push_back(cell.toValue());
    return values;
}

bool operator==(const RowView& a, const RowView& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const RowView& a, const SQLRow& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- ResultRows

namespace detail {

std::uint8_t* allocateBlock(std::size_t& size) {
    size = roundedBlockSize(std::max<std::size_t>(size, 1));
    if (size >= hugePageSize)
        return allocateHugeBlock(size);
    return static_cast<std::uint8_t*>(::operator new(size));
}

void releaseBlock(std::uint8_t* block, std::size_t size) noexcept {
    if (!block)
        return;
    if (roundedBlockSize(std::max<std::size_t>(size, 1)) >= hugePageSize)
        releaseHugeBlock(block);
    else
        ::operator delete(block);
}

} // namespace detail

ResultRows::Chunk ResultRows::newChunk(std::size_t capacity, std::size_t firstRow) {
    Chunk chunk;
    std::uint8_t* bytes = detail::allocateBlock(capacity);
    chunk.bytes = std::unique_ptr<std::uint8_t[], FreeBytes>(bytes, FreeBytes{capacity});
    chunk.capacity = capacity;
    chunk.firstRow = firstRow;
    return chunk;
}

ResultRows::ResultRows() noexcept = default;

ResultRows::ResultRows(std::initializer_list<SQLRow> rows) {
    for (const SQLRow& row : rows)
        push_back(row);
}

ResultRows::ResultRows(const ResultRows& other)
    : rowOffsets_(other.rowOffsets_), rowOpen_(other.rowOpen_), rowStart_(other.rowStart_), rowCells_(other.rowCells_),
      rowCheckpoints_(other.rowCheckpoints_) {
    chunks_.reserve(other.chunks_.size());
    for (const Chunk& chunk : other.chunks_) {
        Chunk copy = newChunk(std::max<std::size_t>(chunk.used, 1), chunk.firstRow);
        std::memcpy(copy.bytes.get(), chunk.bytes.get(), chunk.used);
        copy.used = chunk.used;
        chunks_.push_back(std::move(copy));
    }
}

ResultRows::ResultRows(ResultRows&& other) noexcept
    : chunks_(std::move(other.chunks_)), rowOffsets_(std::move(other.rowOffsets_)), rowOpen_(other.rowOpen_),
      rowStart_(other.rowStart_), rowCells_(other.rowCells_), rowCheckpoints_(std::move(other.rowCheckpoints_)) {
    other.clear();
}

ResultRows& ResultRows::operator=(const ResultRows& other) {
    if (this != &other) {
        ResultRows copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ResultRows& ResultRows::operator=(ResultRows&& other) noexcept {
    if (this != &other) {
        chunks_ = std::move(other.chunks_);
        rowOffsets_ = std::move(other.rowOffsets_);
        rowOpen_ = other.rowOpen_;
        rowStart_ = other.rowStart_;
        rowCells_ = other.rowCells_;
        rowCheckpoints_ = std::move(other.rowCheckpoints_);
        other.clear();
    }
    return *this;
}

ResultRows::~ResultRows() = default;

void ResultRows::clear() noexcept {
    chunks_ = std::vector<Chunk>();
    rowOffsets_ = decltype(rowOffsets_)();
    rowOpen_ = false;
    rowStart_ = 0;
    rowCells_ = 0;
    rowCheckpoints_ = std::vector<std::uint64_t>();
}

void ResultRows::reserve(std::int64_t rowLimit) {
    rowOffsets_.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(rowLimit, 1, reserveCap)));
}

std::size_t ResultRows::chunkOf(std::size_t row) const noexcept {
    // Every block but the last holds at least one finished row, so the last block whose first row is
    // at most `row` holds it.
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), row,
                                  [](std::size_t r, const Chunk& chunk) { return r < chunk.firstRow; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

RowView ResultRows::rowIn(std::size_t row, std::size_t chunk) const noexcept {
    const std::uint8_t* header = chunks_[chunk].bytes.get() + rowOffsets_[row];
    if (header[0] != wideRow)
        return RowView(header + 1, header[0], nullptr);
    std::size_t count = readUnaligned<std::uint32_t>(header + 1);
    const std::uint8_t* checkpoints = header + 1 + sizeof(std::uint32_t);
    std::size_t checkpointCount = (count - 1) / checkpointStride;
    return RowView(checkpoints + checkpointCount * sizeof(std::uint64_t), count, checkpoints);
}

RowView ResultRows::operator[](std::size_t row) const noexcept {
    assert(row < size());
    return rowIn(row, chunkOf(row));
}

RowView ResultRows::at(std::size_t row) const {
    if (row >= size())
        throw std::out_of_range("row " + std::to_string(row) + " of " + std::to_string(size()));
    return (*this)[row];
}

ResultRows::iterator& ResultRows::iterator::operator++() noexcept {
    ++row_;
    while (chunk_ + 1 < rows_->chunks_.size() && rows_->chunks_[chunk_ + 1].firstRow <= row_)
        ++chunk_;
    return *this;
}

std::uint8_t* ResultRows::room(std::size_t count) {
    if (!chunks_.empty()) {
        Chunk& last = chunks_.back();
        if (last.capacity - last.used >= count) {
            std::uint8_t* at = last.bytes.get() + last.used;
            last.used += count;
            return at;
        }
    }
    // The unfinished row moves whole to a fresh block; finished rows stay where they are.
    std::size_t partial = rowOpen_ ? chunks_.back().used - rowStart_ : 0;
    std::size_t grown = std::min(largestChunkSize, firstChunkSize << std::min<std::size_t>(chunks_.size(), 20));
    Chunk fresh = newChunk(std::max(grown, partial + count), size());
    if (partial > 0)
        std::memcpy(fresh.bytes.get(), chunks_.back().bytes.get() + rowStart_, partial);
    fresh.used = partial + count;
    if (rowOpen_ && chunks_.back().firstRow == size()) {
        chunks_.back() = std::move(fresh); // it held nothing but the unfinished row
    } else {
        chunks_.reserve(chunks_.size() + 1);
        if (rowOpen_)
            chunks_.back().used = rowStart_;
        chunks_.push_back(std::move(fresh));
    }
    rowStart_ = 0;
    return chunks_.back().bytes.get() + partial;
}

void ResultRows::beginCell() {
    if (!rowOpen_) {
        *room(1) = 0;
        rowStart_ = chunks_.back().used - 1;
        rowOpen_ = true;
        rowCells_ = 0;
        rowCheckpoints_.clear();
    }
    if (rowCells_ > 0 && rowCells_ % checkpointStride == 0)
        rowCheckpoints_.push_back(chunks_.back().used - rowStart_ - 1);
    ++rowCells_;
}

void ResultRows::appendNull() {
    beginCell();
    *room(1) = tag(SQLValue::Case::null, 0);
}

void ResultRows::appendInteger(std::int64_t value) {
    beginCell();
    std::size_t width = integerWidth(value);
    std::uint8_t* at = room(1 + width);
    at[0] = tag(SQLValue::Case::integer, width);
    std::memcpy(at + 1, &value, width); // little-endian host: the low bytes come first
}

void ResultRows::appendReal(double value) {
    beginCell();
    std::uint8_t* at = room(1 + sizeof value);
    at[0] = tag(SQLValue::Case::real, 0);
    std::memcpy(at + 1, &value, sizeof value);
}

void ResultRows::appendBytes(SQLValue::Case valueCase, const void* data, std::size_t size) {
    beginCell();
    std::size_t lengthBytes = lengthFieldBytes(size);
    std::uint8_t* at = room(1 + lengthBytes + size);
    switch (lengthBytes) {
    case 0:
        at[0] = tag(valueCase, size);
        break;
    case 1:
        at[0] = tag(valueCase, length8);
        at[1] = static_cast<std::uint8_t>(size);
        break;
    case 2: {
        at[0] = tag(valueCase, length16);
        auto length = static_cast<std::uint16_t>(size);
        std::memcpy(at + 1, &length, sizeof length);
        break;
    }
    default: {
        at[0] = tag(valueCase, length64);
        auto length = static_cast<std::uint64_t>(size);
        std::memcpy(at + 1, &length, sizeof length);
        break;
    }
    }
    if (size > 0)
        std::memcpy(at + 1 + lengthBytes, data, size);
}

void ResultRows::appendText(std::string_view text) {
    appendBytes(SQLValue::Case::text, text.data(), text.size());
}

void ResultRows::appendBlob(std::span<const std::uint8_t> bytes) {
    appendBytes(SQLValue::Case::blob, bytes.data(), bytes.size());
}

void ResultRows::append(const SQLValue& value) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        appendInteger(value.integerValue());
        return;
    case SQLValue::Case::real:
        appendReal(value.realValue());
        return;
    case SQLValue::Case::text:
        appendText(value.textValue());
        return;
    case SQLValue::Case::blob:
        appendBlob(value.blobValue());
        return;
    case SQLValue::Case::null:
        appendNull();
        return;
    }
}

void ResultRows::append(const CellView& cell) {
    // Cells of finished rows never move, so one of these very rows is safe to copy from.
    beginCell();
    std::size_t size = cell.encodedSize();
    std::memcpy(room(size), cell.cell_, size);
}

void ResultRows::finishRow() {
    if (!rowOpen_) {
        *room(1) = 0;
        rowStart_ = chunks_.back().used - 1;
        rowCells_ = 0;
        rowCheckpoints_.clear();
        rowOpen_ = true;
    }
    if (rowCells_ > narrowRowCells) {
        std::size_t extra = sizeof(std::uint32_t) + rowCheckpoints_.size() * sizeof(std::uint64_t);
        room(extra); // may move the row
        std::uint8_t* header = chunks_.back().bytes.get() + rowStart_;
        std::size_t cellBytes = chunks_.back().used - extra - rowStart_ - 1;
        std::memmove(header + 1 + extra, header + 1, cellBytes);
        header[0] = wideRow;
        auto count = static_cast<std::uint32_t>(rowCells_);
        std::memcpy(header + 1, &count, sizeof count);
        std::memcpy(header + 1 + sizeof count, rowCheckpoints_.data(), rowCheckpoints_.size() * sizeof(std::uint64_t));
    } else {
        chunks_.back().bytes.get()[rowStart_] = static_cast<std::uint8_t>(rowCells_);
    }
    assert(rowStart_ <= UINT32_MAX);
    rowOffsets_.push_back(static_cast<std::uint32_t>(rowStart_));
    rowOpen_ = false;
}

void ResultRows::push_back(const SQLRow& row) {
    for (const SQLValue& value : row)
        append(value);
    finishRow();
}

void ResultRows::push_back(const RowView& row) {
    for (CellView cell : row)
        append(cell);
    finishRow();
}

bool operator==(const ResultRows& a, const ResultRows& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const ResultRows& a, const std::vector<SQLRow>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace velm
