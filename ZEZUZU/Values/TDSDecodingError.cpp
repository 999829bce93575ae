/*
 * Builds decoding errors and puts them into words. Conversions raise them through throwNotAccepted
 * or decodingError, which record the source location and leave the column fields empty for the
 * row, cell and output-parameter decoders. description then joins a sentence chosen by the code
 * with a second one made from whichever column fields are set.
 */
#include "ZEZUZU/Values/TDSDecodingError.h"

#include <cstdio>
#include <string_view>

namespace zezuzu {

std::string sourceFileIdentifier(const std::source_location& location) {
    std::string_view path = location.file_name();
    std::size_t slash = path.rfind('/');
    // A path such as "/src/Values/TDSGUID.cpp" becomes "Values/TDSGUID.cpp"; one with a single
    // folder or none is kept whole. A slash at index 0 has no folder before it, and slash - 1
    // would wrap around.
    if (slash != std::string_view::npos && slash > 0) {
        std::size_t folder = path.rfind('/', slash - 1);
        path.remove_prefix(folder == std::string_view::npos ? 0 : folder + 1);
    }
    return std::string(path);
}

TDSDecodingError decodingError(TDSDecodingError::Code code, const std::source_location& location) {
    return TDSDecodingError(std::move(code), std::nullopt, std::nullopt, std::nullopt, sourceFileIdentifier(location),
                            location.line());
}

void throwNotAccepted(const char* expected, const TDSData& actual, const std::source_location& location) {
    // Tested first, or a NULL would be reported as a type mismatch.
    if (actual.isNull())
        throw decodingError(TDSDecodingError::Code::nullValue(), location);
    throw decodingError(TDSDecodingError::Code::typeMismatch(expected, actual), location);
}

std::string TDSDecodingError::description() const {
    using Kind = Code::Kind;
    std::string text;
    switch (code.kind()) {
    case Kind::missingColumn:
        text = "The result has no column named \"" + code.text() + "\".";
        break;
    case Kind::missingColumnIndex:
        text = "The result has no column at position " + std::to_string(code.position()) + ".";
        break;
    case Kind::missingOutputParameter:
        text = "The result has no output parameter named \"" + code.text() + "\".";
        break;
    case Kind::typeMismatch:
        // Names only the target type; the value held in the code stays out of the text.
        text = "A value of this SQL Server type cannot be read as " + code.text() + ".";
        break;
    case Kind::valueOutOfRange:
        text = "The value does not fit in " + code.text() + ".";
        break;
    case Kind::nullValue:
        text = "The value is NULL.";
        break;
    }
    // One field is enough for this sentence. With all three set it reads like: Column "id" at
    // position 0 of TDS type 0x26.
    if (columnName || columnIndex || dataType) {
        text += " Column";
        if (columnName)
            text += " \"" + *columnName + "\"";
        if (columnIndex)
            text += " at position " + std::to_string(*columnIndex);
        if (dataType) {
            char type[16];
            std::snprintf(type, sizeof type, "0x%02X", static_cast<unsigned>(rawValue(*dataType)));
            text += std::string(" of TDS type ") + type;
        }
        text += ".";
    }
    return text;
}

} // namespace zezuzu
