/*
 * Holds the bindings that do more than wrap a value: buffer bytes are copied out, and a GUID is
 * checked before it is returned.
 */
#include "ZEZUZU/Values/TDSBindable.h"

#include "ZEZUZU/Values/TDSBindCheck.h"

namespace zezuzu {

TDSData TDSBindable<ByteBuffer>::tdsData(const ByteBuffer& value) {
    auto readable = value.readableBytesView();
    return TDSData::bytes(Bytes(readable.begin(), readable.end()));
}

TDSData TDSBindable<TDSGUID>::tdsData(const TDSGUID& value) {
    TDSData data = TDSData::guid(value);
    checkBindValue(data);
    return data;
}

} // namespace zezuzu
