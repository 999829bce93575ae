#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ZEZUZU/Requests/TDSBindings.h"
#include "ZEZUZU/Values/TDSBindable.h"

namespace zezuzu {

namespace detail {
// Reached only while checking a query template at compile time, where calling it fails the build.
void tdsQueryTemplateError(const char* reason);
} // namespace detail

// SQL text and the values bound to it. Values never enter the text: each `{}` of the compile-time
// template becomes a parameter name (@p0, @p1, ...) and its value a binding. "{{" and "}}" write a
// single brace.
//
//     TDSQuery("SELECT * FROM Orders WHERE id = {} AND state = {}", id, state)
//
// Text from outside can only join the SQL through the explicitly named `unescaped` and `unsafeSQL`.
class TDSQuery {
public:
    // Text the caller answers for, written into the SQL unchanged where a `{}` stands.
    struct Unescaped {
        std::string text;
    };
    static Unescaped unescaped(std::string_view text) { return Unescaped{std::string(text)}; }

    // A SQL template known at compile time with one `{}` for each of Args.
    template <class... Args> class Template {
    public:
        template <class Text>
            requires std::is_convertible_v<const Text&, std::string_view>
        consteval Template(const Text& text) : text_(text) {
            if (placeholderCount(text_) != sizeof...(Args))
                detail::tdsQueryTemplateError("the template's {} do not match the values");
        }
        constexpr std::string_view text() const { return text_; }

    private:
        std::string_view text_;
    };

    // Fills a query from left to right: literal text, bound values, and text the caller vouches for.
    class StringInterpolation {
    public:
        StringInterpolation(std::size_t literalCapacity, std::size_t interpolationCount);

        // Compile-time text only (braces escaped as in a template, no `{}`).
        void appendLiteral(Template<> literal) { appendTemplateText(literal.text()); }
        // Appends the text as it is, binding nothing. The caller answers for what it says.
        void appendUnescaped(std::string_view text) { sql_.append(text); }
        void appendInterpolation(const Unescaped& value) { appendUnescaped(value.text); }

        void appendInterpolation(TDSData value) { sql_ += binds_.append(std::move(value)); }
        template <TDSBindableType T> void appendInterpolation(const T& value) {
            appendInterpolation(TDSBindable<T>::tdsData(value));
        }
        void appendInterpolation(std::string_view text) { appendInterpolation(TDSData::string(std::string(text))); }

        const std::string& sql() const { return sql_; }
        const TDSBindings& binds() const { return binds_; }

    private:
        friend class TDSQuery;
        // Appends the template text up to its next `{}` (or its end), unescaping braces; returns the
        // position after that `{}`.
        std::size_t appendTemplateText(std::string_view text, std::size_t from = 0);

        std::string sql_;
        TDSBindings binds_;
    };

    template <class... Args>
    TDSQuery(Template<std::type_identity_t<Args>...> sql, const Args&... values) {
        const std::string_view text = sql.text();
        StringInterpolation builder(text.size(), sizeof...(Args));
        std::size_t position = 0;
        [[maybe_unused]] const auto next = [&](const auto& value) {
            position = builder.appendTemplateText(text, position);
            builder.appendInterpolation(value);
        };
        (next(values), ...);
        builder.appendTemplateText(text, position);
        *this = TDSQuery(std::move(builder));
    }

    explicit TDSQuery(StringInterpolation builder)
        : sql(std::move(builder.sql_)), binds(std::move(builder.binds_)) {}

    // SQL text and bindings taken unchecked: nothing matches the text's names to the bindings, and
    // the caller answers for what the text says.
    static TDSQuery unsafeSQL(std::string sql, TDSBindings binds = TDSBindings());

    // The words of SQL text: runs between Unicode white space and "(", ")", "," and ";".
    static std::vector<std::string> summaryTokens(std::string_view sql);
    // The statement's operation and, where cheaply found, its target: "SELECT Orders", "EXEC dbo.p".
    std::string summary() const;

    // The SQL, a blank and the parameter list.
    std::string description() const;
    std::string debugDescription() const;

    // As the server receives it, with parameter names in place of the values.
    std::string sql;
    TDSBindings binds;

    friend bool operator==(const TDSQuery&, const TDSQuery&) = default;

private:
    TDSQuery() = default;

    // The number of `{}`; a lone brace is an error.
    static constexpr std::size_t placeholderCount(std::string_view text) {
        std::size_t count = 0;
        for (std::size_t index = 0; index < text.size(); ++index) {
            const char c = text[index];
            if (c != '{' && c != '}') continue;
            const char following = index + 1 < text.size() ? text[index + 1] : '\0';
            if (following == c) {
                ++index;
            } else if (c == '{' && following == '}') {
                ++count;
                ++index;
            } else {
                detail::tdsQueryTemplateError("a lone brace in a query template; write {{ or }}");
            }
        }
        return count;
    }
};

} // namespace zezuzu
