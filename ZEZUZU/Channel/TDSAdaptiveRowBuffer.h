#pragma once

#include <cstdint>

namespace zezuzu {

// When a row stream may ask the connection for more rows, from the number of rows waiting for its
// consumer. The target adapts to the consumer's pace in powers of two: a consumer that empties the
// buffer doubles it, a yield that leaves more rows waiting than the target halves it (except the first
// yield after a doubling). A fast consumer is kept supplied with up to `maximum` waiting rows while a
// slow one holds the socket back with as few as `minimum`.
struct TDSAdaptiveRowBuffer {
    std::int64_t minimum = 1;
    std::int64_t maximum = 16384;
    // More rows are asked for while fewer than this many wait.
    std::int64_t target = 256;
    bool mayShrink = false;

    // Asked after rows were added to the buffer; never asks for more right after a yield.
    bool rowsYielded(std::int64_t bufferDepth) {
        if (target < bufferDepth && mayShrink && minimum < target) {
            target /= 2;
        }
        mayShrink = true;
        return false;
    }

    // Asked after the consumer took a row; true when more rows are wanted.
    bool rowConsumed(std::int64_t bufferDepth) {
        // Doubling happens only below the maximum, so it cannot overflow.
        if (bufferDepth == 0 && target < maximum) {
            target *= 2;
            mayShrink = false;
        }
        return bufferDepth < target;
    }

    friend bool operator==(const TDSAdaptiveRowBuffer&, const TDSAdaptiveRowBuffer&) = default;
};

} // namespace zezuzu
