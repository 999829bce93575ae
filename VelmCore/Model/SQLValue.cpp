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
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos)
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
