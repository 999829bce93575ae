/*
 * Checks that UUID text is read in either letter case, is written back in upper case, and is
 * refused in any of the malformed shapes listed.
 */
#include "ZEZUZU/Base/UUID.h"

#include <gtest/gtest.h>

using zezuzu::UUID;

TEST(UUID, ReadsTheStandardTextFormInEitherCase) {
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(UUID, RefusesEveryOtherText) {
    // The length alone does not decide: the last text has the right 36 characters, but its first
    // hyphen comes one place early. The others lack hyphens, add braces, are one character short
    // or long, or hold a wrong character.
    for (const char* text : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                             "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c-495a-93fc-0c247a3e6e5g",
                             "e621e1f8+c36c-495a-93fc-0c247a3e6e5f", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f0",
                             "e621e1f-8c36c-495a-93fc-0c247a3e6e5f"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(UUID::parse(text));
    }
}
