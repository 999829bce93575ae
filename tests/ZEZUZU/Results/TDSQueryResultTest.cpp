/*
 * Checks lookup and decoding of a query's output parameters, and comparison of whole results. A
 * parameter is found by ordinal or by name, where one leading @ makes no difference. A lookup
 * gives an empty result when nothing fits, whereas decoding throws a TDSDecodingError that carries
 * the parameter's name and the caller's source location, and for a failed conversion also its
 * ordinal and type.
 */
#include "ZEZUZU/Results/TDSQueryResult.h"
#include "ZEZUZU/Base/Hasher.h"

#include <gtest/gtest.h>

using zezuzu::TDSData;
using zezuzu::TDSDataType;
using zezuzu::TDSDecodingError;
using zezuzu::TDSOutputParameter;
using zezuzu::TDSQueryResult;
using Code = TDSDecodingError::Code;

namespace {

TDSOutputParameter parameter(std::uint16_t ordinal, std::string name, TDSData value,
                             TDSDataType type = TDSDataType::intN) {
    TDSOutputParameter out;
    out.ordinal = ordinal;
    out.name = std::move(name);
    out.dataType = type;
    out.value = std::move(value);
    return out;
}

TDSQueryResult withParameters() {
    TDSQueryResult result;
    // Ordinal 1 occurs twice, as total and as again, so that a lookup by ordinal shows which one
    // wins: the first.
    result.outputParameters = {parameter(1, "total", TDSData::int_(42)), parameter(2, "@odd", TDSData::string("x")),
                               parameter(3, "price", TDSData::decimal("9.99"), TDSDataType::decimalN),
                               parameter(1, "again", TDSData::int_(7))};
    return result;
}

} // namespace

TEST(TDSQueryResult, FindsOutputParametersByOrdinalAndByNameWithOrWithoutAt) {
    TDSQueryResult result = withParameters();
    EXPECT_EQ(result.outputParameter(std::uint16_t{1})->name, "total");
    EXPECT_FALSE(result.outputParameter(std::uint16_t{9}));
    // The @ may be missing on either side: @total finds the stored total, and odd finds the stored
    // @odd. Just one is ignored, so @@total finds nothing, and case counts.
    EXPECT_EQ(result.outputParameter("total")->ordinal, 1);
    EXPECT_EQ(result.outputParameter("@total")->ordinal, 1);
    EXPECT_EQ(result.outputParameter("odd")->ordinal, 2);
    EXPECT_EQ(result.outputParameter("@odd")->ordinal, 2);
    EXPECT_FALSE(result.outputParameter("@@total"));
    EXPECT_FALSE(result.outputParameter("Total"));
    EXPECT_EQ(result.decodeOutputParameter<std::int64_t>("@total"), 42);
}

TEST(TDSQueryResult, MissingAndUnconvertibleParametersThrowWithTheirNames) {
    TDSQueryResult result = withParameters();
    // The error has to report the line of the decode call, three lines below this one, so nothing
    // may be inserted between them. The nullValue error is a placeholder that makes the comparison
    // fail if nothing is thrown.
    int line = __LINE__ + 3;
    TDSDecodingError missing(Code::nullValue(), {}, {}, {}, "", 0);
    try {
        result.decodeOutputParameter<std::int64_t>("@missing");
    } catch (const TDSDecodingError& error) {
        missing = error;
    }
    EXPECT_EQ(missing, TDSDecodingError(Code::missingOutputParameter("@missing"), "@missing", std::nullopt,
                                        std::nullopt, "Results/TDSQueryResultTest.cpp", line));

    TDSDecodingError conversion(Code::nullValue(), {}, {}, {}, "", 0);
    try {
        result.decodeOutputParameter<double>("price");
    } catch (const TDSDecodingError& error) {
        conversion = error;
    }
    // A decimal is not converted to double, yet it can be read as text, as the last check shows.
    // columnIndex holds the parameter's ordinal, 3, and not a position counted from zero.
    EXPECT_EQ(conversion.code, Code::typeMismatch("Double", TDSData::decimal("9.99")));
    EXPECT_EQ(conversion.columnName, "price");
    EXPECT_EQ(conversion.columnIndex, 3);
    EXPECT_EQ(conversion.dataType, TDSDataType::decimalN);
    EXPECT_EQ(result.decodeOutputParameter<std::string>("price"), "9.99");
}

TEST(TDSQueryResult, AnEmptyResultHoldsNothingAndComparesFieldByField) {
    TDSQueryResult empty;
    EXPECT_TRUE(empty.columns.empty());
    EXPECT_FALSE(empty.rowsAffected);
    EXPECT_FALSE(empty.returnStatus);
    EXPECT_TRUE(empty.resultSets.empty());
    TDSQueryResult counted;
    zezuzu::TDSResultSet update;
    // A statement that changed no rows still leaves a result set with a count of 0, which must
    // stay distinct from a result that has no sets.
    update.rowsAffected = 0;
    counted.resultSets.push_back(update);
    EXPECT_NE(empty, counted);
    EXPECT_NE(zezuzu::hashValue(empty), zezuzu::hashValue(counted));
    EXPECT_EQ(withParameters(), withParameters());
    EXPECT_EQ(zezuzu::hashValue(withParameters()), zezuzu::hashValue(withParameters()));
}
