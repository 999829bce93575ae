#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velm {

// One database value. Values of different cases are never equal (integer 1 differs from real 1.0);
// reals compare by IEEE rules (NaN equals nothing); texts compare under canonical equivalence.
//
// Result grids hold millions of these, so a value takes 24 bytes: texts and blobs of up to 22 bytes
// live inside the value, longer ones in one heap block of exactly their size.
class SQLValue {
public:
    enum class Case : std::uint8_t { integer, real, text, blob, null };

    SQLValue() noexcept = default; // null
    static SQLValue integer(std::int64_t v) noexcept;
    static SQLValue real(double v) noexcept;
    static SQLValue text(std::string_view v);
    static SQLValue blob(std::span<const std::uint8_t> v);
    static SQLValue blob(std::initializer_list<std::uint8_t> v) { return blob(std::span(v.begin(), v.size())); }
    static SQLValue null() noexcept { return SQLValue(); }

    SQLValue(const SQLValue& other);
    SQLValue(SQLValue&& other) noexcept;
    SQLValue& operator=(const SQLValue& other);
    SQLValue& operator=(SQLValue&& other) noexcept;
    ~SQLValue() { release(); }

    Case valueCase() const noexcept { return static_cast<Case>(kind_ & caseMask); }
    bool isNull() const noexcept { return valueCase() == Case::null; }

    // Payload access; only valid for the matching case. Views live as long as the value is unchanged.
    std::int64_t integerValue() const noexcept;
    double realValue() const noexcept;
    std::string_view textValue() const noexcept { return {bytesData(), bytesSize()}; }
    std::span<const std::uint8_t> blobValue() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(bytesData()), bytesSize()};
    }

    // The text a grid cell shows: decimal integers, shortest round-trip reals ("2.0", "nan", "inf"),
    // texts unchanged, "<N bytes>" for blobs and "NULL" for null.
    std::string displayText() const;

    friend bool operator==(const SQLValue& a, const SQLValue& b);

private:
    static constexpr std::size_t inlineCapacity = 22;
    static constexpr std::uint8_t caseMask = 0x0F;
    static constexpr std::uint8_t onHeap = 0x10;

    struct HeapBytes {
        char* data;
        std::size_t size;
    };

    static SQLValue bytes(Case c, const char* data, std::size_t size);
    bool isOnHeap() const noexcept { return (kind_ & onHeap) != 0; }
    HeapBytes heap() const noexcept;
    const char* bytesData() const noexcept;
    std::size_t bytesSize() const noexcept;
    void release() noexcept;

    // integer/real: the 8 payload bytes; short text/blob: the bytes and inlineSize_; long ones: a HeapBytes.
    alignas(8) char payload_[inlineCapacity] = {};
    std::uint8_t inlineSize_ = 0;
    std::uint8_t kind_ = static_cast<std::uint8_t>(Case::null);
};

static_assert(sizeof(SQLValue) == 24);

// The shortest decimal text that reads back as the same double, keeping ".0" on whole numbers.
std::string shortestDoubleText(double value);

namespace detail {

// One value's case and payload seen in place, so that owned values and the cells of a result page
// show and compare by the same rules. Only the member of the value's case is meaningful.
struct ValueParts {
    SQLValue::Case valueCase = SQLValue::Case::null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes; // text or blob
};

ValueParts partsOf(const SQLValue& value);
std::string displayText(const ValueParts& value);
bool equal(const ValueParts& a, const ValueParts& b);

} // namespace detail

} // namespace velm
