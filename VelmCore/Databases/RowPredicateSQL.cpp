/*
 * Builds the WHERE clause of a filtered table read from a list of row predicates. Each enabled
 * predicate that has a usable value becomes one condition, and the conditions are joined with AND.
 * The dialect decides how identifiers, patterns and text are written, and whether values stand
 * inline or are collected as bindings behind "?" marks. Column names are checked against the known
 * columns before they are quoted into the SQL.
 */
#include "Databases/RowPredicateSQL.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Base/IntegerText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velm {
namespace {

using Op = RowPredicate::Op;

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

// Created on the first call and kept for the life of the process. A failed creation is kept too,
// as null, and numericReading then leaves decimals as text.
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
    if (auto value = parseInt64(trimmed))
        return SQLValue::integer(*value);
    // Integers too large for 64 bits end here and stay text instead of being rounded to a double;
    // so does "1e5", which has no point.
    if (trimmed.find('.') == std::string::npos)
        return std::nullopt;
    locale_t locale = cLocale();
    if (!locale)
        return std::nullopt;
    char* end = nullptr;
    double value = ::strtod_l(trimmed.c_str(), &end, locale);
    // strtod_l stops at the first character it cannot use, so the end check turns down "1.5kg";
    // "1.0e999" overflows to infinity and stays text as well.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return SQLValue::real(value);
}

std::string numberText(const SQLValue& number) {
    return number.valueCase() == SQLValue::Case::integer ? std::to_string(number.integerValue())
                                                         : shortestDoubleText(number.realValue());
}

SQLDialect::LikePlace likePlace(Op op) {
    if (op == Op::startsWith)
        return SQLDialect::LikePlace::start;
    if (op == Op::endsWith)
        return SQLDialect::LikePlace::end;
    return SQLDialect::LikePlace::anywhere;
}

// Serves one build: the bindings gather in a member while the conditions are written and are moved
// out at the end. It holds references, so the dialect and the type list must outlive it.
class ClauseBuilder {
public:
    ClauseBuilder(const SQLDialect& dialect, const std::vector<std::string>& columnTypes)
        : dialect_(dialect), columnTypes_(columnTypes) {}

    RowPredicateSQL::Bound build(const std::vector<RowPredicate>& predicates,
                                 const std::vector<std::string>& knownColumns) {
        std::vector<std::string> conditions;
        for (const RowPredicate& p : predicates) {
            if (!p.enabled)
                continue;
            std::string trimmed = unicode::trimmed(p.value);
            // A blank value drops the predicate rather than comparing with an empty text; null
            // tests need no value and pass.
            if (!isNullTest(p.op) && trimmed.empty())
                continue;
            if (!p.column.empty()) {
                auto found = std::find(knownColumns.begin(), knownColumns.end(), p.column);
                if (found == knownColumns.end())
                    throw VelmError::message("Unknown column " + p.column + ".");
                // Types pair with the known columns by position. A list that is shorter, or empty,
                // gives the remaining columns an empty type.
                auto place = static_cast<std::size_t>(found - knownColumns.begin());
                std::string_view type = place < columnTypes_.size() ? columnTypes_[place] : std::string_view();
                conditions.push_back(condition(p, trimmed, type));
                continue;
            }
            // An empty column name means a search across every known column, which only "contains"
            // supports; other operators add no condition.
            if (p.op != Op::contains || knownColumns.empty())
                continue;
            // The parentheses hold the OR group together, since AND binds tighter when further
            // conditions follow.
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
            // Conditions are joined in the order they were built, so the nth binding belongs to
            // the nth "?".
            result.bindings = std::move(bindings_);
        }
        return result;
    }

private:
    std::string condition(const RowPredicate& p, const std::string& trimmed, std::string_view type) {
        std::string q = dialect_.quoteIdentifier(p.column);
        if (isNullTest(p.op))
            return dialect_.nullTest(q, p.op == Op::isNull);
        if (isPattern(p.op))
            return patternCondition(p.op, p.column, p.value);
        std::string op = comparisonOperator(p.op);
        // A number is compared as a number only where the column does not hold text: "007" becomes
        // 7 there, while a text column is compared with "007" as typed.
        if (!dialect_.holdsText(type))
            if (std::optional<SQLValue> number = numericReading(trimmed))
                return q + " " + op + " " + valueText(*number);
        // Blanks around a date typed for a date column mean nothing; around a text they are the text.
        const std::string& text = dialect_.readsTextAsColumnType(type) ? trimmed : p.value;
        return dialect_.comparedWithText(q, type) + " " + op + " " + valueText(SQLValue::text(text));
    }

    std::string patternCondition(Op op, const std::string& column, const std::string& value) {
        std::string subject = dialect_.castToText(dialect_.quoteIdentifier(column));
        if (!dialect_.bindsValues())
            return dialect_.likeCondition(subject, value, likePlace(op));
        // One binding is added for each "?" returned, so a search over three columns binds the
        // same pattern three times.
        bindings_.push_back(SQLValue::text(dialect_.likePattern(value, likePlace(op))));
        return subject + " LIKE ?" + dialect_.likeEscapeClause();
    }

    // A value inline as a literal, or bound where the dialect binds values.
    std::string valueText(const SQLValue& value) {
        // Each call adds a binding along with its mark, so call it once per placeholder and in the
        // order the marks appear in the clause.
        if (dialect_.bindsValues()) {
            bindings_.push_back(value);
            return "?";
        }
        if (value.valueCase() == SQLValue::Case::text)
            return dialect_.textLiteral(value.textValue());
        return numberText(value);
    }

    const SQLDialect& dialect_;
    const std::vector<std::string>& columnTypes_;
    std::vector<SQLValue> bindings_;
};

} // namespace

RowPredicateSQL::Bound RowPredicateSQL::where(const SQLDialect& dialect, const std::vector<RowPredicate>& predicates,
                                              const std::vector<std::string>& knownColumns,
                                              const std::vector<std::string>& columnTypes) {
    return ClauseBuilder(dialect, columnTypes).build(predicates, knownColumns);
}

} // namespace velm
