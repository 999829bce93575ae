#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zezuzu {

class Hasher;

namespace detail {
template <class T>
concept SelfHashing = requires(const T& value, Hasher& hasher) {
    value.hash(hasher);
};
} // namespace detail

// Feeds values one after another into a 64-bit hash. Values that compare equal must feed the same
// sequence: strings feed their canonical (NFC) form, zero floats feed +0 whatever their sign.
class Hasher {
public:
    void combine(std::uint64_t word) {
        state_ = std::rotl((state_ ^ mix(word)) * 0x9E3779B97F4A7C15ULL, 29);
        ++count_;
    }
    void combine(std::int64_t word) { combine(static_cast<std::uint64_t>(word)); }
    void combine(std::int32_t word) { combine(static_cast<std::uint64_t>(static_cast<std::int64_t>(word))); }
    void combine(std::int16_t word) { combine(static_cast<std::uint64_t>(static_cast<std::int64_t>(word))); }
    void combine(std::uint32_t word) { combine(static_cast<std::uint64_t>(word)); }
    void combine(std::uint16_t word) { combine(static_cast<std::uint64_t>(word)); }
    void combine(std::uint8_t word) { combine(static_cast<std::uint64_t>(word)); }
    void combine(bool flag) { combine(static_cast<std::uint64_t>(flag ? 1 : 0)); }
    void combine(double number) { combine(std::bit_cast<std::uint64_t>(number == 0.0 ? 0.0 : number)); }
    void combine(float number) { combine(std::bit_cast<std::uint32_t>(number == 0.0f ? 0.0f : number)); }
    // Unicode text, hashed so that canonically equivalent strings hash alike.
    void combine(std::string_view text);
    void combine(const std::string& text) { combine(std::string_view(text)); }
    void combine(const char* text) { combine(std::string_view(text)); }
    // Raw bytes: their count, then every byte.
    void combine(const std::vector<std::uint8_t>& bytes);

    template <class E>
    requires std::is_enum_v<E>
    void combine(E value) { combine(static_cast<std::uint64_t>(static_cast<std::underlying_type_t<E>>(value))); }
    template <detail::SelfHashing T> void combine(const T& value) { value.hash(*this); }
    template <class T> void combine(const std::optional<T>& value) {
        combine(value.has_value());
        if (value)
            combine(*value);
    }
    template <class T> void combine(const std::vector<T>& values) {
        combine(static_cast<std::uint64_t>(values.size()));
        for (const auto& value : values)
            combine(value);
    }
    template <class... Ts> void combine(const std::tuple<Ts...>& fields) {
        std::apply([&](const auto&... field) { (this->combine(field), ...); }, fields);
    }

    std::size_t finalize() const { return static_cast<std::size_t>(mix(state_ ^ count_)); }

private:
    void combineRawBytes(const std::uint8_t* data, std::size_t size);
    static std::uint64_t mix(std::uint64_t x) {
        x += 0x9E3779B97F4A7C15ULL;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    }

    std::uint64_t state_ = 0x243F6A8885A308D3ULL;
    std::uint64_t count_ = 0;
};

// The hash of one value that has a hash(Hasher&) member.
template <detail::SelfHashing T> std::size_t hashValue(const T& value) {
    Hasher hasher;
    value.hash(hasher);
    return hasher.finalize();
}

// std::hash for the library's value types: `template <> struct std::hash<X> : zezuzu::StdHash<X> {};`
template <class T> struct StdHash {
    std::size_t operator()(const T& value) const { return hashValue(value); }
};

} // namespace zezuzu
