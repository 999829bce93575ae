#include "Databases/RowPredicateSQL.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Model/SQLIdentifier.h"
#include "SQLServerDatabase/SQLServerLiteral.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velm {
namespace {

using Op = RowPredicate::Op;

// mysqlNoBackslashEscapes: MySQL under NO_BACKSLASH_ESCAPES, where a backslash in a literal is itself.
enum class Dialect { postgres, sqliteInline, sqlite, mysql, mysqlNoBackslashEscapes, clickhouse, tsql };

bool isPattern(Op op) {
    return op == Op::contains || op == Op::startsWith || op == Op::endsWith;
}

bool isNullTest(Op op) {
    return op == Op::isNull || op == Op::isNotNull;
}

const char* comparisonOperator(Op op) {
    switch (op) {
    case Op::equals:
        return "=";
    case Op::notEquals:
        return "<>";
    case Op::greaterOrEqual:
        return ">=";
    case Op::lessOrEqual:
        return "<=";
    case Op::greaterThan:
        return ">";
    case Op::lessThan:
        return "<";
    default:
        return "=";
    }
}

std::string replaceAll(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out.push_back(c);
    }
    return out;
}

locale_t cLocale() {
    static locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// An integer when the text is an optional sign and digits that fit; a double when it holds a "."
// and strtod reads all of it as a finite number; otherwise nothing (the value is text).
// Infinities stay text: "inf" written into SQL would read as a column name.
std::optional<SQLValue> numericReading(const std::string& trimmed) {
    if (trimmed.empty())
        return std::nullopt;
    std::size_t digitsFrom = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
    bool allDigits = trimmed.size() > digitsFrom &&
                     std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(digitsFrom), trimmed.end(),
                                 [](char c) { return c >= '0' && c <= '9'; });
    if (allDigits) {
        std::int64_t value = 0;
        const char* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
        auto [ptr, ec] = std::from_chars(first, trimmed.data() + trimmed.size(), value);
        if (ec == std::errc() && ptr == trimmed.data() + trimmed.size())
            return SQLValue::integer(value);
    }
    if (trimmed.find('.') == std::string::npos)
        return std::nullopt;
    locale_t locale = cLocale();
    if (!locale)
        return std::nullopt;
    char* end = nullptr;
    double value = ::strtod_l(trimmed.c_str(), &end, locale);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return SQLValue::real(value);
}

std::string numberText(const SQLValue& number) {
    return number.valueCase() == SQLValue::Case::integer ? std::to_string(number.integerValue())
                                                         : shortestDoubleText(number.realValue());
}

std::string likePattern(Op op, const std::string& value) {
    std::string escaped = replaceAll(value, '\\', "\\\\");
    escaped = replaceAll(escaped, '%', "\\%");
    escaped = replaceAll(escaped, '_', "\\_");
    if (op == Op::startsWith)
        return escaped + "%";
    if (op == Op::endsWith)
        return "%" + escaped;
    return "%" + escaped + "%";
}

bool isMySQLTemporal(std::string_view type) {
    std::string lower = unicode::lowercased(type);
    return lower == "date" || lower == "datetime" || lower == "timestamp" || lower == "time" || lower == "year";
}

class ClauseBuilder {
public:
    explicit ClauseBuilder(Dialect dialect, std::vector<std::string> columnTypes = {})
        : dialect_(dialect), columnTypes_(std::move(columnTypes)) {}

    RowPredicateSQL::Bound build(const std::vector<RowPredicate>& predicates,
                                 const std::vector<std::string>& knownColumns) {
        std::vector<std::string> conditions;
        for (const RowPredicate& p : predicates) {
            if (!p.enabled)
                continue;
            std::string trimmed = unicode::trimmed(p.value);
            if (!isNullTest(p.op) && trimmed.empty())
                continue;
            if (!p.column.empty()) {
                if (std::find(knownColumns.begin(), knownColumns.end(), p.column) == knownColumns.end())
                    throw VelmError::message("Unknown column " + p.column + ".");
                auto place = static_cast<std::size_t>(
                    std::find(knownColumns.begin(), knownColumns.end(), p.column) - knownColumns.begin());
                std::string_view type = place < columnTypes_.size() ? columnTypes_[place] : std::string_view();
                conditions.push_back(condition(p, p.column, trimmed, type));
                continue;
            }
            if (p.op != Op::contains || knownColumns.empty())
                continue;
            std::string any = "(";
            for (std::size_t k = 0; k < knownColumns.size(); ++k) {
                if (k > 0)
                    any += " OR ";
                any += patternCondition(p.op, knownColumns[k], p.value);
            }
            conditions.push_back(any + ")");
        }
        RowPredicateSQL::Bound result;
        if (!conditions.empty()) {
            result.clause = " WHERE ";
            for (std::size_t k = 0; k < conditions.size(); ++k) {
                if (k > 0)
                    result.clause += " AND ";
                result.clause += conditions[k];
            }
            result.bindings = std::move(bindings_);
        }
        return result;
    }

private:
    std::string condition(const RowPredicate& p, const std::string& column, const std::string& trimmed,
                          std::string_view type) {
        std::string q = quoteIdentifier(column);
        if (p.op == Op::isNull)
            return dialect_ == Dialect::clickhouse ? "isNull(" + q + ")" : q + " IS NULL";
        if (p.op == Op::isNotNull)
            return dialect_ == Dialect::clickhouse ? "isNotNull(" + q + ")" : q + " IS NOT NULL";
        if (isPattern(p.op))
            return patternCondition(p.op, column, p.value);
        std::string op = comparisonOperator(p.op);
        // The server reads the literal as the column's type, so the instant is compared, not its text.
        if ((dialect_ == Dialect::mysql || dialect_ == Dialect::mysqlNoBackslashEscapes) && isMySQLTemporal(type))
            return q + " " + op + " " + textLiteral(trimmed);
        if (std::optional<SQLValue> number = numericReading(trimmed)) {
            if (dialect_ == Dialect::sqlite) {
                bindings_.push_back(*number);
                return q + " " + op + " ?";
            }
            return q + " " + op + " " + numberText(*number);
        }
        if (dialect_ == Dialect::clickhouse)
            return q + " " + op + " " + textLiteral(p.value);
        return castToText(q) + " " + op + " " + valueText(p.value);
    }

    std::string patternCondition(Op op, const std::string& column, const std::string& value) {
        std::string pattern = likePattern(op, value);
        std::string q = quoteIdentifier(column);
        switch (dialect_) {
        case Dialect::clickhouse:
            return "toString(" + q + ") LIKE " + textLiteral(pattern);
        case Dialect::mysql:
            return castToText(q) + " LIKE " + textLiteral(pattern) + " ESCAPE '\\\\'";
        default:
            return castToText(q) + " LIKE " + valueText(pattern) + " ESCAPE '\\'";
        }
    }

    // A text value: inline as a literal, or bound in the sqlite dialect.
    std::string valueText(const std::string& text) {
        if (dialect_ == Dialect::sqlite) {
            bindings_.push_back(SQLValue::text(text));
            return "?";
        }
        return textLiteral(text);
    }

    std::string castToText(const std::string& q) const {
        switch (dialect_) {
        case Dialect::postgres:
            return "CAST(" + q + " AS text)";
        case Dialect::mysql:
        case Dialect::mysqlNoBackslashEscapes:
            return "CAST(" + q + " AS CHAR)";
        case Dialect::tsql:
            return "CAST(" + q + " AS NVARCHAR(MAX))";
        default:
            return "CAST(" + q + " AS TEXT)";
        }
    }

    std::string quoteIdentifier(const std::string& name) const {
        switch (dialect_) {
        case Dialect::mysql:
        case Dialect::mysqlNoBackslashEscapes:
            return "`" + replaceAll(name, '`', "``") + "`";
        case Dialect::tsql:
            return "[" + replaceAll(name, ']', "]]") + "]";
        case Dialect::clickhouse:
            return SQLIdentifier::quoteClickHouse(name);
        default:
            return "\"" + replaceAll(name, '"', "\"\"") + "\"";
        }
    }

    std::string textLiteral(const std::string& text) const {
        switch (dialect_) {
        case Dialect::mysql:
            // Quotes are doubled rather than backslash-escaped, so the literal ends where it should
            // also under the NO_BACKSLASH_ESCAPES mode.
            return "'" + replaceAll(replaceAll(text, '\\', "\\\\"), '\'', "''") + "'";
        case Dialect::clickhouse:
            return SQLIdentifier::quoteClickHouseText(text);
        case Dialect::tsql:
            // The server drops a backslash that ends a line inside a string constant, with the line
            // break; the shared T-SQL literal writer keeps both.
            return SQLServerLiteral::text(text);
        default:
            return "'" + replaceAll(text, '\'', "''") + "'";
        }
    }

    Dialect dialect_;
    std::vector<std::string> columnTypes_; // parallel to the known columns; may be empty
    std::vector<SQLValue> bindings_;
};

std::string inlineClause(Dialect dialect, const std::vector<RowPredicate>& predicates,
                         const std::vector<std::string>& knownColumns) {
    return ClauseBuilder(dialect).build(predicates, knownColumns).clause;
}

} // namespace

std::string RowPredicateSQL::postgres(const std::vector<RowPredicate>& predicates,
                                      const std::vector<std::string>& knownColumns) {
    return inlineClause(Dialect::postgres, predicates, knownColumns);
}

std::string RowPredicateSQL::sqliteInline(const std::vector<RowPredicate>& predicates,
                                          const std::vector<std::string>& knownColumns) {
    return inlineClause(Dialect::sqliteInline, predicates, knownColumns);
}

std::string RowPredicateSQL::mysql(const std::vector<RowPredicate>& predicates,
                                   const std::vector<std::string>& knownColumns) {
    return inlineClause(Dialect::mysql, predicates, knownColumns);
}

std::string RowPredicateSQL::mysqlNoBackslashEscapes(const std::vector<RowPredicate>& predicates,
                                                     const std::vector<std::string>& knownColumns) {
    return inlineClause(Dialect::mysqlNoBackslashEscapes, predicates, knownColumns);
}

std::string RowPredicateSQL::mysql(const std::vector<RowPredicate>& predicates,
                                   const std::vector<std::string>& knownColumns,
                                   const std::vector<std::string>& columnTypes, bool backslashEscapes) {
    return ClauseBuilder(backslashEscapes ? Dialect::mysql : Dialect::mysqlNoBackslashEscapes, columnTypes)
        .build(predicates, knownColumns)
        .clause;
}

std::string RowPredicateSQL::clickhouse(const std::vector<RowPredicate>& predicates,
                                        const std::vector<std::string>& knownColumns) {
    return inlineClause(Dialect::clickhouse, predicates, knownColumns);
}

std::string RowPredicateSQL::tsql(const std::vector<RowPredicate>& predicates,
                                  const std::vector<std::string>& knownColumns) {
    return inlineClause(Dialect::tsql, predicates, knownColumns);
}

RowPredicateSQL::Bound RowPredicateSQL::sqlite(const std::vector<RowPredicate>& predicates,
                                               const std::vector<std::string>& knownColumns) {
    return ClauseBuilder(Dialect::sqlite).build(predicates, knownColumns);
}

} // namespace velm
