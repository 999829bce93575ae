// When a sidebar label is cut short.
#include "Databases/SidebarLabel.h"

#include <gtest/gtest.h>

#include <string>

TEST(SidebarLabel, TruncatesOnlyRealOverflowInAUsableWidth) {
    struct Case {
        double natural, available;
        bool truncate;
    };
    // A label is cut when it overflows by more than 0.5 and at least 24 is available: 80.5 in 80
    // stays whole, 80.51 is cut, and 23.9 is too narrow to cut 30.
    const Case cases[] = {
        {100, 80, true}, {80.5, 80, false}, {80.51, 80, true}, {30, 23.9, false}, {30, 24, true}, {10, 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.natural) + " in " + std::to_string(c.available));
        EXPECT_EQ(velm::SidebarLabel::shouldTruncate(c.natural, c.available), c.truncate);
    }
}
