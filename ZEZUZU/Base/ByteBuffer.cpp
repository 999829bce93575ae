#include "ZEZUZU/Base/ByteBuffer.h"

#include <algorithm>

namespace zezuzu {

std::optional<Bytes> ByteBuffer::readBytes(std::size_t count) {
    if (readableBytes() < count)
        return std::nullopt;
    auto start = storage_.begin() + static_cast<std::ptrdiff_t>(readerIndex_);
    Bytes out(start, start + static_cast<std::ptrdiff_t>(count));
    readerIndex_ += count;
    return out;
}

bool ByteBuffer::moveReaderIndex(std::size_t forwardBy) {
    if (readableBytes() < forwardBy)
        return false;
    readerIndex_ += forwardBy;
    return true;
}

void ByteBuffer::discardReadBytes() {
    storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(readerIndex_));
    readerIndex_ = 0;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    auto left = a.readableBytesView(), right = b.readableBytesView();
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace zezuzu
