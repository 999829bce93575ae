/*
 * Checks equality, hashing and copying of a result column and its metadata. One filled Metadata
 * value serves as the base; a table of small edits is applied to fresh copies of it, and an edited
 * copy has to differ from the base in both comparison and hash. Column names follow a rule of
 * their own: they are compared as Unicode text, so differently encoded forms of one name are
 * equal.
 */
#include "ZEZUZU/Results/TDSColumn.h"
#include "ZEZUZU/Base/Hasher.h"

#include <gtest/gtest.h>

#include <functional>

using zezuzu::TDSColumn;
using Metadata = TDSColumn::Metadata;

namespace {

// The optionals are set and the lists have an entry because the edits below reset, dereference or
// index them. Designated initializers have to keep the declaration order of Metadata.
Metadata full() {
    return Metadata{
        .userType = 7,
        .flags = 0x09,
        .length = 0xFFFF,
        .collation = {0x09, 0x04, 0xD0, 0x00, 0x34},
        .precision = 18,
        .scale = 2,
        .tableName = "dbo.Notes",
        .baseTableName = "Orders",
        .tableNumber = 1,
        .baseColumnName = "order_id",
        .isExpression = false,
        .isKey = true,
        .isHidden = false,
        .isOrderBy = true,
        .alternateOperation = 0x4D,
        .alternateOperand = 2,
        .sensitivityClassifications = {{"Confidential", "L1", "Financial", "T1", 10}},
        .udtInfo = Metadata::UDTInfo{"db", "dbo", "Point", "Point, Geo"},
        .xmlInfo = Metadata::XMLInfo{"db", "dbo", "Orders"},
    };
}

} // namespace

TEST(TDSColumnMetadata, EveryFieldTakesPartInEqualityAndHashing) {
    EXPECT_EQ(full(), full());
    EXPECT_EQ(zezuzu::hashValue(full()), zezuzu::hashValue(full()));
    // A field added to Metadata needs a value in full() and an edit here, or nothing will notice
    // when comparison or hashing leaves it out. flags and booleans such as isKey are stored
    // separately, so each has its own edit. The classifications have two, one inside an entry and
    // one for the whole list.
    const std::vector<std::pair<const char*, std::function<void(Metadata&)>>> changes = {
        {"userType", [](Metadata& m) { m.userType = 8; }},
        {"flags", [](Metadata& m) { m.flags = 0; }},
        {"length absent", [](Metadata& m) { m.length.reset(); }},
        {"collation", [](Metadata& m) { m.collation.back() = 0; }},
        {"precision absent", [](Metadata& m) { m.precision.reset(); }},
        {"scale", [](Metadata& m) { m.scale = 3; }},
        {"tableName absent", [](Metadata& m) { m.tableName.reset(); }},
        {"baseTableName", [](Metadata& m) { m.baseTableName = "orders"; }},
        {"tableNumber absent", [](Metadata& m) { m.tableNumber.reset(); }},
        {"baseColumnName absent", [](Metadata& m) { m.baseColumnName.reset(); }},
        {"isExpression", [](Metadata& m) { m.isExpression = true; }},
        {"isKey", [](Metadata& m) { m.isKey = false; }},
        {"isHidden", [](Metadata& m) { m.isHidden = true; }},
        {"isOrderBy", [](Metadata& m) { m.isOrderBy = false; }},
        {"alternateOperation absent", [](Metadata& m) { m.alternateOperation.reset(); }},
        {"alternateOperand", [](Metadata& m) { m.alternateOperand = 3; }},
        {"classification rank absent", [](Metadata& m) { m.sensitivityClassifications[0].rank.reset(); }},
        {"classification removed", [](Metadata& m) { m.sensitivityClassifications.clear(); }},
        {"udtInfo", [](Metadata& m) { m.udtInfo->assemblyQualifiedName = "Other"; }},
        {"xmlInfo absent", [](Metadata& m) { m.xmlInfo.reset(); }},
    };
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        // A fresh value for each edit keeps one change from hiding behind an earlier one.
        Metadata changed = full();
        change(changed);
        EXPECT_NE(changed, full());
        EXPECT_NE(zezuzu::hashValue(changed), zezuzu::hashValue(full()));
    }
}

TEST(TDSColumn, NamesCompareAsUnicodeTextAndCopiesAreIndependent) {
    // Both names read the same: the first ends in the single character U+00E9, the second in an e
    // followed by the combining U+0301. As they compare equal they must also hash alike, or a hash
    // table would hold them as two keys.
    TDSColumn precomposed{"caf\xC3\xA9", zezuzu::TDSDataType::nVarChar, full()};
    TDSColumn decomposed{"cafe\xCC\x81", zezuzu::TDSDataType::nVarChar, full()};
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(zezuzu::hashValue(precomposed), zezuzu::hashValue(decomposed));
    TDSColumn copy = precomposed;
    copy.metadata.isKey = false;
    EXPECT_TRUE(precomposed.metadata.isKey);
    EXPECT_NE(copy, precomposed);
    // Comparing as Unicode text does not fold case.
    EXPECT_NE((TDSColumn{"Cafe", zezuzu::TDSDataType::nVarChar, {}}),
              (TDSColumn{"cafe", zezuzu::TDSDataType::nVarChar, {}}));
}
