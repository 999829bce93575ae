/*
 * Defines equality and hashing for a column, its metadata and the metadata's nested structs. Each
 * pair works on the type's own fields() tuple, so equality and hash cover the same members, and a
 * new member takes part in both once it is added to that tuple.
 */
#include "ZEZUZU/Results/TDSColumn.h"

#include "ZEZUZU/Base/Equality.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

using Metadata = TDSColumn::Metadata;

bool operator==(const Metadata::UDTInfo& a, const Metadata::UDTInfo& b) {
    return equalFields(a.fields(), b.fields());
}

// The header only forward-declares Hasher, so the hash bodies sit here, where its definition is
// included.
void Metadata::UDTInfo::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

bool operator==(const Metadata::XMLInfo& a, const Metadata::XMLInfo& b) {
    return equalFields(a.fields(), b.fields());
}

void Metadata::XMLInfo::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

bool operator==(const Metadata::SensitivityClassification& a, const Metadata::SensitivityClassification& b) {
    return equalFields(a.fields(), b.fields());
}

void Metadata::SensitivityClassification::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

bool operator==(const Metadata& a, const Metadata& b) {
    return equalFields(a.fields(), b.fields());
}

void Metadata::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

bool operator==(const TDSColumn& a, const TDSColumn& b) {
    return equalFields(a.fields(), b.fields());
}

void TDSColumn::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

} // namespace zezuzu
