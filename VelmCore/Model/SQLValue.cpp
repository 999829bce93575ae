/*
 * Stores one database value in a 24-byte tagged buffer and gives it copying, display and equality.
 * The factories fill payload_ and set kind_, whose low bits hold the case and whose onHeap bit
 * says whether the payload is a HeapBytes that this value owns. Copying, moving and release() rely
 * on that bit to keep one owner per block. Display and comparison first go through
 * detail::partsOf, so they work on a borrowed view and not on the storage layout.
 */
#include "Model/SQLValue.h"

#include "Base/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velm {

std::string shortestDoubleText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Plain digits from 1e-4 up to 2^53, where every whole double is still exact; an exponent
    // outside. Left to itself to_chars picks whichever form is shorter, which writes 100000.0 as
    // "1e+05" and loses the ".0" of a whole number.
    double magnitude = std::fabs(value);
    // So 0.0001 prints as "0.0001" and 100000.0 as "100000.0", while 1e16 takes the exponent form
    // "1e+16". Zero needs its own test because it lies below 1e-4.
    bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    // Within the plain range the shortest digits stay far below 64 characters, as do those of the
    // exponent form, so result.ec is not tested.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    // Fixed form writes 3.0 as "3"; the suffix keeps it distinct from the integer 3. Exponent text
    // is left alone.
    if (plain && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

SQLValue SQLValue::integer(std::int64_t v) noexcept {
    SQLValue value;
    std::memcpy(value.payload_, &v, sizeof v);
    value.kind_ = static_cast<std::uint8_t>(Case::integer);
    return value;
}

SQLValue SQLValue::real(double v) noexcept {
    SQLValue value;
    std::memcpy(value.payload_, &v, sizeof v);
    value.kind_ = static_cast<std::uint8_t>(Case::real);
    return value;
}

SQLValue SQLValue::text(std::string_view v) {
    return bytes(Case::text, v.data(), v.size());
}

SQLValue SQLValue::blob(std::span<const std::uint8_t> v) {
    return bytes(Case::blob, reinterpret_cast<const char*>(v.data()), v.size());
}

// Shared by text and blob: 22 bytes still fit inline, 23 go to a heap block. No terminator is
// stored, so the length must travel with the pointer.
SQLValue SQLValue::bytes(Case c, const char* data, std::size_t size) {
    SQLValue value;
    if (size <= inlineCapacity) {
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size > 0)
            std::memcpy(value.payload_, data, size);
        value.inlineSize_ = static_cast<std::uint8_t>(size);
        value.kind_ = static_cast<std::uint8_t>(c);
        return value;
    }
    // If new throws here, value is still null and its destructor frees nothing.
    HeapBytes heap{new char[size], size};
    std::memcpy(heap.data, data, size);
    std::memcpy(value.payload_, &heap, sizeof heap);
    // The heap flag sits outside caseMask: text is 2, a long text is 0x12, and masking gives 2
    // again.
    value.kind_ = static_cast<std::uint8_t>(c) | onHeap;
    return value;
}

// Gives the copy a heap block of its own, since sharing the pointer would make both destructors
// delete it.
SQLValue::SQLValue(const SQLValue& other) : inlineSize_(other.inlineSize_), kind_(other.kind_) {
    if (other.isOnHeap()) {
        HeapBytes source = other.heap();
        HeapBytes copy{new char[source.size], source.size};
        std::memcpy(copy.data, source.data, source.size);
        std::memcpy(payload_, &copy, sizeof copy);
    } else {
        std::memcpy(payload_, other.payload_, sizeof payload_);
    }
}

SQLValue::SQLValue(SQLValue&& other) noexcept : inlineSize_(other.inlineSize_), kind_(other.kind_) {
    std::memcpy(payload_, other.payload_, sizeof payload_);
    // Ownership has passed to this value; a source still marked onHeap would delete the same block
    // when destroyed.
    other.kind_ = static_cast<std::uint8_t>(Case::null);
    other.inlineSize_ = 0;
}

SQLValue& SQLValue::operator=(const SQLValue& other) {
    if (this != &other) {
        // The copy is made before anything is released, so a failed allocation leaves this value
        // as it was.
        SQLValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SQLValue& SQLValue::operator=(SQLValue&& other) noexcept {
    // Without this test a self-move would free the block and then turn the value into null.
    if (this != &other) {
        release();
        std::memcpy(payload_, other.payload_, sizeof payload_);
        inlineSize_ = other.inlineSize_;
        kind_ = other.kind_;
        other.kind_ = static_cast<std::uint8_t>(Case::null);
        other.inlineSize_ = 0;
    }
    return *this;
}

void SQLValue::release() noexcept {
    if (isOnHeap())
        delete[] heap().data;
    kind_ = static_cast<std::uint8_t>(Case::null);
}

SQLValue::HeapBytes SQLValue::heap() const noexcept {
    HeapBytes heap;
    // payload_ is a char array, so the struct is copied out and not read through a cast pointer.
    std::memcpy(&heap, payload_, sizeof heap);
    return heap;
}

const char* SQLValue::bytesData() const noexcept {
    return isOnHeap() ? heap().data : payload_;
}

std::size_t SQLValue::bytesSize() const noexcept {
    return isOnHeap() ? heap().size : inlineSize_;
}

std::int64_t SQLValue::integerValue() const noexcept {
    std::int64_t v;
    std::memcpy(&v, payload_, sizeof v);
    return v;
}

double SQLValue::realValue() const noexcept {
    double v;
    std::memcpy(&v, payload_, sizeof v);
    return v;
}

std::string SQLValue::displayText() const {
    return detail::displayText(detail::partsOf(*this));
}

bool operator==(const SQLValue& a, const SQLValue& b) {
    return detail::equal(detail::partsOf(a), detail::partsOf(b));
}

namespace detail {

// The bytes member borrows from value, so the parts must not outlive it or a change to it.
ValueParts partsOf(const SQLValue& value) {
    ValueParts parts;
    parts.valueCase = value.valueCase();
    switch (parts.valueCase) {
    case SQLValue::Case::integer:
        parts.integer = value.integerValue();
        break;
    case SQLValue::Case::real:
        parts.real = value.realValue();
        break;
    case SQLValue::Case::text:
    case SQLValue::Case::blob:
        // textValue() returns the raw bytes without looking at the case, so it serves blobs too.
        parts.bytes = value.textValue();
        break;
    case SQLValue::Case::null:
        break;
    }
    return parts;
}

std::string displayText(const ValueParts& value) {
    switch (value.valueCase) {
    case SQLValue::Case::integer:
        return std::to_string(value.integer);
    case SQLValue::Case::real:
        return shortestDoubleText(value.real);
    case SQLValue::Case::text:
        return std::string(value.bytes);
    case SQLValue::Case::blob:
        return "<" + std::to_string(value.bytes.size()) + " bytes>";
    case SQLValue::Case::null:
        break;
    }
    return "NULL";
}

// Two nulls are equal here, unlike in SQL. Real 0.0 equals -0.0, although they display as "0.0"
// and "-0.0".
bool equal(const ValueParts& a, const ValueParts& b) {
    if (a.valueCase != b.valueCase)
        return false;
    switch (a.valueCase) {
    case SQLValue::Case::integer:
        return a.integer == b.integer;
    case SQLValue::Case::real:
        return a.real == b.real;
    case SQLValue::Case::text:
        return unicode::canonicallyEqual(a.bytes, b.bytes);
    case SQLValue::Case::blob:
        return a.bytes == b.bytes;
    case SQLValue::Case::null:
        break;
    }
    return true;
}

} // namespace detail

} // namespace velm
