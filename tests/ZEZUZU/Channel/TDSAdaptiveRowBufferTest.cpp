/*
 * Checks how a row buffer moves its target, the number of waiting rows below which more are
 * wanted. The first test sets the target and the shrink flag by hand, feeds one event and compares
 * the answer and both fields. The second keeps one buffer across alternating events, so each round
 * starts from the state the last one left.
 */
#include "ZEZUZU/Channel/TDSAdaptiveRowBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zezuzu;

namespace {

TEST(TDSAdaptiveRowBuffer, TargetGrowsWhenTheConsumerEmptiesTheBufferAndShrinksWhenRowsPileUp) {
    enum class Event { yielded, consumed };
    struct Case {
        std::string name;
        std::int64_t target;
        bool mayShrink;
        Event event;
        std::int64_t depth;
        bool wantsMore;
        std::int64_t newTarget;
        bool newMayShrink;
    };
    const std::vector<Case> cases = {
        {"the first yield after a doubling never shrinks", 256, false, Event::yielded, 1000, false, 256, true},
        {"a later yield beyond the target halves it", 256, true, Event::yielded, 1000, false, 128, true},
        {"a yield up to the target keeps it", 256, true, Event::yielded, 256, false, 256, true},
        {"the target never goes below the minimum", 1, true, Event::yielded, 5, false, 1, true},
        {"emptying the buffer doubles the target", 256, true, Event::consumed, 0, true, 512, false},
        {"at the maximum the target stays", 16384, true, Event::consumed, 0, true, 16384, true},
        {"below the target more rows are wanted", 256, true, Event::consumed, 255, true, 256, true},
        {"at the target no more rows are wanted", 256, true, Event::consumed, 256, false, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDSAdaptiveRowBuffer buffer;
        buffer.target = c.target;
        buffer.mayShrink = c.mayShrink;
        // The depth is the row count the event leaves behind. At target 256, a consume that leaves
        // 0 doubles it to 512 and clears mayShrink, while one that leaves 255 just asks for more.
        const bool wantsMore = c.event == Event::yielded ? buffer.rowsYielded(c.depth) : buffer.rowConsumed(c.depth);
        EXPECT_EQ(wantsMore, c.wantsMore);
        EXPECT_EQ(buffer.target, c.newTarget);
        EXPECT_EQ(buffer.mayShrink, c.newMayShrink);
        EXPECT_EQ(buffer.minimum, 1);
        EXPECT_EQ(buffer.maximum, 16384);
    }
}

TEST(TDSAdaptiveRowBuffer, AFastConsumerClimbsToTheMaximumInPowersOfTwo) {
    TDSAdaptiveRowBuffer buffer;
    std::vector<std::int64_t> targets;
    for (int i = 0; i < 8; ++i) {
        // One yielded row is not above the target, so it halves nothing. The consume at depth 0
        // then doubles: from 256, six rounds reach 16384 and the last two stay there.
        buffer.rowsYielded(1);
        buffer.rowConsumed(0);
        targets.push_back(buffer.target);
    }
    EXPECT_EQ(targets, (std::vector<std::int64_t>{512, 1024, 2048, 4096, 8192, 16384, 16384, 16384}));
}

} // namespace
