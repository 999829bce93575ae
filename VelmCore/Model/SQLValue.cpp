#include "Model/SQLValue.h"

#include "Base/Unicode.h"

#include <charconv>
#include <cmath>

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
    bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (plain && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string SQLValue::displayText() const {
    switch (valueCase()) {
    case Case::integer:
        return std::to_string(integerValue());
    case Case::real:
        return shortestDoubleText(realValue());
    case Case::text:
        return textValue();
    case Case::blob:
        return "<" + std::to_string(blobValue().size()) + " bytes>";
    case Case::null:
        break;
    }
    return "NULL";
}

bool operator==(const SQLValue& a, const SQLValue& b) {
    if (a.storage_.index() != b.storage_.index())
        return false;
    switch (a.valueCase()) {
    case SQLValue::Case::integer:
        return a.integerValue() == b.integerValue();
    case SQLValue::Case::real:
        return a.realValue() == b.realValue();
    case SQLValue::Case::text:
        return unicode::canonicallyEqual(a.textValue(), b.textValue());
    case SQLValue::Case::blob:
        return a.blobValue() == b.blobValue();
    case SQLValue::Case::null:
        break;
    }
    return true;
}

} // namespace velm
