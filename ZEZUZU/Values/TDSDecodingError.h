#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>

#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Values/TDSDataType.h"

namespace zezuzu {

// The error of every conversion of a TDS value into an application value, and of the row, cell and
// output-parameter decoders, which fill in the column fields.
struct TDSDecodingError : std::exception {
    class Code {
    public:
        enum class Kind : std::uint8_t {
            missingColumn,          // a column name the row does not have
            missingColumnIndex,     // a position outside the row
            missingOutputParameter, // an output parameter name the result does not have
            typeMismatch,           // the conversion does not take the value's case
            valueOutOfRange,        // the case is taken, but the value does not fit, parse or decode
            nullValue,              // a conversion to a non-optional type met a NULL
        };

        static Code missingColumn(std::string name) { return Code(Kind::missingColumn, std::move(name), 0, {}); }
        static Code missingColumnIndex(std::int64_t position) {
            return Code(Kind::missingColumnIndex, {}, position, {});
        }
        static Code missingOutputParameter(std::string name) {
            return Code(Kind::missingOutputParameter, std::move(name), 0, {});
        }
        static Code typeMismatch(std::string expected, TDSData actual) {
            return Code(Kind::typeMismatch, std::move(expected), 0, std::move(actual));
        }
        static Code valueOutOfRange(std::string expected, TDSData actual) {
            return Code(Kind::valueOutOfRange, std::move(expected), 0, std::move(actual));
        }
        static Code nullValue() { return Code(Kind::nullValue, {}, 0, {}); }

        Kind kind() const { return kind_; }
        // The name asked for (missingColumn, missingOutputParameter) or the target type's name
        // (typeMismatch, valueOutOfRange); empty otherwise.
        const std::string& text() const { return text_; }
        // The position asked for (missingColumnIndex); 0 otherwise.
        std::int64_t position() const { return position_; }
        // The whole value that did not convert (typeMismatch, valueOutOfRange); null otherwise.
        const TDSData& actual() const { return actual_; }

        friend bool operator==(const Code&, const Code&) = default;

    private:
        Code(Kind kind, std::string text, std::int64_t position, TDSData actual)
            : kind_(kind), text_(std::move(text)), position_(position), actual_(std::move(actual)) {}

        Kind kind_;
        std::string text_;
        std::int64_t position_;
        TDSData actual_;
    };

    TDSDecodingError(Code code, std::optional<std::string> columnName, std::optional<std::int64_t> columnIndex,
                     std::optional<TDSDataType> dataType, std::string file, std::int64_t line)
        : code(std::move(code)), columnName(std::move(columnName)), columnIndex(columnIndex), dataType(dataType),
          file(std::move(file)), line(line) {}

    // A sentence naming what failed, for logs and the user.
    std::string description() const;
    const char* what() const noexcept override { return "A TDS value could not be decoded."; }

    Code code;
    std::optional<std::string> columnName;
    // From 0; an output parameter's ordinal.
    std::optional<std::int64_t> columnIndex;
    std::optional<TDSDataType> dataType;
    // The source file of the code that raised or rethrew the error, as "folder/file".
    std::string file;
    std::int64_t line;

    friend bool operator==(const TDSDecodingError& a, const TDSDecodingError& b) {
        return a.code == b.code && a.columnName == b.columnName && a.columnIndex == b.columnIndex &&
               a.dataType == b.dataType && a.file == b.file && a.line == b.line;
    }
};

// "folder/file" of a source location: the last two parts of its path.
std::string sourceFileIdentifier(const std::source_location& location);

// A decoding error without column fields, located at `location`.
TDSDecodingError decodingError(TDSDecodingError::Code code,
                               const std::source_location& location = std::source_location::current());

// The error of a conversion that does not take the value's case: nullValue for a NULL (typed or
// not), typeMismatch naming `expected` otherwise.
[[noreturn]] void throwNotAccepted(const char* expected, const TDSData& actual,
                                   const std::source_location& location = std::source_location::current());

} // namespace zezuzu
