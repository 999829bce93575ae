/*
 * Keeps a window, an offset plus reader and writer indices, over storage that several buffers may
 * share. Writes in the header first call makeWritable, which copies the window when appending in
 * place would be wrong. Reads only check the readable count and advance the reader index, so a
 * failed read changes nothing.
 */
#include "ZEZUZU/Base/ByteBuffer.h"

#include <algorithm>

namespace zezuzu {

void ByteBuffer::makeWritable() {
    if (!storage_) {
        storage_ = std::make_shared<Bytes>();
        offset_ = 0;
        return;
    }
    // Writers append at the storage's end, so that end must be this buffer's writer index; a slice
    // cut short of it copies even as sole owner.
    if (storage_.use_count() == 1 && storage_->size() == offset_ + writerIndex_)
        return;
    auto start = storage_->begin() + static_cast<std::ptrdiff_t>(offset_);
    auto copy = std::make_shared<Bytes>();
    // Carries over the room left after the offset, so an earlier reservation survives the copy.
    copy->reserve(std::max(storage_->capacity() - offset_, writerIndex_));
    copy->assign(start, start + static_cast<std::ptrdiff_t>(writerIndex_));
    storage_ = std::move(copy);
    offset_ = 0;
}

std::optional<Bytes> ByteBuffer::readBytes(std::size_t count) {
    if (readableBytes() < count)
        return std::nullopt;
    auto view = readableBytesView().first(count);
    readerIndex_ += count;
    return Bytes(view.begin(), view.end());
}

std::optional<ByteBuffer> ByteBuffer::readSlice(std::size_t count) {
    if (readableBytes() < count)
        return std::nullopt;
    ByteBuffer out = slice(readerIndex_, count);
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
    if (readerIndex_ == 0)
        return;
    if (storage_.use_count() == 1 && offset_ == 0) {
        storage_->erase(storage_->begin(), storage_->begin() + static_cast<std::ptrdiff_t>(readerIndex_));
    } else {
        // Shared storage stays where it is: this buffer's window moves forward instead.
        offset_ += readerIndex_;
    }
    writerIndex_ -= readerIndex_;
    readerIndex_ = 0;
}

void ByteBuffer::clear() {
    // A sole owner keeps its allocation for reuse; shared storage is let go, leaving the other
    // buffers' bytes intact.
    if (storage_ && storage_.use_count() == 1) {
        storage_->clear();
    } else {
        storage_.reset();
    }
    offset_ = 0;
    readerIndex_ = 0;
    writerIndex_ = 0;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    auto left = a.readableBytesView(), right = b.readableBytesView();
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace zezuzu
